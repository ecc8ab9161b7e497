// Opens the store at argv[1] and writes k0, k1, ... printing "ack N" once the store reports write N
// committed, until killed.
#include "store/KvStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QString error;
    auto store = velkor::KvStore::open(QString::fromLocal8Bit(argv[1]), 1LL << 40, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    store->subscribe([](const velkor::StoreChange& change) {
        std::printf("ack %s\n", change.key.c_str() + 1);
        std::fflush(stdout);
    });
    const std::string payload(200, 'x');
    for (long i = 0;; ++i) {
        if (!store->set("k" + std::to_string(i), payload + std::to_string(i)))
            return 1;
        QCoreApplication::processEvents();
    }
}
