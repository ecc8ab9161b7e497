/*
 * Drives account setup through a whole Engine on virtual time: a fake page sends bridge commands,
 * and the tests read the reply, the stored credentials view and the HTTP requests made. One fixed
 * key runs through the file, and the wallets expected for it are computed by the same crypto code
 * the engine links. A successful setup needs the key armed first, then credentials, then scripted
 * exchange answers in place before setup_account is called. The profile answer decides if it names
 * one of the key's wallets; otherwise activity probes do, and a typed address skips both. The
 * wallet stored this way then becomes the address that the nickname request is signed for.
 */
#include "Engine.h"
#include "crypto/Eip712.h"
#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "exchange/WalletSetup.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakePage.h"
#include "support/FakeWs.h"
#include "vault/Vault.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>

using namespace velkor;
using velkor::crypto::WalletKind;
using velkor::testing::FakePage;
using velkor::testing::jsonResponse;
namespace bj = boost::json;

namespace {

// A JSON text as it stands; any other value as JSON.
std::string str(const bj::value& v) { return v.is_string() ? std::string(v.get_string()) : json::write(v); }

const std::string kKey = "0x" + std::string(63, '0') + "1"; // address 0x7E5F…5Bdf
const auto kKeyAddress = *crypto::Address::parse("0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
// A well-formed address that is none of the key's candidates. It serves both as a wrong profile
// answer and as a wrong typed address.
const std::string kStranger = "0x00000000000000000000000000000000000000aA";
// NoPageEverSeesTheKey searches for this secret as a literal, so the two have to change together.
const std::string kCreds = R"({"key":"key-id-1","secret":"c2VjcmV0","passphrase":"p-1"})";

// The address in checksummed form, as setup replies and the credentials view give it. A kind
// missing from the candidates gives an empty string, not a failure here.
std::string addressOf(WalletKind kind)
{
    for (const auto& c : crypto::walletCandidates(kKeyAddress))
        if (c.kind == kind)
            return c.address.checksummed();
    return {};
}

// The whole engine as the settings page reaches it, on virtual time, with a scripted exchange.
struct WalletSetupTest : ::testing::Test {
    // Declaration order matters: the fakes are built from vt, the engine from the fakes, and the
    // page from the engine's bridge. Destruction runs backwards, so the page goes before the
    // engine and the engine before the fakes it uses.
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    std::unique_ptr<Engine> engine = [this] {
        EngineConfig config;
        // Each service has a host of its own, so a recorded URL alone tells which service was
        // asked; exchangeCalls depends on that.
        config.endpoints.clob = "https://clob.test";
        config.endpoints.gamma = "https://gamma.test";
        config.endpoints.dataApi = "https://data.test";
        config.endpoints.velkor = "https://velkor.test/api";
        QString error;
        return Engine::create(Runtime{vt, vt, http, ws}, config, &error);
    }();
    // Holding is switched on inside this initializer, before the page exists and can send a
    // command. The session name "main" is also the one looked up when a test reaches into
    // WalletSetup directly.
    std::unique_ptr<FakePage> main = [this] {
        http.holdUnscripted(true); // the server assignment that follows a new funder is not this test's
        return std::make_unique<FakePage>(engine->bridge(), "main", "/settings");
    }();

    // Requests to the exchange's catalogue and data APIs (the discovery's).
    std::size_t exchangeCalls() const
    {
        // rfind with position 0 can match only at the start, so this is a prefix test. Requests to
        // the clob and velkor hosts are not counted.
        return static_cast<std::size_t>(std::count_if(http.calls().begin(), http.calls().end(), [](const auto& c) {
            return c.request.url.rfind("https://gamma.test", 0) == 0 || c.request.url.rfind("https://data.test", 0) == 0;
        }));
    }

    bj::object reply(int id)
    {
        // The due work has to run before the reply is looked up, since a command that waits on
        // scripted HTTP is answered only there.
        vt.runDue();
        const auto* r = main->reply(id);
        return r ? *r : bj::object{{"none", true}};
    }
    // Gives the value of a success or the error object of a refusal, without saying which, so
    // tests tell them apart by shape: "funder" for a wallet found, "key" for an error, null for a
    // command with no result. A command without an answer has neither member, and at("error")
    // throws, which fails the test.
    bj::value call(const std::string& command, bj::object args = {})
    {
        auto r = reply(main->call(command, std::move(args)));
        return r.contains("value") ? r.at("value") : r.at("error");
    }
    // With creds false the engine is left holding a key but no credentials, the state in which
    // setup_account must ask for them to be derived first.
    void arm(bool creds = true)
    {
        call("arm_signing_key", {{"key", kKey}, {"remember", false}});
        if (creds)
            call("arm_l2_creds", {{"creds", kCreds}, {"remember", false}});
    }
    void profile(HttpResponse answer)
    {
        http.script("GET", "https://gamma.test/public-profile?address=" + kKeyAddress.checksummed(), std::move(answer));
    }
    // One activity answer per candidate: a row for the active kinds, `failing` answers 500.
    void activity(std::vector<WalletKind> active, std::optional<WalletKind> failing = std::nullopt)
    {
        // Every candidate gets a script, active or not, so scriptedLeft() reaching 0 later proves
        // that all of them were probed.
        for (const auto& c : crypto::walletCandidates(kKeyAddress)) {
            const bool on = std::find(active.begin(), active.end(), c.kind) != active.end();
            // A failing kind answers 500 even if it is also listed as active. The URL must match
            // the engine's query exactly, including the checksummed address and the one-row limit.
            http.script("GET", "https://data.test/v2/activity?user=" + c.address.checksummed() + "&start=1&limit=1",
                        failing == c.kind ? jsonResponse(500, "{}")
                                          : jsonResponse(200, on ? R"({"data":[{"type":"TRADE"}]})" : R"({"data":[]})"));
        }
    }
    bj::value creds() { return call("l2_creds_view"); }
};

} // namespace

TEST_F(WalletSetupTest, AMalformedKeyIsRefusedWithItsTextAndNothingIsArmed)
{
    struct Case {
        std::string key;
        const char* errorKey;
    };
    const std::string malformed = "Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)";
    // Blanks alone count as an empty key, with an error of their own. The others miss the format
    // by one digit too few, one too many, a non-hex digit or a wrong prefix; 64 zeros have the
    // right format but are still refused.
    for (const auto& c : {Case{"", "assinatura.chaveVazia"}, Case{"   ", "assinatura.chaveVazia"},
                          Case{"0x" + std::string(63, '1'), "assinatura.chaveInvalida"},
                          Case{"0x" + std::string(65, '1'), "assinatura.chaveInvalida"},
                          Case{"0x" + std::string(63, '1') + "g", "assinatura.chaveInvalida"},
                          Case{"0x" + std::string(64, '0'), "assinatura.chaveInvalida"}, // not a secret key
                          Case{"0y" + std::string(64, '1'), "assinatura.chaveInvalida"}}) {
        const auto error = call("arm_signing_key", {{"key", c.key}, {"remember", true}});
        ASSERT_TRUE(error.is_object()) << c.key;
        EXPECT_EQ(str(error.at("key")), c.errorKey) << c.key;
        // The std::string makes this a comparison of text; two const char* would be compared by
        // address.
        EXPECT_EQ(str(error.at("text")), c.errorKey == std::string("assinatura.chaveVazia") ? "Chave vazia" : malformed);
        // This proves something only because no valid key has been armed yet in this engine, so
        // the accepted forms have to come after the loop.
        EXPECT_EQ(call("has_signing_key"), false) << c.key;
    }
    // Without "0x", upper case and blanks around: armed as "0x" and 64 lower-case digits.
    EXPECT_EQ(call("arm_signing_key", {{"key", "  " + std::string(63, '0') + "1\n"}, {"remember", false}}), nullptr);
    EXPECT_EQ(engine->vault().getSigningKey()->view(), kKey);
    EXPECT_EQ(call("arm_signing_key", {{"key", "0X" + std::string(62, '0') + "AB"}, {"remember", false}}), nullptr);
    EXPECT_EQ(engine->vault().getSigningKey()->view(), "0x" + std::string(62, '0') + "ab");
}

// One row of the discovery table. An empty `found` also means signature type 0 and nothing stored,
// so the expected funder, type and both flags all follow from it.
struct DiscoveryCase {
    const char* name;
    std::optional<HttpResponse> profile;      // nothing: the profile is not asked (a typed address)
    std::vector<WalletKind> active;           // activity, when probed
    bool probed;
    std::optional<WalletKind> failing;
    std::optional<WalletKind> found;          // nothing: the key's own address, undetected
    const char* source;
};

// A profile wallet is taken only if it belongs to the key. Otherwise exactly one active candidate
// is needed: with only the Safe active the Safe is found, while with none, or with both proxy and
// own address active, the choice is open and the key's own address is returned as a fallback.
TEST_F(WalletSetupTest, DiscoveryFindsEachKindOfWalletOrFallsBack)
{
    const auto proxyProfile = jsonResponse(200, R"({"proxyWallet":")" + addressOf(WalletKind::PolyProxy) + R"("})");
    const auto none = jsonResponse(404, R"({"error":"profile not found"})");
    const std::vector<DiscoveryCase> cases = {
        {"profile names the proxy, others active", proxyProfile, {WalletKind::Eoa, WalletKind::GnosisSafe}, false,
         std::nullopt, WalletKind::PolyProxy, "perfil"},
        {"profile names the key itself", jsonResponse(200, R"({"proxyWallet":")" + kKeyAddress.lower() + R"("})"), {}, false,
         std::nullopt, WalletKind::Eoa, "perfil"},
        {"only the key's own address active", none, {WalletKind::Eoa}, true, std::nullopt, WalletKind::Eoa, "sondagem"},
        {"only the proxy active", none, {WalletKind::PolyProxy}, true, std::nullopt, WalletKind::PolyProxy, "sondagem"},
        {"only the Safe active", none, {WalletKind::GnosisSafe}, true, std::nullopt, WalletKind::GnosisSafe, "sondagem"},
        {"only the deposit wallet (UUPS) active", none, {WalletKind::DepositUups}, true, std::nullopt,
         WalletKind::DepositUups, "sondagem"},
        {"only the deposit wallet (beacon) active", none, {WalletKind::DepositBeacon}, true, std::nullopt,
         WalletKind::DepositBeacon, "sondagem"},
        {"none active", none, {}, true, std::nullopt, std::nullopt, "fallback"},
        {"proxy and own address active", none, {WalletKind::PolyProxy, WalletKind::Eoa}, true, std::nullopt, std::nullopt,
         "fallback"},
        {"a failed probe counts as inactive", none, {WalletKind::GnosisSafe}, true, WalletKind::Eoa, WalletKind::GnosisSafe,
         "sondagem"},
        {"profile of another key's wallet", jsonResponse(200, R"({"proxyWallet":")" + kStranger + R"("})"),
         {WalletKind::PolyProxy}, true, std::nullopt, WalletKind::PolyProxy, "sondagem"},
        {"profile answer is a list", jsonResponse(200, "[1,2]"), {WalletKind::Eoa}, true, std::nullopt, WalletKind::Eoa,
         "sondagem"},
        {"profile wallet is a number", jsonResponse(200, R"({"proxyWallet":7})"), {}, true, std::nullopt, std::nullopt,
         "fallback"},
        {"profile wallet is not an address", jsonResponse(200, R"({"proxyWallet":"0xnope"})"), {}, true, std::nullopt,
         std::nullopt, "fallback"},
        {"profile answer is not JSON", jsonResponse(200, "<html>"), {}, true, std::nullopt, std::nullopt, "fallback"},
        {"profile request fails", HttpResponse{}, {WalletKind::DepositBeacon}, true, std::nullopt, WalletKind::DepositBeacon,
         "sondagem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one engine. The "none active" row follows rows that stored a funder, so
        // clearing and arming again must drop the old one or the check for a missing funder would
        // fail.
        call("clear_signing_key");
        arm();
        // Dereferenced unchecked, so every row of this table has to carry a profile answer.
        profile(*c.profile);
        // For rows settled by the profile the probes stay unscripted, and their `active` list is
        // only there to show that it has no influence.
        if (c.probed)
            activity(c.active, c.failing);
        const auto r = call("setup_account");
        // Zero left means the profile was asked and, for probed rows, each candidate too:
        // discovery does not stop at the first active one.
        EXPECT_EQ(http.scriptedLeft(), 0u);
        ASSERT_TRUE(r.is_object() && r.as_object().contains("funder")) << json::write(r);
        const std::string funder = c.found ? addressOf(*c.found) : kKeyAddress.checksummed();
        const int type = c.found ? crypto::walletSignatureType(*c.found) : 0;
        EXPECT_EQ(str(r.at("funder")), funder);
        EXPECT_EQ(r.at("signatureType"), type);
        EXPECT_EQ(str(r.at("source")), c.source);
        EXPECT_EQ(r.at("detected"), c.found.has_value());
        EXPECT_EQ(r.at("persisted"), c.found.has_value());
        // The candidates are listed in full even when the profile settled the matter and no probe
        // was sent.
        ASSERT_EQ(r.at("candidates").as_array().size(), 5u);
        for (const auto& row : r.at("candidates").as_array()) {
            // Only the candidate whose probe failed carries "erro". In that row the own address
            // answers 500 and the Safe is active, so the Safe is still found.
            const bool failed = c.failing && str(row.at("endereco")) == addressOf(*c.failing);
            EXPECT_EQ(row.as_object().contains("erro"), failed);
            if (failed) {
                EXPECT_EQ(str(row.at("erro")), "data-api 500");
            }
        }
        // Only a detected wallet is stored with the credentials.
        const auto view = creds();
        if (c.found) {
            EXPECT_EQ(str(view.at("funder")), funder);
            EXPECT_EQ(view.at("signatureType"), type);
        } else {
            EXPECT_FALSE(view.as_object().contains("funder"));
        }
    }
}

TEST_F(WalletSetupTest, ATypedAddressMustBeOneOfTheKeysWallets)
{
    arm();
    // Every kind typed (any letter case, blanks around) is stored with its signature type, nothing asked.
    for (const auto& c : crypto::walletCandidates(kKeyAddress)) {
        // Lower case carries no checksum and is accepted; the stored funder below is the
        // checksummed form again.
        const auto r = call("setup_account", {{"address", "  " + c.address.lower() + " "}});
        ASSERT_TRUE(r.is_object() && r.as_object().contains("funder")) << json::write(r);
        EXPECT_EQ(str(r.at("source")), "informado");
        // A typed wallet is persisted although not detected, unlike discovery, where the two flags
        // agree.
        EXPECT_EQ(r.at("detected"), false);
        EXPECT_EQ(r.at("persisted"), true);
        EXPECT_EQ(str(creds().at("funder")), c.address.checksummed());
        EXPECT_EQ(creds().at("signatureType"), crypto::walletSignatureType(c.kind));
    }
    // The typed address is compared with candidates computed from the key, which needs no request.
    EXPECT_EQ(exchangeCalls(), 0u);
    // Holds the last candidate stored by the loop above; each refusal below must leave it exactly
    // as it is.
    const auto stored = json::write(creds());
    // The last entry is the key's own address with its final "df" in upper case: mixed case is
    // checked as a checksum, so it is refused like a stranger's.
    for (const std::string& typed : {kStranger, std::string("0x1234"), std::string("not an address"),
                                    std::string("0x7E5F4552091A69125d5DfCb7b8C2659029395BDF")}) { // a bad checksum
        const auto e = call("setup_account", {{"address", typed}});
        ASSERT_TRUE(e.is_object() && e.as_object().contains("key")) << typed;
        EXPECT_EQ(str(e.at("key")), "assinatura.carteiraNaoEDaChave");
        EXPECT_EQ(e.at("args"), bj::value(bj::array{bj::value(typed)}));
        EXPECT_EQ(str(e.at("text")),
                  "O endereço " + typed + " não é uma carteira desta chave. Confira o endereço da sua conta na Polymarket.");
        EXPECT_EQ(json::write(creds()), stored);
    }
    // The discovery's own words for it.
    auto* setup = engine->bridge().session("main")->part<WalletSetup>();
    ASSERT_TRUE(setup);
    std::optional<AccountResult<WalletFound>> got;
    // The callback has to run before discoverWallet returns: nothing runs the due work here, and
    // `got` is checked at once.
    setup->discoverWallet(kKeyAddress, kStranger, [&](AccountResult<WalletFound> r) { got = std::move(r); });
    ASSERT_TRUE(got && !got->ok());
    // This wording differs from the page's error above, so the command puts its own text in place
    // of the discovery's.
    EXPECT_EQ(got->error->text, "A carteira " + kStranger + " não pertence a esta chave (" + kKeyAddress.checksummed() + ")");
}

TEST_F(WalletSetupTest, SetupNeedsAnArmedKeyAndStoredCredentials)
{
    // The key is checked before the credentials: with both missing, the error is the one about
    // arming.
    auto e = call("setup_account");
    EXPECT_EQ(str(e.at("key")), "assinatura.armeAntesDaConta");
    arm(false);
    // The address typed is a valid wallet of this key, so only the missing credentials can cause
    // the refusal.
    e = call("setup_account", {{"address", addressOf(WalletKind::GnosisSafe)}});
    EXPECT_EQ(str(e.at("key")), "assinatura.derivePrimeiro");
    EXPECT_EQ(exchangeCalls(), 0u);
}

TEST_F(WalletSetupTest, TheNicknameIsSignedByTheKeyForTheFunder)
{
    arm();
    // Credentials alone are not enough: the nickname is bound to a funder, and none is stored yet.
    EXPECT_EQ(str(call("register_nickname", {{"nickname", "Zé"}}).at("key")), "assinatura.configureAntesDoNickname");
    // Typing the address stores the funder without any exchange answers to script.
    call("setup_account", {{"address", addressOf(WalletKind::PolyProxy)}});
    const std::string funder = addressOf(WalletKind::PolyProxy);

    struct Case {
        std::string typed;
        bj::value sent; // the nickname as posted
    };
    const std::string long40(40, 'n');
    // Blanks around are trimmed, 40 characters are cut to 32, and an empty nickname is posted as
    // null.
    for (const auto& c : {Case{"  Zé Trader  ", "Zé Trader"}, Case{long40, bj::value(std::string(32, 'n'))},
                          Case{"", nullptr}}) {
        http.script("POST", "https://velkor.test/api/nickname", jsonResponse(200, R"({"ok":true})"));
        EXPECT_EQ(call("register_nickname", {{"nickname", c.typed}}), nullptr);
        // Searches from the newest request back, because earlier rounds of the loop posted to the
        // same URL.
        const auto& request = std::find_if(http.calls().rbegin(), http.calls().rend(), [](const auto& call) {
                                  return call.request.url == "https://velkor.test/api/nickname";
                              })->request;
        const auto body = *json::parse(request.body);
        EXPECT_EQ(str(body.at("address")), funder);
        EXPECT_EQ(body.at("nickname"), c.sent);
        // The signed text has the address in lower case while the body carries it checksummed, and
        // a null nickname is signed as empty text after "nickname: ". A change to any of this on
        // one side makes the recovered address differ.
        const std::string message = "Velkor bind\nwallet: " + crypto::Address::parse(funder)->lower()
            + "\nnickname: " + (c.sent.is_string() ? std::string(c.sent.get_string()) : std::string());
        const auto bytes = *crypto::fromHex(body.at("signature").as_string());
        ASSERT_EQ(bytes.size(), 65u);
        crypto::Signature sig;
        std::copy(bytes.begin(), bytes.end(), sig.begin());
        // Recovery gives the key's own address, not the funder: the proxy wallet is named in the
        // message, but the key signs for it.
        EXPECT_EQ(crypto::recoverAddress(crypto::personalMessageDigest(message), sig), kKeyAddress);
    }
    const auto calls = http.calls().size();
    // A line break would add a second "wallet:" line to the signed message, so such a nickname is
    // refused before signing is of any use.
    const auto bad = call("register_nickname", {{"nickname", "a\nwallet: 0x1"}});
    EXPECT_EQ(str(bad.at("key")), "assinatura.nicknameInvalido");
    EXPECT_EQ(http.calls().size(), calls); // nothing sent
    // The server's "detail" reaches the page unchanged as the error text.
    http.script("POST", "https://velkor.test/api/nickname", jsonResponse(409, R"({"detail":"nickname em uso"})"));
    EXPECT_EQ(str(call("register_nickname", {{"nickname", "Zé"}}).at("text")), "nickname em uso");
}

TEST_F(WalletSetupTest, NoPageEverSeesTheKey)
{
    arm();
    profile(jsonResponse(404, "{}"));
    activity({WalletKind::Eoa});
    call("setup_account");
    // Everything the page received is joined, covering the replies to arming as well as the result
    // of a full discovery.
    std::string all;
    for (const auto& m : main->received())
        all += json::write(m);
    // Searched without "0x", so the key is found with or without its prefix.
    EXPECT_EQ(all.find(std::string(63, '0') + "1"), std::string::npos);
    EXPECT_EQ(all.find("c2VjcmV0"), std::string::npos);
}

TEST_F(WalletSetupTest, TheMarketsPageFindsTheWalletTheCredentialsDoNotName)
{
    arm();
    // Only the profile is scripted, since it names a wallet of the key and no probes should
    // follow.
    profile(jsonResponse(200, R"({"proxyWallet":")" + addressOf(WalletKind::GnosisSafe) + R"("})"));
    EXPECT_TRUE(call("conta_navegador_abrir").is_object());
    // The wallet search may outlast the command's reply, so the due work runs once more before its
    // effects are checked.
    vt.runDue();
    EXPECT_EQ(http.scriptedLeft(), 0u);
    EXPECT_EQ(str(creds().at("funder")), addressOf(WalletKind::GnosisSafe));
    // Written as a number, not through walletSignatureType, so the Safe's type is pinned
    // independently of that function.
    EXPECT_EQ(creds().at("signatureType"), 2);
}
