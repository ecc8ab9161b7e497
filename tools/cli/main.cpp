/*
 * Starts the command line program: gives CliApp the standard streams and a network bundle whose
 * wait function runs the Qt event loop until a condition holds.
 */
#include "cli/CliApp.h"

#include "runtime/QtRuntime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    velkor::QtRuntime runtime;
    velkor::cli::CliNetwork network{runtime.http, runtime.clock, runtime.timers,
                                    [](const std::function<bool()>& finished) {
                                        // The limit is made anew on each call, so 60 seconds
                                        // bounds one wait, not the whole command; placing an order
                                        // waits several times.
                                        QDeadlineTimer limit(60'000);
                                        while (!finished()) {
                                            if (limit.hasExpired())
                                                return false;
                                            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
                                        }
                                        return true;
                                    }};
    std::vector<std::string> args(argv + 1, argv + argc);
    return velkor::cli::CliApp(std::cin, std::cout, std::cerr, &network).run(args);
}
