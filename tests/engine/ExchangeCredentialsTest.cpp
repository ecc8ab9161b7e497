/*
 * Tests the path from an armed signing key to stored exchange credentials, and two lookups on the
 * velkor server: the data source setting and nicknames. Derivation reads the exchange's time,
 * signs a request to create a key and, when that gives nothing usable, reads the time again and
 * asks to derive one; the result goes to the vault. World wires these parts over a fake HTTP
 * layer, and its derive() runs virtual time until the due work is done. The server tests build
 * their own objects over an in-memory store.
 */
#include "crypto/Signer.h"
#include "diag/DiagLog.h"
#include "exchange/AccountVault.h"
#include "exchange/ApiCredentials.h"
#include "exchange/AuthHeaders.h"
#include "exchange/DataSource.h"
#include "exchange/ExchangeClient.h"
#include "exchange/Nickname.h"
#include "exchange/VelkorServer.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "support/FakeHttp.h"

#include <gtest/gtest.h>

using namespace velkor;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;

namespace {

// The address that belongs to the private key of value 1, which RecordingVault::arm() installs.
// Header and signature checks compare against it.
const char* kKeyOneAddress = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
// The answer's apiKey becomes key in the credentials and in their stored JSON.
const char* kGoodAnswer = R"({"apiKey":"k-1","secret":"c2VjcmV0","passphrase":"p-1"})";

// A memory vault that remembers how it was asked to store, and may refuse to persist.
class RecordingVault final : public AccountVault {
public:
    const SecretBuffer* signingKey() const override { return m_inner.signingKey(); }
    std::optional<L2Credentials> l2Credentials() const override { return m_inner.l2Credentials(); }
    std::uint64_t revision() const override { return m_inner.revision(); }
    std::string storeL2Credentials(const L2Credentials& c, bool remember) override
    {
        ++stores;
        lastRemember = remember;
        // The inner vault keeps the credentials before the refusal is returned. A refusal
        // therefore models a vault that couldn't persist but still answers l2Credentials() for
        // this session.
        m_inner.storeL2Credentials(c, remember);
        return refusal;
    }
    bool hasPersistedSigningKey() const override { return persistedKey; }
    void arm()
    {
        // 63 zeros and a 1 make the 64 hex digits of a 32-byte key. takeText() empties the string
        // it is given, so it needs a writable local variable.
        std::string key = "0x" + std::string(63, '0') + "1";
        m_inner.armSigningKey(SecretBuffer::takeText(key));
    }

    int stores = 0;
    // Stays empty until the first store, so "never asked" differs from "asked not to remember".
    std::optional<bool> lastRemember;
    // Empty means the store succeeded; other text is the reason handed back to the caller.
    std::string refusal;
    bool persistedKey = false;

private:
    MemoryVault m_inner;
};

// With neither status nor text set, the exchange client has to supply its own fallback sentence
// for a network failure.
HttpResponse networkFailure()
{
    HttpResponse r;
    return r;
}

// Members are built in the order they are declared: http needs vt, client needs http, and creds
// needs client, vault and diag. Moving creds up would pass it objects that don't exist yet.
struct World {
    World() { vault.arm(); }
    // An empty return means the callback never ran, which is different from a result that holds an
    // error.
    std::optional<AccountResult<L2Credentials>> derive(bool remember = true)
    {
        std::optional<AccountResult<L2Credentials>> got;
        creds.deriveL2Credentials(remember, [&](AccountResult<L2Credentials> r) { got = std::move(r); });
        vt.runDue();
        return got;
    }
    VirtualTime vt;
    FakeHttp http{vt};
    ExchangeClient client{http, "https://clob", "https://data"};
    RecordingVault vault;
    DiagLog diag{vt};
    ApiCredentials creds{client, vault, diag};
};

// Matches the name exactly, including case. A missing header and an empty one both give an empty
// string.
std::string header(const HttpRequest& r, std::string_view name)
{
    for (const auto& h : r.headers)
        if (h.name == name)
            return h.value;
    return {};
}

} // namespace

struct DeriveCase {
    const char* name;
    std::vector<std::pair<const char*, HttpResponse>> script; // method + path, in order
    bool ok;
    std::string text; // the error text, when not ok
};
void PrintTo(const DeriveCase& c, std::ostream* os) { *os << c.name; }

