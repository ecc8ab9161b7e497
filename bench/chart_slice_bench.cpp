// One busy ladder with its chart open, against the simulator over loopback in real time: the bytes the
// engine sends the page per second (by slice) and the engine thread's CPU time. The simulator runs on its
// own thread with a market's trade history made beforehand; the engine runs on this thread. Run it on two
// commits back to back to compare them.
#include "Engine.h"
#include "SimRunner.h"
#include "SimServer.h"
#include "bridge/PageLink.h"
#include "config/Endpoints.h"
#include "runtime/QtRuntime.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace velkor;

// Counts only the calling thread, so the simulator's work on its own thread stays out of the
// figure. 1 s and 500,000,000 ns give 1500 ms.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The page's end: bytes and messages per slice, and whether the chart is loaded.
struct MeteredLink final : PageLink {
    // Finds the slice name by text search, without parsing the JSON, as this runs on the thread
    // whose CPU time is measured. Text without a slice field is booked under "(other)", so the
    // total still covers it.
    void deliver(std::string text) override
    {
        std::string slice = "(other)";
        const auto at = text.find(R"("slice":")");
        if (at != std::string::npos) {
            // The searched text is 9 characters long, so from is the first letter of the name; for
            // "slice":"book" the cut up to the next quote gives book.
            const auto from = at + 9;
            slice = text.substr(from, text.find('"', from) - from);
        }
        auto& c = counts[slice];
        c.first += text.size();
        c.second += 1;
        // Set once and never taken back; main's wait for the chart reads it.
        if (slice == "grafico" && text.find(R"("estado":"pronto")") != std::string::npos)
            ready = true;
    }
    std::map<std::string, std::pair<std::size_t, std::size_t>> counts; // slice -> bytes, messages
    bool ready = false;
};

