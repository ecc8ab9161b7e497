#include <QCoreApplication>

#include <gtest/gtest.h>

// Qt's SQL driver and network plugins need an application object; tests drive time themselves.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
