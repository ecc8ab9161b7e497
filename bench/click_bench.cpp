// Click to answer against the simulator over loopback: a back click on a ladder row, through the bridge, the
// window's placement (shares, hedging split, minimums, self-cross), signing and the POST to the simulator's order
// route, until the page holds the click's answer — beside the exchange client alone signing and posting the same
// order (BM_SignAndPost, the floor). Read BM_Click / BM_SignAndPost: the ladder's own share of a click.
// BM_ClickToWire is the latency harness: from the intent reaching the engine to the simulator having read the
// order request (one process, one monotonic clock), p50/p99 over 1,000 warm clicks (target p99 ≤ 1 ms), beside
// BM_BareSignature, one secp256k1 signature of the same run.
// As in the demo, the simulator runs on a thread of its own, and the engine's thread waits for events blocked in
// its event loop rather than spinning, so neither the exchange's work nor the harness's lands in the figures.
// Every order rests far under the best bid (a few hundred of them fit the wallet's funds).
#include "Engine.h"
#include "SimRunner.h"
#include "SimServer.h"
#include "Simulator.h"
#include "crypto/Hex.h"
#include "crypto/Signer.h"
#include "diag/DiagLog.h"
#include "exchange/ApiCredentials.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/SigningSession.h"
#include "runtime/Json.h"
#include "runtime/QtRuntime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "support/FakePage.h"
#include "vault/Vault.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace velkor;
namespace bj = boost::json;
// Runs the event loop, blocked in it while nothing happens, until pred holds or `ms` pass; true when it held.
bool waitFor(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    QTimer limit; // wakes the loop at the limit
    limit.setSingleShot(true);
    limit.start(ms);
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The engine's HTTP client, noting when an order request is handed to it: splits a click into the engine's own
// part (intent → request handed over) and the wire's (Qt networking, the socket and the simulator's read).
class StampingHttp final : public Http {
public:
    explicit StampingHttp(Http& inner) : m_inner(inner) {}
    void send(HttpRequest request, Done done) override
    {
        if (request.method == "POST" && request.url.ends_with("/order"))
            handedNs = nowNs();
        m_inner.send(std::move(request), std::move(done));
    }
    std::int64_t handedNs = 0;

private:
    Http& m_inner;
};

constexpr const char* kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// The simulator and the engine with an armed account and one ladder window on a market whose book is live.
struct Rig {
    QtRuntime qt;
    StampingHttp http{qt.http};
    std::unique_ptr<sim::SimRunner> runner;
    std::unique_ptr<Engine> engine;
    DiagLog diag{qt.clock};
    std::unique_ptr<ExchangeClient> client;
    std::unique_ptr<ClockSync> clockSync;
    std::unique_ptr<KvStore> scratch = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
    LocalStorage scratchStorage{*scratch, qt.clock};
    MarketMetaCache meta{scratchStorage};
    std::unique_ptr<SigningSession> signing;
    std::unique_ptr<velkor::testing::FakePage> page;
    std::string token;
    double price = 0;
    bool ready = false;
    std::atomic<std::int64_t> orderReadNs{0}; // steady clock; written on the simulator's thread

    Rig()
    {
        sim::SimConfig config;
        config.seed = 33;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        runner = std::make_unique<sim::SimRunner>(config);
        if (!runner->start())
            return;
        std::string manifest, opp, condition;
        runner->run([&](sim::SimServer& s) {
            manifest = s.simulator().router().manifest();
            const sim::Exchange& exchange = s.simulator().exchange();
            token = exchange.tokenId(sim::TokenRef{0, 0});
            opp = exchange.tokenId(sim::TokenRef{0, 1});
            condition = exchange.market(0).conditionId;
        });
        std::string error;
        const auto endpoints = Endpoints::fromManifest(manifest, error);
        if (!endpoints)
            return;
        EngineConfig engineConfig;
        engineConfig.endpoints = *endpoints;
        QString qerror;
        engine = Engine::create(Runtime{qt.clock, qt.timers, http, qt.ws}, engineConfig, &qerror);
        if (!engine)
            return;
        client = std::make_unique<ExchangeClient>(qt.http, endpoints->clob, endpoints->dataApi);
        clockSync = std::make_unique<ClockSync>(qt.http, endpoints->clob, qt.clock);
        std::string key = kKey;
        engine->vault().armSigningKey(SecretBuffer::takeText(key), false, {});
        ApiCredentials credentials(*client, engine->vault(), diag);
        std::optional<AccountResult<L2Credentials>> derived;
        credentials.deriveL2Credentials(false, [&](AccountResult<L2Credentials> r) { derived = std::move(r); });
        if (!waitFor([&] { return derived.has_value(); }) || !derived->ok())
            return;
        const auto wallet = crypto::Signer::fromKeyText(*engine->vault().signingKey())->address();
        credentials.mergeL2Credentials(wallet, kEoa);
        page = std::make_unique<velkor::testing::FakePage>(engine->bridge(), "ladder-1", "/ladder");
        page->subscribe("book");
        page->call("ladder_book_abrir", bj::object{{"token", token}, {"opp", opp}, {"cond", condition}});
        if (!waitFor([&] { return json::stringOf(page->sliceValue("book"), "bookStatus") == "live"; }))
            return;
        const bj::value book = page->sliceValue("book");
        const double bid = std::stod(json::stringOf(book, "bestBid").value_or("0"));
        price = std::round((bid - 0.05) * 100) / 100; // far under the best bid: every order rests
        signing = std::make_unique<SigningSession>(*client, *clockSync, engine->vault(), meta, qt.clock, diag);
        runner->run([this](sim::SimServer& s) {
            s.onRequestRead([this](const sim::Request& request) {
                if (request.method == "POST" && request.path.ends_with("/order")) // the exchange's order route
                    orderReadNs = nowNs();
            });
        });
        ready = price > 0;
    }
    ~Rig()
    {
        if (runner)
            runner->run([](sim::SimServer& s) { s.onRequestRead({}); });
        signing.reset();
        page.reset();
        engine.reset();
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void BM_Click(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("the simulator or the window did not start");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const int asked = r.page->call("ladder_handle_trade", bj::object{{"side", "back"},
                                                                          {"price", json::formatDecimal(r.price)},
                                                                          {"stake", 5 + (n++ % 50) * 0.01},
                                                                          {"valueMode", "cotas"}});
        if (!waitFor([&] { return r.page->reply(asked) != nullptr; }, 20'000)) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(BM_Click)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_SignAndPost(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("the simulator or the window did not start");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        bool done = false;
        r.signing->placeOrderRequest(OrderInput{r.token, r.price, 5 + (n++ % 50) * 0.01, 0.01}, Side::Buy,
                                     [&](Outcome<ClobRequest> request) {
                                         if (!request.ok()) {
                                             done = true;
                                             return;
                                         }
                                         r.client->sendClob(std::move(*request.value), [&done](JsonResult) { done = true; });
                                     });
        if (!waitFor([&] { return done; }, 20'000)) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(BM_SignAndPost)->Unit(benchmark::kMicrosecond)->Iterations(200);

// A click whose answer the page holds; false when it never came.
bool clickAndWait(Rig& r, int n)
{
    const int asked = r.page->call("ladder_handle_trade", bj::object{{"side", "back"},
                                                                      {"price", json::formatDecimal(r.price)},
                                                                      {"stake", 5 + (n % 50) * 0.01},
                                                                      {"valueMode", "cotas"}});
    return waitFor([&] { return r.page->reply(asked) != nullptr; }, 20'000);
}

void BM_ClickToWire(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("the simulator or the window did not start");
        return;
    }
    for (int n = 0; n < 50; ++n) // warm: signing context, connections, caches
        if (!clickAndWait(r, n)) {
            state.SkipWithError("no answer");
            return;
        }
    std::vector<double> samples, handed, wire;
    int n = 0;
    for (auto _ : state) {
        r.orderReadNs = 0;
        r.http.handedNs = 0;
        const std::int64_t asked = nowNs();
        if (!clickAndWait(r, n++) || r.orderReadNs == 0) {
            state.SkipWithError("no answer, or the order never reached the simulator");
            return;
        }
        const double us = static_cast<double>(r.orderReadNs - asked) / 1e3;
        samples.push_back(us);
        if (r.http.handedNs != 0) {
            handed.push_back(static_cast<double>(r.http.handedNs - asked) / 1e3);
            wire.push_back(static_cast<double>(r.orderReadNs - r.http.handedNs) / 1e3);
        }
        state.SetIterationTime(us / 1e6);
        if (n % 100 == 0) { // keep the window's open orders few, outside the measured part
            state.PauseTiming();
            const int cancelled = r.page->call("ladder_cancel_all");
            waitFor([&] { return r.page->reply(cancelled) != nullptr; }, 20'000);
            state.ResumeTiming();
        }
    }
    const auto at = [](std::vector<double>& v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    state.counters["p50_us"] = at(samples, 0.50);
    state.counters["p99_us"] = at(samples, 0.99);
    state.counters["max_us"] = samples.back();
    // intent → the order request handed to the HTTP client, and from there to the simulator's read
    state.counters["engine_p50_us"] = at(handed, 0.50);
    state.counters["engine_p99_us"] = at(handed, 0.99);
    state.counters["wire_p50_us"] = at(wire, 0.50);
    state.counters["wire_p99_us"] = at(wire, 0.99);
}
BENCHMARK(BM_ClickToWire)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1000);

void BM_BareSignature(benchmark::State& state)
{
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const auto key = crypto::fromHex("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318").value();
    crypto::Bytes32 digest{};
    secp256k1_ecdsa_recoverable_signature sig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(), nullptr, nullptr));
        ++digest[0];
    }
    secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_BareSignature)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