class ExchangeCredentialsDerive : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(ExchangeCredentialsDerive, CreatesElseDerivesAndKeepsWhatFailed)
{
    const auto& c = GetParam();
    World w;
    for (const auto& [call, response] : c.script) {
        const std::string text = call;
        const auto space = text.find(' ');
        w.http.script(text.substr(0, space), "https://clob" + text.substr(space + 1), response);
    }
    const auto got = w.derive();
    ASSERT_TRUE(got);
    // Together the two counts show that the scripted answers were all used and that no further
    // request went out.
    EXPECT_EQ(w.http.scriptedLeft(), 0u);
    EXPECT_EQ(w.http.calls().size(), c.script.size());
    if (!c.ok) {
        ASSERT_FALSE(got->ok());
        EXPECT_EQ(got->error->key, "assinatura.semCredenciais");
        EXPECT_EQ(got->error->text, c.text);
        // A failed derivation must not write to the vault, where it could replace credentials that
        // still work.
        EXPECT_EQ(w.vault.stores, 0);
        return;
    }
    ASSERT_TRUE(got->ok());
    EXPECT_EQ(got->value->key, "k-1");
    EXPECT_EQ(got->value->secret.view(), "c2VjcmV0");
    const auto stored = w.vault.l2Credentials();
    ASSERT_TRUE(stored);
    // funder and signatureType don't appear until mergeL2Credentials() sets them.
    EXPECT_EQ(stored->toJson(), R"({"key":"k-1","secret":"c2VjcmV0","passphrase":"p-1"})");
    EXPECT_EQ(w.vault.lastRemember, true);
}

// Each attempt begins with its own GET /time, so the second signature doesn't reuse the first
// timestamp; if that call fails, the attempt ends without a signed request. Failure texts are cut
// to 120 characters (130 x become 120), prefixed with "direta: " and joined by " | ". A 200 answer
// that lacks the key, secret or passphrase also counts as no credentials but adds no text, so when
// both attempts end that way the message has no parentheses.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeCredentialsDerive,
    ::testing::Values(
        DeriveCase{"CreateAnswers", {{"GET /time", jsonResponse(200, "1767225600")}, {"POST /auth/api-key", jsonResponse(200, kGoodAnswer)}}, true, ""},
        DeriveCase{"CreateRefusedThenDerive",
                   {{"GET /time", jsonResponse(200, "1767225600")},
                    {"POST /auth/api-key", jsonResponse(400, R"({"error":"Could not create api key"})")},
                    {"GET /time", jsonResponse(200, "1767225601")},
                    {"GET /auth/derive-api-key", jsonResponse(200, kGoodAnswer)}},
                   true, ""},
        DeriveCase{"CreateWithoutKeyThenDerive",
                   {{"GET /time", jsonResponse(200, "1767225600")},
                    {"POST /auth/api-key", jsonResponse(200, R"({"apiKey":"","secret":"s","passphrase":"p"})")},
                    {"GET /time", jsonResponse(200, "1767225601")},
                    {"GET /auth/derive-api-key", jsonResponse(200, kGoodAnswer)}},
                   true, ""},
        DeriveCase{"BothFailWithKeptTexts",
                   {{"GET /time", jsonResponse(200, "1767225600")},
                    {"POST /auth/api-key", jsonResponse(400, R"({"errorMsg":")" + std::string(130, 'x') + "\"}")},
                    {"GET /time", networkFailure()}},
                   false,
                   "Derivação da L2 não retornou credenciais (direta: " + std::string(120, 'x')
                       + " | direta: Falha de rede no modo direto (VPN?))"},
        DeriveCase{"AnswerWithoutSecretIsNoCredentials",
                   {{"GET /time", jsonResponse(200, "1767225600")},
                    {"POST /auth/api-key", jsonResponse(200, R"({"apiKey":"k"})")},
                    {"GET /time", jsonResponse(200, "1767225601")},
                    {"GET /auth/derive-api-key", jsonResponse(200, R"({"apiKey":"k","passphrase":"p"})")}},
                   false, "Derivação da L2 não retornou credenciais"},
        DeriveCase{"UnusableTimeIsAFailedStep",
                   {{"GET /time", jsonResponse(200, R"({"t":1})")}, {"GET /time", jsonResponse(500, "")}},
                   false,
                   "Derivação da L2 não retornou credenciais (direta: /time não devolveu um número | direta: "
                   "Internal Server Error)"}),
    [](const ::testing::TestParamInfo<DeriveCase>& p) { return std::string(p.param.name); });

