// Load on the simulator's market channel: N WebSocket clients each subscribed to the same tokens while the
// traders move those markets. Reports price_change and book events delivered per second, in total, and the
// process's resident memory over the run (server and clients share the process).
#include "SimRunner.h"
#include "ResidentMemory.h"
#include "SimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Counts matches that do not overlap, since one frame may carry several events. The needle must
// not be empty, or the search would never move on.
qint64 countOf(const QString& text, const QString& needle)
{
    qint64 n = 0;
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("Length of the run."), QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption clientsOpt(QStringLiteral("clients"), QStringLiteral("WebSocket clients."), QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption marketsOpt(QStringLiteral("markets"), QStringLiteral("Markets subscribed (two tokens each)."), QStringLiteral("M"), QStringLiteral("25"));
    const QCommandLineOption rateOpt(QStringLiteral("rate"), QStringLiteral("Trader actions per second."), QStringLiteral("R"), QStringLiteral("400"));
    parser.addOptions({secondsOpt, clientsOpt, marketsOpt, rateOpt});
    parser.process(app);
    // Text that is not a number becomes 0. A length of 0 still runs until the first sample, and 0
    // clients gives a run without events.
    const int seconds = parser.value(secondsOpt).toInt();
    const int clients = parser.value(clientsOpt).toInt();
    const int markets = parser.value(marketsOpt).toInt();

    velkor::sim::SimConfig config;
    config.seed = 1;
    config.traderRate = parser.value(rateOpt).toDouble();
    config.tickChangeEveryMs = 20'000;
    velkor::sim::SimRunner runner(config);
    if (!runner.start()) {
        std::fprintf(stderr, "sim_load_bench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    // The traders act on the subscribed markets only, so every action is load on the clients.
    QStringList tokens;
    // The function fills tokens by reference and the next statement reads them, so run must have
    // finished it by the time it returns.
    runner.run([&](velkor::sim::SimServer& server) {
        auto& sim = server.simulator();
        std::vector<std::size_t> focus;
        // Stops at the number of markets the exchange has, so asking for more subscribes to those
        // that exist.
        for (int m = 0; m < markets && static_cast<std::size_t>(m) < sim.exchange().marketCount(); ++m) {
            focus.push_back(static_cast<std::size_t>(m));
            for (const auto& t : sim.exchange().market(static_cast<std::size_t>(m)).tokenIds)
                tokens << QString::fromStdString(t);
        }
        sim.traders().focus(focus);
    });
    // The template brings the outer quotes and the join the inner ones: tokens A and B become
    // ["A","B"].
    const QString subscription = QStringLiteral("{\"assets_ids\":[\"%1\"],\"type\":\"market\"}").arg(tokens.join(QStringLiteral("\",\"")));
    QString url = runner.origin();
    url.replace(0, 4, QStringLiteral("ws"));
    url += QStringLiteral("/ws/market");

    qint64 priceChanges = 0;
    qint64 books = 0;
    qint64 frames = 0;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        // The lambdas use the plain pointer because the unique_ptr moves into the vector below,
        // while the socket itself stays where it is.
        QWebSocket* s = socket.get();
        // open returns before the handshake is done, so the subscription waits for the connected
        // signal.
        QObject::connect(s, &QWebSocket::connected, s, [s, subscription] { s->sendTextMessage(subscription); });
        // The counters are plain locals taken by reference: the slots run in this thread's event
        // loop, and the sockets are cleared before the counters go.
        QObject::connect(s, &QWebSocket::textMessageReceived, s, [&](const QString& text) {
            ++frames;
            priceChanges += countOf(text, QStringLiteral("\"event_type\":\"price_change\""));
            // The closing quote belongs to the needle, so only the exact type book matches.
            books += countOf(text, QStringLiteral("\"event_type\":\"book\""));
        });
        s->open(QUrl(url));
        sockets.push_back(std::move(socket));
    }

    std::printf("sim_load_bench: %d clients x %lld tokens, traders %.0f actions/s on %d markets, %d s\n", clients,
                static_cast<long long>(tokens.size()), config.traderRate, markets, seconds);
    std::printf("%6s %12s %10s %10s %10s\n", "t(s)", "events/s", "price_chg", "book", "RSS(MiB)");
    QElapsedTimer clock;
    // The sockets connect only once the event loop runs, so the first sample and the total include
    // connecting and the first books.
    clock.start();
    qint64 lastEvents = 0;
    qint64 lastMs = 0;
    std::vector<long> rss;
    std::vector<double> rates;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        const qint64 events = priceChanges + books;
        // Divides by the time that really passed, so a late tick does not distort the rate: 50,000
        // events in 5,000 ms give 10,000 a second.
        const double rate = static_cast<double>(events - lastEvents) * 1000.0 / static_cast<double>(now - lastMs);
        lastEvents = events;
        lastMs = now;
        rss.push_back(residentKiB());
        rates.push_back(rate);
        std::printf("%6.0f %12.0f %10lld %10lld %10.1f\n", static_cast<double>(now) / 1000.0, rate,
                    static_cast<long long>(priceChanges), static_cast<long long>(books), static_cast<double>(rss.back()) / 1024.0);
        std::fflush(stdout);
        // The 100 ms of slack accept a tick that fires slightly early: at 59,950 ms a 60 s run
        // ends instead of going on for another 5 s. The end falls on a sample, so 12 s becomes 15
        // s.
        if (now + 100 >= static_cast<qint64>(seconds) * 1000)
            QCoreApplication::quit();
    });
    sampler.start(5000);
    QCoreApplication::exec();

    const double total = static_cast<double>(priceChanges + books) * 1000.0 / static_cast<double>(clock.elapsed());
    // Memory is judged after the first sample (warm-up: sockets, books and the first trades).
    long lo = rss.size() > 1 ? rss[1] : 0;
    // Both bounds start from the second sample. A run with a single sample has none, and its range
    // prints as 0.0.
    long hi = lo;
    for (std::size_t i = 1; i < rss.size(); ++i) {
        lo = std::min(lo, rss[i]);
        hi = std::max(hi, rss[i]);
    }
    std::printf("total: %.0f events/s (price_change %lld, book %lld, frames %lld); RSS after warm-up %.1f..%.1f MiB "
                "(first %.1f, last %.1f)\n",
                total, static_cast<long long>(priceChanges), static_cast<long long>(books), static_cast<long long>(frames),
                static_cast<double>(lo) / 1024.0, static_cast<double>(hi) / 1024.0,
                static_cast<double>(rss.size() > 1 ? rss[1] : 0) / 1024.0, static_cast<double>(rss.empty() ? 0 : rss.back()) / 1024.0);
    // The clients close here, while the simulator and the counters their slots write to still
    // exist.
    sockets.clear();
    return 0;
}
