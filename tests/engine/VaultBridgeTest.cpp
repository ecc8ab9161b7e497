/*
 * Runs the engine behind its bridge with fake pages, HTTP, sockets and an in-memory keychain, and
 * checks what a page can learn about the signing key and the API credentials. A page's call goes
 * through the dispatcher to the vault, and the reply or event lands in that page's received
 * messages. Keychain answers arrive only as virtual time runs, so arming, clearing and loading
 * need a runDue or advance before their results are checked. The tests cover the commands open to
 * each window, the load at start-up and the server choice that follows from loaded credentials.
 */
#include "Engine.h"
#include "exchange/VelkorServer.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakePage.h"
#include "support/FakeWs.h"
#include "vault/MemoryKeychain.h"
#include "vault/Vault.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace velkor;
using velkor::testing::FakePage;
namespace bj = boost::json;

namespace {

// The whole engine as pages reach it: every registered command, the in-memory keychain.
struct VaultBridgeTest : ::testing::Test {
    // The engine's initializer uses the clock, the fakes and the keychain pointer, so they have to
    // be declared before it. If the pointer came after the engine, its own nullptr initializer
    // would wipe the value set while the engine was being created.
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    MemoryKeychain* keychain = nullptr;
    std::unique_ptr<Engine> engine = [this] {
        EngineConfig config;
        // The engine owns the keychain; the fixture keeps a bare pointer to inspect and steer it,
        // valid only as long as the engine holds that keychain.
        config.keychain = [this] {
            auto k = std::make_unique<MemoryKeychain>(vt);
            keychain = k.get();
            return std::unique_ptr<Keychain>(std::move(k));
        };
        config.endpoints.marketWs = "wss://market.test/ws/market";
        config.endpoints.clob = "https://clob.test";
        QString error;
        // A failed creation leaves the engine null and its error text is dropped, which is why the
        // tests begin by asserting the engine.
        return Engine::create(Runtime{vt, vt, http, ws}, config, &error);
    }();

    // Joins all messages the page received into one text, so a single search covers replies and
    // events alike.
    static std::string text(const FakePage& page)
    {
        std::string all;
        for (const auto& m : page.received())
            all += json::write(m) + "\n";
        return all;
    }
    // Folds the outcomes into one comparable value: the result of a successful call, the error
    // text of a failed one, or a marker when no reply has come. A null result therefore means
    // success.
    static bj::value value(const FakePage& page, int id)
    {
        const auto* r = page.reply(id);
        if (!r)
            return "<no reply>";
        return r->at("ok") == true ? r->at("value") : r->at("error").at("text");
    }
};

const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string kSecret = "U2NztlX8CVLoZDRocOGrtO3vxTJ7";
const std::string kPassphrase = "pass-phrase-9f";
// Built from the constants above, so the strings searched for later are exactly the ones that were
// armed.
const std::string kCreds = R"({"key":"key-id-1","secret":")" + kSecret + R"(","passphrase":")" + kPassphrase
    + R"(","funder":"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf","signatureType":1})";

} // namespace