TEST(ExchangeCredentials, L1HeadersCarryTheExchangeTimeAndRecoverToTheKey)
{
    World w;
    w.http.script("GET", "https://clob/time", jsonResponse(200, "1767225600"));
    w.http.script("POST", "https://clob/auth/api-key", jsonResponse(200, kGoodAnswer));
    ASSERT_TRUE(w.derive(false)->ok());
    // Call 0 was GET /time, so the signed request is call 1.
    const auto& post = w.http.calls()[1].request;
    EXPECT_TRUE(post.body.empty());
    EXPECT_EQ(header(post, "POLY_ADDRESS"), kKeyOneAddress);
    EXPECT_EQ(header(post, "POLY_TIMESTAMP"), "1767225600");
    EXPECT_EQ(header(post, "POLY_NONCE"), "0");
    const auto sig = crypto::fromHex(header(post, "POLY_SIGNATURE"));
    // The size is checked first because std::copy below writes as many bytes as it is given into a
    // fixed-size array.
    ASSERT_TRUE(sig && sig->size() == 65);
    crypto::Signature bytes;
    std::copy(sig->begin(), sig->end(), bytes.begin());
    // The digest is rebuilt from the address, the exchange's time and the default nonce.
    // Recovering the key's address from it shows that the signature covers the values the headers
    // announce.
    const auto digest = clobAuthDigest(*crypto::Address::parse(kKeyOneAddress), 1767225600, crypto::Uint256(), 137);
    EXPECT_EQ(crypto::recoverAddress(digest, bytes)->checksummed(), kKeyOneAddress);
    EXPECT_EQ(w.vault.lastRemember, false);
}

TEST(ExchangeCredentials, WithoutAnArmedKeyNothingIsAsked)
{
    // World arms its vault on construction, so the parts are wired by hand here to leave the key
    // out.
    VirtualTime vt;
    FakeHttp http(vt);
    ExchangeClient client(http, "https://clob", "https://data");
    RecordingVault vault;
    DiagLog diag(vt);
    ApiCredentials creds(client, vault, diag);
    std::optional<AccountResult<L2Credentials>> got;
    creds.deriveL2Credentials(true, [&](AccountResult<L2Credentials> r) { got = std::move(r); });
    // There is no runDue() before this check: the refusal is delivered inside the call itself.
    ASSERT_TRUE(got && !got->ok());
    EXPECT_EQ(got->error->key, "assinatura.armePrimeiro");
    EXPECT_EQ(got->error->text, "Arme a private key antes de derivar a L2");
    EXPECT_TRUE(http.calls().empty());
}

TEST(ExchangeCredentials, AVaultRefusalIsLoggedAndTheSessionCopyHolds)
{
    World w;
    // The 20 characters of the prefix and 300 z make 320, enough for the cut to 200 in the logged
    // motivo to show.
    w.vault.refusal = "o chaveiro recusou: " + std::string(300, 'z');
    w.http.script("GET", "https://clob/time", jsonResponse(200, "1767225600"));
    w.http.script("POST", "https://clob/auth/api-key", jsonResponse(200, kGoodAnswer));
    // Failing to persist doesn't fail the derivation, since the credentials are still usable in
    // this session.
    ASSERT_TRUE(w.derive()->ok());
    ASSERT_EQ(w.diag.events().size(), 1u);
    const auto& e = w.diag.events().front();
    EXPECT_EQ(e.tag, "cofre.recusou");
    EXPECT_EQ(json::stringOf(*e.data, "o"), "l2");
    EXPECT_EQ(json::stringOf(*e.data, "motivo")->size(), 200u);
    EXPECT_TRUE(w.vault.l2Credentials());
}

