/*
 * Takes new keys from arming to an accepted order or a bound nickname, with a real engine, a fake
 * page and the simulator's HTTP endpoints. Commands go through the page with call(), which waits
 * for the reply, while place() signs outside the bridge from the engine's own vault. The steps
 * build on one another: the key is armed, the credentials are derived from it, and setup_account
 * settles the funding wallet before anything is traded or named. The simulator lives as long as
 * the test, so a second engine meets what the first one left there.
 */
#include "hub/HubLoopback.h"

#include "Engine.h"
#include "Ledger.h"
#include "SimServer.h"
#include "Simulator.h"
#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "diag/DiagLog.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/SigningSession.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "support/FakePage.h"
#include "vault/Vault.h"

#include <gtest/gtest.h>

using namespace velkor;
using namespace velkor::hubtest;
using velkor::crypto::WalletKind;
namespace bj = boost::json;

namespace {

// A JSON text as it stands; any other value as JSON.
std::string str(const bj::value& v) { return v.is_string() ? std::string(v.get_string()) : json::write(v); }

// A new user's key against the simulator over loopback: credentials created, the funding wallet found, an order
// for it accepted; a second start of the engine derives the same credentials.
class WalletSetupSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 5;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        server = std::make_unique<sim::SimServer>(config);
        ASSERT_NE(server->start(), 0);
        std::string error;
        endpoints = *Endpoints::fromManifest(server->simulator().router().manifest(), error);
        const auto manifest = json::parse(server->simulator().router().manifest());
        adminBase = json::stringOf(*manifest, "admin").value_or("");
        // The first outcome of the first market; the orders of place() are for this token.
        token = server->simulator().exchange().tokenId(sim::TokenRef{0, 0});
    }

    // A null engine has already been recorded as a failure here, but the caller must still assert
    // it before use.
    std::unique_ptr<Engine> startEngine()
    {
        EngineConfig engineConfig;
        engineConfig.endpoints = endpoints;
        QString qerror;
        auto engine = Engine::create(live.runtime(), engineConfig, &qerror);
        EXPECT_TRUE(engine) << qerror.toStdString();
        return engine;
    }

    bj::value call(velkor::testing::FakePage& page, const std::string& command, bj::object args = {})
    {
        const int id = page.call(command, std::move(args));
        EXPECT_TRUE(waitFor([&] { return page.reply(id) != nullptr; }, 15'000)) << command;
        const auto* r = page.reply(id);
        if (!r)
            return nullptr;
        // Success and refusal come back through the same return value, so callers recognise them
        // by shape: a null or the expected fields against an error object. A missing reply also
        // gives null, but by then the expectation above has failed the test.
        return r->at("ok") == true ? r->at("value") : r->at("error");
    }

    int admin(const std::string& path, const bj::object& body)
    {
        std::optional<HttpResponse> out;
        live.qt.http.send(HttpRequest{"POST", adminBase + path, {{"Content-Type", "application/json"}}, json::write(body), 0},
                          [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        // A timeout gives 0, which cannot match the 200 that callers assert.
        return out ? out->status : 0;
    }

    // Signs and posts a buy for the account the engine's vault now holds; the exchange's answer.
    JsonResult place(Engine& engine)
    {
        ExchangeClient client(live.qt.http, endpoints.clob, endpoints.dataApi);
        ClockSync clockSync(live.qt.http, endpoints.clob, live.qt.clock);
        // The client, the clock and this session are the test's own; only the vault is the
        // engine's. The order therefore depends on the key, credentials and funder that the page
        // commands left there.
        SigningSession signing(client, clockSync, engine.vault(), meta, live.qt.clock, diag);
        std::optional<Outcome<ClobRequest>> request;
        signing.placeOrderRequest(OrderInput{token, 0.1, 10, 0.01}, Side::Buy,
                                  [&request](Outcome<ClobRequest> r) { request = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return request.has_value(); }));
        // A request that could not be built is turned into a failed JsonResult, so the caller's
        // single ok() check covers both signing and posting.
        if (!request || !request->ok()) {
            JsonResult failed;
            failed.error = ExchangeError{0, request && request->error ? request->error->what() : "no request"};
            return failed;
        }
        std::optional<JsonResult> placed;
        client.sendClob(std::move(*request->value), [&placed](JsonResult r) { placed = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return placed.has_value(); }));
        return placed.value_or(JsonResult{});
    }

    LiveRuntime live;
    std::unique_ptr<sim::SimServer> server;
    Endpoints endpoints;
    std::string adminBase, token;
    DiagLog diag{live.qt.clock};
    // The store, the storage over it and the cache are declared in the order in which each refers
    // to the one before, and so are destroyed the other way round. The store is in memory and
    // leaves nothing behind.
    std::unique_ptr<KvStore> scratch = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
    LocalStorage scratchStorage{*scratch, live.qt.clock};
    MarketMetaCache meta{scratchStorage};
};

} // namespace

