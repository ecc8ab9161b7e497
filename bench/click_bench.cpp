// Click to answer against the simulator over loopback: a back click on a ladder row, through the bridge, the
// window's placement (shares, hedging split, minimums, self-cross), signing and the POST to the simulator's order
// route, until the page holds the click's answer — beside the exchange client alone signing and posting the same
// order (BM_SignAndPost, the floor). Read BM_Click / BM_SignAndPost: the ladder's own share of a click.
// Every order rests far under the best bid (a few hundred of them fit the wallet's funds).
#include "Engine.h"
#include "SimServer.h"
#include "Simulator.h"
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
#include "support/WaitFor.h"
#include "vault/Vault.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace velkor;
namespace bj = boost::json;
using velkor::testing::waitFor;

constexpr const char* kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// The simulator and the engine with an armed account and one ladder window on a market whose book is live.
struct Rig {
    QtRuntime qt;
    std::unique_ptr<sim::SimServer> server;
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

    Rig()
    {
        sim::SimConfig config;
        config.seed = 33;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        server = std::make_unique<sim::SimServer>(config);
        if (server->start() == 0)
            return;
        std::string error;
        const auto endpoints = Endpoints::fromManifest(server->simulator().router().manifest(), error);
        if (!endpoints)
            return;
        EngineConfig engineConfig;
        engineConfig.endpoints = *endpoints;
        QString qerror;
        engine = Engine::create(Runtime{qt.clock, qt.timers, qt.http, qt.ws}, engineConfig, &qerror);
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
        const sim::Exchange& exchange = server->simulator().exchange();
        token = exchange.tokenId(sim::TokenRef{0, 0});
        page = std::make_unique<velkor::testing::FakePage>(engine->bridge(), "ladder-1", "/ladder");
        page->subscribe("book");
        page->call("ladder_book_abrir", bj::object{{"token", token},
                                                   {"opp", exchange.tokenId(sim::TokenRef{0, 1})},
                                                   {"cond", exchange.market(0).conditionId}});
        if (!waitFor([&] { return json::stringOf(page->sliceValue("book"), "bookStatus") == "live"; }))
            return;
        const bj::value book = page->sliceValue("book");
        const double bid = std::stod(json::stringOf(book, "bestBid").value_or("0"));
        price = std::round((bid - 0.05) * 100) / 100; // far under the best bid: every order rests
        signing = std::make_unique<SigningSession>(*client, *clockSync, engine->vault(), meta, qt.clock, diag);
        ready = price > 0;
    }
    ~Rig()
    {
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