TEST(ExchangeCredentials, MergeOverlaysTheAccountAndRemembersLikeTheKey)
{
    World w;
    // With nothing stored there is no base to overlay, so the merge returns an error and must not
    // store a partial set.
    EXPECT_EQ(w.creds.mergeL2Credentials(crypto::Address::parse(kKeyOneAddress), 1)->key, "assinatura.derivePrimeiro");
    EXPECT_EQ(w.vault.stores, 0);

    L2Credentials base;
    base.key = "k";
    base.secret = SecretBuffer("s", 1);
    base.passphrase = SecretBuffer("p", 1);
    // Stored with remember off, while the signing key is then marked as persisted. The merge has
    // to take its remember flag from the key, not from this earlier store.
    w.creds.storeL2Credentials(base, false);
    w.vault.persistedKey = true;
    EXPECT_FALSE(w.creds.mergeL2Credentials(crypto::Address::parse(kKeyOneAddress), std::nullopt));
    EXPECT_EQ(w.vault.lastRemember, true);
    // An empty argument leaves its field alone: the funder set by the previous merge survives
    // while signatureType becomes 3.
    EXPECT_FALSE(w.creds.mergeL2Credentials(std::nullopt, 3));
    EXPECT_EQ(w.creds.readL2Credentials()->toJson(),
              std::string(R"({"key":"k","secret":"s","passphrase":"p","funder":")") + kKeyOneAddress + R"(","signatureType":3})");

    const int stores = w.vault.stores;
    // Signature type 7 is refused before anything is written, as the unchanged store count shows.
    EXPECT_TRUE(w.creds.mergeL2Credentials(std::nullopt, 7));
    EXPECT_EQ(w.vault.stores, stores);
}

// ---- data source and nickname ---------------------------------------------------------------------

TEST(ExchangeDataSource, OnlyServidorMeansIndirect)
{
    EXPECT_EQ(DataSourceSetting::parse(std::nullopt), DataSource::Direct);
    // The comparison is exact, so other case, a trailing space or JSON quotes all fall back to
    // Direct.
    for (const char* stored : {"direto", "auto", "", "SERVIDOR", "servidor ", "\"servidor\""})
        EXPECT_EQ(DataSourceSetting::parse(std::string_view(stored)), DataSource::Direct) << stored;
    EXPECT_EQ(DataSourceSetting::parse(std::string_view("servidor")), DataSource::Indirect);
}

TEST(ExchangeDataSource, RefreshStoresOnlyTheTwoKnownValuesEveryFiveMinutes)
{
    VirtualTime vt;
    FakeHttp http(vt);
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    LocalStorage storage(*store, vt);
    const VelkorServer server(http, vt, *store, "https://velkor/api");
    DataSourceSetting setting(server, storage, vt);
    const std::string url = "https://velkor/api/servidor/dados";
    // The answers are used in this order: a known value, an unknown one, a failed status whose
    // body would otherwise be valid, a body that isn't JSON, and a known value again. The middle
    // three must leave Indirect in place.
    http.script("GET", url, jsonResponse(200, R"({"dados":"servidor"})"));
    http.script("GET", url, jsonResponse(200, R"({"dados":"auto"})"));
    http.script("GET", url, jsonResponse(500, R"({"dados":"direto"})"));
    http.script("GET", url, jsonResponse(200, R"(direto)"));
    http.script("GET", url, jsonResponse(200, R"({"dados":"direto"})"));
    // The first request goes out at once, without waiting for a period to pass.
    setting.startRefreshing();
    vt.runDue();
    EXPECT_EQ(setting.dataSource(), DataSource::Indirect);
    for (int i = 0; i < 3; ++i) {
        vt.advance(DataSourceSetting::kRefreshPeriodMs);
        EXPECT_EQ(setting.dataSource(), DataSource::Indirect) << i;
    }
    // Stopping 1 ms short of the period shows that the fifth request isn't early; the next
    // millisecond triggers it.
    vt.advance(DataSourceSetting::kRefreshPeriodMs - 1);
    EXPECT_EQ(http.calls().size(), 4u);
    vt.advance(1);
    EXPECT_EQ(setting.dataSource(), DataSource::Direct);
    EXPECT_EQ(store->get("velkor_dados"), "direto");
    EXPECT_EQ(header(http.calls()[0].request, "Content-Type"), "application/json");
    setting.stopRefreshing();
    // Ten more periods would add ten requests if the timer were still running.
    vt.advance(10 * DataSourceSetting::kRefreshPeriodMs);
    EXPECT_EQ(http.calls().size(), 5u);
}

TEST(ExchangeNickname, AnswerOrNothing)
{
    VirtualTime vt;
    FakeHttp http(vt);
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    const VelkorServer server(http, vt, *store, "https://velkor/api");
    const std::string address = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";
    struct Case {
        HttpResponse response;
        std::optional<std::string> nickname;
    };
    // A nickname counts when the answer succeeds and holds text that isn't empty. A 404, an empty
    // string, a number and a network failure all give no nickname rather than an error.
    for (const auto& c : {Case{jsonResponse(200, R"({"nickname":"Zé"})"), "Zé"}, Case{jsonResponse(404, R"({"detail":"x"})"), std::nullopt},
                          Case{jsonResponse(200, R"({"nickname":""})"), std::nullopt},
                          Case{jsonResponse(200, R"({"nickname":7})"), std::nullopt}, Case{networkFailure(), std::nullopt}}) {
        http.script("GET", "https://velkor/api/nickname/" + address, c.response);
        // The outer optional tells whether the callback ran, the inner one whether a nickname was
        // found.
        std::optional<std::optional<std::string>> got;
        lookupNickname(server, address, [&](std::optional<std::string> n) { got = n; });
        vt.runDue();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.nickname);
    }
    const auto calls = http.calls().size();
    // The address becomes part of the request path, so a malformed one is answered with nothing,
    // at once and without a request. The cases are empty, too short, extra path text, and a last
    // digit g that isn't hex.
    for (const std::string& bad : std::vector<std::string>{"", "0x12", address + "/x", "0x7e5f4552091a69125d5dfcb7b8c2659029395bdg"}) {
        std::optional<std::optional<std::string>> got;
        lookupNickname(server, bad, [&](std::optional<std::string> n) { got = n; });
        ASSERT_TRUE(got && !*got) << bad;
    }
    EXPECT_EQ(http.calls().size(), calls);
}