TEST_F(WalletSetupSimTest, ANewKeyGetsCredentialsItsWalletFoundAndTrades)
{
    struct Case {
        WalletKind kind;
        const char* how; // "perfil": the public profile names it; "sondagem": it alone shows activity
    };
    int n = 2;
    for (const auto& c : {Case{WalletKind::PolyProxy, "perfil"}, Case{WalletKind::Eoa, "sondagem"},
                          Case{WalletKind::GnosisSafe, "sondagem"}, Case{WalletKind::DepositUups, "sondagem"},
                          Case{WalletKind::DepositBeacon, "sondagem"}}) {
        const std::string kind(crypto::walletKindName(c.kind));
        SCOPED_TRACE(kind);
        // Each case is a different user: 62 zeros, an "a" and one digit make 64 hex digits, ending
        // in a2 for the first case and a6 for the fifth. `n` has to stay a single digit, as 10
        // would make the key 65 digits long.
        std::string keyText = "0x" + std::string(62, '0') + "a" + std::to_string(n++);
        SecretBuffer keyCopy(keyText.data(), keyText.size());
        const auto keyAddress = crypto::Signer::fromKeyText(keyCopy)->address();
        // Looks for the candidate of the wanted kind among the wallets derived from the key, and
        // falls back to the key's own address when the list has none.
        const auto wallet = [&] {
            for (const auto& w : crypto::walletCandidates(keyAddress))
                if (w.kind == c.kind)
                    return w.address;
            return keyAddress;
        }();
        // Gives the simulator exactly one trace of the wallet, either a profile or activity, so
        // the source reported by setup_account can be checked against it.
        if (std::string(c.how) == "perfil")
            ASSERT_EQ(admin("/profile", {{"address", keyAddress.checksummed()}, {"kind", kind}}), 200);
        else
            ASSERT_EQ(admin("/activity", {{"address", keyAddress.checksummed()}, {"kind", kind}}), 200);

        std::string firstKey;
        // The first start records the API key and trades; the second, with a new engine, must
        // arrive at the same key and funder.
        for (int start = 0; start < 2; ++start) {
            auto engine = startEngine();
            ASSERT_TRUE(engine);
            // Declared after the engine, so the page is gone before the bridge it is attached to.
            velkor::testing::FakePage main(engine->bridge(), "main", "/settings");
            // Success carries no value, so the answer must equal null; an error object would not.
            EXPECT_EQ(call(main, "arm_signing_key", {{"key", keyText}, {"remember", false}}), nullptr);
            const auto derived = call(main, "derive_l2_credentials", {{"remember", false}});
            ASSERT_TRUE(derived.is_object() && derived.as_object().contains("key")) << json::write(derived);
            const std::string apiKey(derived.at("key").as_string());
            if (start == 0)
                firstKey = apiKey;
            else
                EXPECT_EQ(apiKey, firstKey) << "the second start derives the same credentials";

            const auto setup = call(main, "setup_account");
            ASSERT_TRUE(setup.is_object() && setup.as_object().contains("funder")) << json::write(setup);
            EXPECT_EQ(str(setup.at("funder")), wallet.checksummed());
            EXPECT_EQ(setup.at("signatureType"), crypto::walletSignatureType(c.kind));
            if (start == 0) { // later, the wallet's own trading names it in the profile as well
                EXPECT_EQ(str(setup.at("source")), c.how);
            }
            EXPECT_EQ(setup.at("persisted"), true);
            // Reads the funder back with a separate command, so it must have been kept and not
            // merely returned by the setup.
            const auto view = call(main, "l2_creds_view");
            EXPECT_EQ(str(view.at("funder")), wallet.checksummed());

            if (start == 0) {
                const JsonResult placed = place(*engine);
                ASSERT_TRUE(placed.ok()) << placed.error->message;
                EXPECT_TRUE(json::stringOf(placed.value, "orderID").has_value()) << json::write(placed.value);
                sim::Ledger& ledger = server->simulator().ledger();
                // The ledger is asked by wallet, not by key: the order must belong to the funding
                // wallet. Only the first start trades, so the count is exactly one.
                EXPECT_EQ(ledger.liveOrdersOfWallet(ledger.walletOwner(wallet.lower())).size(), 1u);
            }
            // The key never reached the page.
            std::string all;
            for (const auto& m : main.received())
                all += json::write(m);
            // The search leaves out the "0x" prefix, so the key is found in the messages with or
            // without it.
            EXPECT_EQ(all.find(keyText.substr(2)), std::string::npos);
        }
    }
}

TEST_F(WalletSetupSimTest, TheNicknameIsBoundThroughTheVelkorServer)
{
    auto engine = startEngine();
    ASSERT_TRUE(engine);
    velkor::testing::FakePage main(engine->bridge(), "main", "/settings");
    const std::string key = "0x" + std::string(62, '0') + "b1";
    SecretBuffer keyCopy(key.data(), key.size());
    const auto proxy = crypto::proxyWalletAddress(crypto::Signer::fromKeyText(keyCopy)->address());
    call(main, "arm_signing_key", {{"key", key}, {"remember", false}});
    call(main, "derive_l2_credentials", {{"remember", false}});
    // The address is given outright, so this test needs no profile or activity in the simulator
    // beforehand.
    call(main, "setup_account", {{"address", proxy.lower()}});
    EXPECT_TRUE(call(main, "lookup_nickname").is_null());
    EXPECT_EQ(call(main, "register_nickname", {{"nickname", "  Zé da Silva "}}), nullptr);
    // The outer blanks are gone while the inner ones and the accent survive: "  Zé da Silva " is
    // stored as "Zé da Silva".
    EXPECT_EQ(str(call(main, "lookup_nickname")), "Zé da Silva");
    // A line break inside the name is refused with an error key, and the lookup that follows shows
    // the earlier name still bound.
    const auto refused = call(main, "register_nickname", {{"nickname", "x\ny"}});
    EXPECT_EQ(str(refused.at("key")), "assinatura.nicknameInvalido");
    EXPECT_EQ(str(call(main, "lookup_nickname")), "Zé da Silva");
    EXPECT_EQ(call(main, "register_nickname", {{"nickname", ""}}), nullptr);
    // The last registration removes the name, and the lookup is back at null as before the first
    // one.
    EXPECT_TRUE(call(main, "lookup_nickname").is_null());
}
