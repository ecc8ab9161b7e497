/*
 * Turns the command line into a SimConfig, starts a SimServer with it and then stays in Qt's event
 * loop until SIGINT or SIGTERM. A rejected option value ends the process with code 2 before the
 * server is built, a failed start with code 1. Once listening, it prints a ready line, the
 * router's addresses and the manifest location to stdout, while its own error messages go to
 * stderr.
 */
#include "SimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// The handler only sets this flag, because a signal can interrupt the program anywhere and Qt
// calls such as quit() are not async-signal-safe.
std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkor-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated exchange and Velkor server on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free)."),
                                     QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Seed of the world and the traders."),
                                     QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption quietOpt(QStringLiteral("no-traders"),
                                      QStringLiteral("Deterministic mode: books move only when asked."));
    const QCommandLineOption rateOpt(QStringLiteral("rate"), QStringLiteral("Trader actions per second."),
                                     QStringLiteral("R"), QStringLiteral("40"));
    const QCommandLineOption eventsOpt(QStringLiteral("events"),
                                       QStringLiteral("About this many more generated events (a large catalogue)."),
                                       QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({portOpt, seedOpt, quietOpt, rateOpt, eventsOpt});
    parser.process(app);

    bool ok = false;
    // toUInt() returns 0 on failure, which is also the valid "any free" value, so ok has to be
    // tested as well as the range.
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "velkor-sim: --port wants a number 0..65535\n");
        return 2;
    }
    velkor::sim::SimConfig config;
    config.seed = parser.value(seedOpt).toULongLong(&ok);
    if (!ok) {
        std::fprintf(stderr, "velkor-sim: --seed wants a non-negative integer\n");
        return 2;
    }
    config.extraEvents = parser.value(eventsOpt).toULongLong(&ok);
    if (!ok || config.extraEvents > 100'000) {
        std::fprintf(stderr, "velkor-sim: --events wants a number 0..100000\n");
        return 2;
    }
    config.traders = !parser.isSet(quietOpt);
    config.traderRate = parser.value(rateOpt).toDouble(&ok);
    if (!ok || config.traderRate < 0) {
        std::fprintf(stderr, "velkor-sim: --rate wants a non-negative number\n");
        return 2;
    }

    velkor::sim::SimServer server(config);
    if (server.start(static_cast<quint16>(port)) == 0) {
        std::fprintf(stderr, "velkor-sim: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Prints server.port() rather than the option, since with --port 0 the real port is known only
    // after start().
    std::printf("velkor-sim ready on 127.0.0.1:%u (seed %llu, traders %s)\n", server.port(),
                static_cast<unsigned long long>(config.seed), config.traders ? "on" : "off");
    for (const auto& [id, address] : server.simulator().router().addresses())
        std::printf("  %-10s %s\n", id.c_str(), address.c_str());
    std::printf("  %-10s %s/manifest.json\n", "manifest", server.origin().toUtf8().constData());
    // stdout is usually fully buffered when piped, so without the flush a process waiting for the
    // ready line might not see it while the event loop runs.
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &app, [] {
        if (g_stop)
            QCoreApplication::quit();
    });
    // Polls the flag from the event loop, so a signal takes effect within about 100 ms.
    stopWatch.start(100);
    return QCoreApplication::exec();
}