TEST_F(VaultBridgeTest, NoCommandHandsTheKeyOrTheApiSecretToAPage)
{
    ASSERT_TRUE(engine);
    http.holdUnscripted(true);
    FakePage main(engine->bridge(), "main");
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder?token=1");
    EXPECT_EQ(value(main, main.call("arm_signing_key", {{"key", kKey}, {"remember", true}})), "<no reply>");
    vt.runDue(); // the keychain answers later
    const int armCreds = main.call("arm_l2_creds", {{"creds", kCreds}, {"remember", true}});
    vt.runDue();
    // The arm call was the page's first, so its id is 1.
    EXPECT_EQ(value(main, 1), nullptr);
    EXPECT_EQ(value(main, armCreds), nullptr);
    EXPECT_EQ(keychain->peek(Vault::kSigningKeyAccount), kKey);

    // Every command either window may call, with every argument key a command of the table takes.
    const bj::object args{{"canal", "c"},          {"tokens", bj::array{"1"}}, {"token", "1"}, {"codigo", 1000},
                          {"key", "velkor_theme"}, {"value", "classic"},       {"creds", "{}"}, {"remember", false}};
    std::vector<std::string> called;
    // The arm_ commands and clear_signing_key are left out because both secrets must still be
    // armed for the expectations further down; the rfind at position 0 is a prefix test.
    for (const auto& name : engine->bridge().dispatcher().names()) {
        if (name.rfind("arm_", 0) == 0 || name == "clear_signing_key" || name == "store_clear")
            continue;
        called.push_back(name);
        main.call(name, args);
        ladder.call(name, args);
    }
    // Keeps the search below from passing merely because hardly any command was called.
    EXPECT_GE(called.size(), 11u);
    // Get_Signing_Key differs from the first name only in letter case; each name gets the same
    // plain not-found answer.
    for (const char* name : {"get_signing_key", "get_l2_creds", "Get_Signing_Key", "vault_get", "export_key"}) {
        EXPECT_EQ(value(main, main.call(name, {})), bj::value(std::string("command ") + name + " not found"));
    }
    // Lets the slow answers arrive first, so the search covers them too.
    vt.advance(11'000); // book_foto gives up
    for (const FakePage* page : {&main, &ladder}) {
        const std::string all = text(*page);
        // Searching without the 0x prefix also catches the bare hex digits.
        EXPECT_EQ(all.find(kKey.substr(2)), std::string::npos);
        EXPECT_EQ(all.find(kSecret), std::string::npos);
        EXPECT_EQ(all.find(kPassphrase), std::string::npos);
    }
    // What pages do get.
    EXPECT_EQ(value(ladder, ladder.call("has_signing_key")), true);
    EXPECT_EQ(value(ladder, ladder.call("has_persisted_signing_key")), true);
    EXPECT_EQ(value(ladder, ladder.call("has_l2_creds")), true);
    // The view carries the key id, funder and signature type, but neither the secret nor the
    // passphrase.
    EXPECT_EQ(json::write(value(ladder, ladder.call("l2_creds_view"))),
              R"({"key":"key-id-1","funder":"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf","signatureType":1})");
    // Arming and clearing belong to the main window; a refusal changes nothing.
    EXPECT_EQ(value(ladder, ladder.call("arm_signing_key", {{"key", "0x1"}, {"remember", false}})),
              "command arm_signing_key not allowed in this window");
    EXPECT_EQ(value(ladder, ladder.call("clear_signing_key")), "command clear_signing_key not allowed in this window");
    // The main window passes the window check, so this call is refused for its missing argument
    // instead.
    EXPECT_EQ(value(main, main.call("arm_signing_key", {{"key", "0x1"}})),
              "invalid args `remember` for command `arm_signing_key`: missing required key remember");
    vt.runDue();
    EXPECT_EQ(engine->vault().getSigningKey()->view(), kKey);
    EXPECT_TRUE(engine->vault().hasL2Creds());
    // Clearing through the bridge forgets both, in memory and keychain.
    const int cleared = main.call("clear_signing_key");
    vt.runDue();
    EXPECT_EQ(value(main, cleared), nullptr);
    EXPECT_FALSE(keychain->has(Vault::kSigningKeyAccount));
    EXPECT_FALSE(keychain->has(Vault::kL2CredsAccount));
    EXPECT_EQ(value(main, main.call("l2_creds_view")), nullptr);
}

TEST_F(VaultBridgeTest, TheStartUpLoadRunsBesideCommandsAndPagesHearWhenItEnds)
{
    ASSERT_TRUE(engine);
    std::string key = kKey;
    // Written straight to the keychain, so the vault has nothing in memory and can get the key
    // only through the load.
    keychain->write(Vault::kSigningKeyAccount, SecretBuffer::takeText(key), [](Keychain::Result) {});
    vt.runDue();
    FakePage main(engine->bridge(), "main");
    keychain->hold(true);
    engine->loadVault();
    // Queries are answered at once, even while the keychain is holding back its answers.
    EXPECT_EQ(value(main, main.call("vault_loaded")), false);
    EXPECT_EQ(value(main, main.call("has_signing_key")), false);
    vt.advance(4'999);
    EXPECT_TRUE(main.events("vault:carregado").empty());
    vt.advance(1);
    ASSERT_EQ(main.events("vault:carregado").size(), 1u);
    EXPECT_EQ(json::write(main.events("vault:carregado")[0]), R"({"completo":false})");
    // True means the load has ended, not that it found anything: the key is still absent at this
    // point.
    EXPECT_EQ(value(main, main.call("vault_loaded")), true);
    // A window opened later asks instead of waiting for the event.
    FakePage late(engine->bridge(), "ladder-2", "/ladder?token=1");
    EXPECT_EQ(value(late, late.call("vault_loaded")), true);
    // The keychain answers at last (a slow unlock prompt): the key loads and every window hears of it.
    keychain->release();
    vt.runDue();
    ASSERT_EQ(main.events("vault:carregado").size(), 2u);
    EXPECT_EQ(json::write(main.events("vault:carregado")[1]), R"({"completo":true})");
    // This window was opened after the first event, so it received only the second.
    EXPECT_EQ(late.events("vault:carregado").size(), 1u);
    EXPECT_EQ(value(late, late.call("has_signing_key")), true);
    EXPECT_EQ(value(late, late.call("has_persisted_signing_key")), true);
}

TEST_F(VaultBridgeTest, ALoadThatFindsTheItemsEndsCompleteWithThem)
{
    ASSERT_TRUE(engine);
    std::string key = kKey;
    std::string creds = kCreds;
    keychain->write(Vault::kSigningKeyAccount, SecretBuffer::takeText(key), [](Keychain::Result) {});
    keychain->write(Vault::kL2CredsAccount, SecretBuffer::takeText(creds), [](Keychain::Result) {});
    vt.runDue();
    FakePage main(engine->bridge(), "main");
    // Credentials with a funder found at start: the engine asks once which server serves that wallet.
    http.script("GET", "https://velkor.app/api/servidor/atribuir?wallet=0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf",
                velkor::testing::jsonResponse(200, R"({"nome":"s2","api":"https://s2.velkor.app/api","fixo":false})"));
    http.script("GET", "https://s2.velkor.app/api/auth/time", velkor::testing::jsonResponse(200, R"({"time":1})"));
    engine->loadVault();
    vt.runDue();
    EXPECT_EQ(json::write(main.events("vault:carregado").at(0)), R"({"completo":true})");
    EXPECT_EQ(value(main, main.call("has_persisted_signing_key")), true);
    EXPECT_EQ(value(main, main.call("has_l2_creds")), true);
    // One request for the assignment and one to the assigned server, with no repeats.
    EXPECT_EQ(http.calls().size(), 2u);
    EXPECT_EQ(engine->velkor().atribuido().restBase(), "https://s2.velkor.app/api");
    const auto& ring = engine->bridge().session("main")->diag().events();
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(ring.back().tag, "servidor.escolhido");
}