// The engine lives on this thread and advances only while events are processed, so a plain sleep
// would stall it. The last turn can run past ms, which is why main measures the real length
// itself.
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("Length of the measurement."), QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption rateOpt(QStringLiteral("rate"), QStringLiteral("Trader actions per second on the market."), QStringLiteral("R"), QStringLiteral("200"));
    const QCommandLineOption historyOpt(QStringLiteral("history"), QStringLiteral("Trader actions made before the ladder opens."), QStringLiteral("N"), QStringLiteral("40000"));
    const QCommandLineOption noChartOpt(QStringLiteral("no-chart"), QStringLiteral("The ladder without its chart (the book's own share)."));
    parser.addOptions({secondsOpt, rateOpt, historyOpt, noChartOpt});
    parser.process(app);
    const int seconds = parser.value(secondsOpt).toInt();
    const bool chart = !parser.isSet(noChartOpt);

    sim::SimConfig config;
    config.seed = 5;
    config.traderRate = parser.value(rateOpt).toDouble();
    config.tickChangeEveryMs = 0;
    config.catalogueRefreshMs = 0;
    sim::SimRunner runner(config);
    if (!runner.start()) {
        std::fprintf(stderr, "chart_slice_bench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::string manifest, token, opp, cond;
    std::uint64_t trades = 0;
    // The lambda fills main's locals by reference and they are read right afterwards, so run()
    // must not return before it has finished.
    runner.run([&](sim::SimServer& server) {
        auto& sim = server.simulator();
        auto& ex = sim.exchange();
        std::size_t market = 0;
        // Stops at the first market that is not negRisk and has a tick of 100. If none matches,
        // the bound leaves the last market chosen, so the index stays valid as long as there is
        // one market.
        while (market + 1 < ex.marketCount() && (ex.market(market).negRisk || ex.book(market).tick() != 100))
            ++market;
        sim.traders().focus({market});
        const std::size_t history = parser.value(historyOpt).toULongLong();
        // History is made in blocks of 1000 actions, rounded up: 2500 gives three blocks, 3000
        // actions, and 0 gives none.
        for (std::size_t done = 0; done < history; done += 1000)
            sim.traders().act(1000);
        manifest = sim.router().manifest();
        token = ex.market(market).tokenIds[0];
        opp = ex.market(market).tokenIds[1];
        cond = ex.market(market).conditionId;
        trades = ex.nextTradeSeq();
    });
    std::string error;
    const auto endpoints = Endpoints::fromManifest(manifest, error);
    if (!endpoints) {
        std::fprintf(stderr, "chart_slice_bench: %s\n", error.c_str());
        return 1;
    }

    // Declared before the engine, which is handed its clock, timers, http and sockets, so it
    // outlives the engine on every return path.
    QtRuntime qt;
    EngineConfig engineConfig;
    engineConfig.endpoints = *endpoints;
    QString engineError;
    auto engine = Engine::create(Runtime{qt.clock, qt.timers, qt.http, qt.ws}, engineConfig, &engineError);
    if (!engine) {
        std::fprintf(stderr, "chart_slice_bench: %s\n", qPrintable(engineError));
        return 1;
    }
    auto link = std::make_shared<MeteredLink>();
    const auto id = engine->bridge().openLink(link, "ladder-1");
    // A reference into the engine, valid only until engine.reset() at the end.
    auto& bridge = engine->bridge();
    bridge.receive(id, R"({"t":"hello","route":"/ladder"})");
    // Each slice is subscribed before the call that opens its source, so the subscription is
    // already in place when the first content is produced.
    bridge.receive(id, R"({"t":"sub","slice":"book"})");
    const std::string ids = R"("token":")" + token + R"(","opp":")" + opp + R"(","cond":")" + cond + "\"";
    bridge.receive(id, R"({"t":"call","id":1,"cmd":"ladder_book_abrir","args":{)" + ids + "}}");
    if (chart) {
        bridge.receive(id, R"({"t":"sub","slice":"grafico"})");
        bridge.receive(id, R"({"t":"sub","slice":"graficoVivo"})");
        bridge.receive(id, R"({"t":"call","id":2,"cmd":"ladder_grafico_abrir","args":{)" + ids + "}}");
    }
    QElapsedTimer wait;
    wait.start();
    // Waits up to 30 s for the chart's ready state. Without a chart the condition is false at
    // once, and the check below must test chart too or every --no-chart run would fail.
    while (chart && !link->ready && wait.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (chart && !link->ready) {
        std::fprintf(stderr, "chart_slice_bench: the chart never loaded\n");
        return 1;
    }
    runFor(3'000); // the book live, the history in the volume column
    // Drops the opening traffic, so the rates cover only the steady state after the warm-up; ready
    // is untouched.
    link->counts.clear();
    const double cpu0 = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    runFor(seconds * 1000);
    // Rates are divided by the measured time, not by the seconds asked for, as runFor may overrun.
    // 600,000 bytes over 60,000 ms give 10,000 bytes/s.
    const double wall = static_cast<double>(clock.elapsed());
    const double cpu = threadCpuMs() - cpu0;

    std::size_t bytes = 0;
    std::size_t messages = 0;
    for (const auto& [slice, c] : link->counts) {
        bytes += c.first;
        messages += c.second;
    }
    std::printf("chart_slice_bench: chart %s, history of %llu trades made first, traders %.0f actions/s, %d s\n",
                chart ? "open" : "closed", static_cast<unsigned long long>(trades), config.traderRate, seconds);
    std::printf("  %-14s %12s %10s\n", "slice", "bytes/s", "msgs/s");
    for (const auto& [slice, c] : link->counts)
        std::printf("  %-14s %12.0f %10.1f\n", slice.c_str(), static_cast<double>(c.first) * 1000 / wall,
                    static_cast<double>(c.second) * 1000 / wall);
    std::printf("  %-14s %12.0f %10.1f\n", "total", static_cast<double>(bytes) * 1000 / wall, static_cast<double>(messages) * 1000 / wall);
    // The share is of one core, since a single thread is measured: 600 ms over 60,000 ms is 1.00%.
    std::printf("  engine thread CPU: %.0f ms over %.0f ms wall = %.2f%%\n", cpu, wall, cpu * 100 / wall);
    // The link is closed while the engine still exists; after the reset, bridge would dangle.
    bridge.closeLink(id);
    engine.reset();
    return 0;
}
