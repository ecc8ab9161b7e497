// The bridge through the served transport (a real WebSocket on loopback into the engine thread and back),
// beside the engine's own dispatch of the same call as baseline; then slices under a 1,000 updates/s burst.
#include "EngineHost.h"
#include "ServeServer.h"
#include "ServedPages.h"
#include "ServedWindows.h"
#include "bridge/PageLink.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace velkor;

// Micros of the steady clock, which does not jump when the system time is set. The burst stamps
// each update with it on the engine thread and subtracts on the tab's thread; both run in one
// process, so the two readings share an epoch.
std::int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An engine served on loopback with one connected tab.
struct Served {
    // Members are destroyed in reverse order, so the client and the pages built on server and host
    // go before those two.
    EngineHost host;
    std::unique_ptr<ServedWindows> windows;
    ServeServer server;
    std::unique_ptr<ServedPages> pages;
    QWebSocket client;
    std::vector<QString> inbox;

    // Brings the chain up in dependency order: engine, pages, listening port, socket, hello. It
    // returns true only once a message has reached the inbox, so the benchmarks start on a link
    // that has carried text both ways.
    bool start()
    {
        QString error;
        if (!host.start(EngineConfig{}, [this](Engine& e) -> WindowHost& {
                // The callback returns a reference, so the object is kept in the member to outlive
                // the callback.
                windows = std::make_unique<ServedWindows>(e.bridge());
                return *windows;
            }, &error))
            return false;
        pages = std::make_unique<ServedPages>(server, host);
        // Port 0 lets the system pick a free port, and the returned number goes into the client's
        // URL.
        const quint16 port = server.start(0);
        // Connected before open(), so no early message can slip past the inbox.
        QObject::connect(&client, &QWebSocket::textMessageReceived, [this](const QString& t) { inbox.push_back(t); });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/bridge?auth=%2").arg(port).arg(QString::fromLatin1(server.token()))));
        if (!waitFor([this] { return client.state() == QAbstractSocket::ConnectedState; }))
            return false;
        client.sendTextMessage(QStringLiteral(R"({"t":"hello","route":"/markets"})"));
        return waitFor([this] { return !inbox.empty(); });
    }

    // Turns this thread's event loop until pred holds or ms have passed; the socket's handlers run
    // inside these turns, so the inbox needs no lock. The last pred() call still counts a
    // condition met during the final turn.
    template <class Pred> bool waitFor(Pred pred, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return pred();
    }
};

// Benchmark functions receive only their State, so main's Served reaches them through this
// non-owning pointer, set before the runs begin.
Served* gServed = nullptr;

void BM_ServedRoundTrip(benchmark::State& state)
{
    int id = 0;
    for (auto _ : state) {
        // Any message ends the wait below, since ids are not compared; the reply to the previous
        // call must therefore be gone before the next is sent.
        gServed->inbox.clear();
        gServed->client.sendTextMessage(QStringLiteral(R"({"t":"call","id":%1,"cmd":"app_version","args":{}})").arg(++id));
        while (gServed->inbox.empty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
// Real time, because the engine's share of the trip runs on another thread and this thread's CPU
// time would leave it out.
BENCHMARK(BM_ServedRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct NullLink final : PageLink {
    void deliver(std::string text) override { benchmark::DoNotOptimize(text); }
};

void BM_EngineDispatchBaseline(benchmark::State& state)
{
    // The clock is never advanced, requests are dropped and no socket opens, so the loop times
    // receive() on this thread without network or thread hops.
    VirtualTime vt;
    struct NoHttp final : Http {
        void send(HttpRequest, Done) override {}
    } http;
    struct NoWs final : WsConnector {
        std::unique_ptr<WsConnection> connect(const std::string&, WsHandlers) override { return nullptr; }
    } ws;
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    auto engine = Engine::create(Runtime{vt, vt, http, ws}, EngineConfig{}, &error);
    const auto link = engine->bridge().openLink(std::make_shared<NullLink>(), "main");
    engine->bridge().receive(link, R"({"t":"hello","route":"/markets"})");
    for (auto _ : state)
        engine->bridge().receive(link, R"({"t":"call","id":1,"cmd":"app_version","args":{}})");
}
BENCHMARK(BM_EngineDispatchBaseline)->Unit(benchmark::kMicrosecond);

// 1,000 slice updates a second for two seconds on the engine thread; the tab measures what arrives.
void sliceBurst()
{
    Served& s = *gServed;
    s.client.sendTextMessage(QStringLiteral(R"({"t":"sub","slice":"burst"})"));
    s.waitFor([&] { return !s.inbox.empty(); });
    s.inbox.clear();
    std::vector<std::int64_t> lags;
    std::int64_t messages = 0;
    // The inbox handler is replaced by the measuring one, so from here on nothing fills the inbox.
    QObject::disconnect(&s.client, &QWebSocket::textMessageReceived, nullptr, nullptr);
    QObject::connect(&s.client, &QWebSocket::textMessageReceived, [&](const QString& t) {
        ++messages;
        const auto v = json::parse(t.toStdString());
        const auto* body = v ? json::member(*v, "patch") : nullptr;
        if (!body)
            body = v ? json::member(*v, "full") : nullptr;
        // Every message is counted, but only one whose patch or full body has an integer ts adds a
        // lag.
        if (const auto ts = body ? json::integerOf(*body, "ts") : std::nullopt)
            lags.push_back(nowMicros() - *ts);
    });
    s.host.post([](Engine& e) {
        auto* session = e.bridge().session("main");
        // Shared with the timer's lambda, because the posted function returns long before the last
        // tick.
        auto count = std::make_shared<int>(0);
        auto* timer = new QTimer;
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1);
        QObject::connect(timer, &QTimer::timeout, [session, count, timer] {
            // Ticks 1 to 2000 each send an update; tick 2001 only retires the timer, with
            // deleteLater because its own signal is still running.
            if (++*count > 2000) {
                timer->deleteLater();
                return;
            }
            // The level key cycles through 50 values: update 51 writes key "1" again, with 51 in
            // place of 1.
            session->slices().update("burst", boost::json::object{{"ts", nowMicros()}, {"n", *count},
                                                                  {"levels", {{std::to_string(*count % 50), *count}}}});
        });
        timer->start();
    });
    QElapsedTimer t;
    t.start();
    // Two seconds of updates plus 600 ms for the last messages to arrive; the 3000 ms limit lies
    // above that and does not cut it short.
    s.waitFor([&] { return t.elapsed() > 2600; }, 3000);
    std::sort(lags.begin(), lags.end());
    // Takes the sorted lag at the truncated index p * (n - 1): with 10 lags, p50 gives 4.5 and so
    // index 4, the fifth smallest. With no lags it gives 0.
    const auto pct = [&](double p) { return lags.empty() ? 0 : lags[static_cast<std::size_t>(p * (lags.size() - 1))]; };
    std::printf("slice burst: 2000 updates at ~1000/s -> %lld messages to the tab (%.1f/s); "
                "update-to-tab latency p50 %lld us, p99 %lld us, max %lld us\n",
                static_cast<long long>(messages), messages / 2.0, static_cast<long long>(pct(0.5)),
                static_cast<long long>(pct(0.99)), static_cast<long long>(pct(1.0)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Served served;
    if (!served.start()) {
        std::fprintf(stderr, "cannot start the served engine\n");
        return 1;
    }
    gServed = &served;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Runs after the benchmarks because it takes away the inbox handler that the round trip waits
    // on.
    sliceBurst();
    benchmark::Shutdown();
    served.client.close();
    served.host.stop();
    return 0;
}
