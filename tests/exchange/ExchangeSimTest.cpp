/*
 * Runs the exchange client, its credential, clock and account-reading code and the order signer
 * against a simulator over loopback HTTP. The fixture starts a new server for each test, takes the
 * endpoints from its manifest and builds the client and clock on a recording transport, so tests
 * can check both results and the requests that produced them. Helpers turn the callback calls into
 * blocking ones by waiting until the callback has filled a local. Private reads and orders need a
 * fixed order of calls: derive credentials into a vault, merge the account into them, then sync
 * the clock.
 */
#include "hub/HubLoopback.h"

#include "SimServer.h"
#include "diag/DiagLog.h"
#include "exchange/AccountReader.h"
#include "exchange/AccountVault.h"
#include "exchange/ApiCredentials.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/OpenOrdersShare.h"
#include "exchange/SigningSession.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::hubtest;

namespace {

constexpr const char* kKeyOne = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kKeyTwo = "0x0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The production HTTP client, with every exchange answer noted so a test can tell create from derive.
class RecordingHttp final : public Http {
public:
    // Only a reference is kept, so the inner client must outlive this one.
    explicit RecordingHttp(Http& inner) : m_inner(inner) {}
    struct Seen {
        std::string method;
        std::string url;
        int status = 0;
    };
    void send(HttpRequest request, Done done) override
    {
        // Method and URL are copied before the request is moved away. The callback also holds this
        // object by pointer, so the recorder has to exist until pending requests are answered.
        auto seen = std::make_shared<Seen>(Seen{request.method, request.url, 0});
        m_inner.send(std::move(request), [this, seen, done = std::move(done)](HttpResponse response) {
            seen->status = response.status;
            // The entry is added before the caller hears of the answer, so a test woken by the
            // callback already finds it in the log. Requests still waiting for an answer do not
            // appear.
            log.push_back(*seen);
            done(std::move(response));
        });
    }
    // Answers to requests whose URL ends with `suffix` (query included), in order.
    std::vector<Seen> to(const std::string& method, const std::string& suffix) const
    {
        std::vector<Seen> out;
        // The length check comes first because the subtraction is unsigned and would wrap for a
        // URL shorter than the suffix. "/auth/api-key" does not match a URL ending in
        // "/auth/derive-api-key", since the suffix includes the slash before "api-key"; this keeps
        // create and derive apart.
        for (const auto& s : log)
            if (s.method == method && s.url.size() >= suffix.size()
                && s.url.compare(s.url.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(s);
        return out;
    }
    // Public so that a test can clear it between phases and count only what follows.
    std::vector<Seen> log;

private:
    Http& m_inner;
};

// The vault returned holds a signing key but no exchange credentials; those must be derived or
// stored before a private call.
MemoryVault armedVault(const char* keyText)
{
    MemoryVault vault;
    std::string key = keyText;
    vault.armSigningKey(SecretBuffer::takeText(key));
    return vault;
}

// The exchange client of the engine on its Qt runtime, against the simulator over 127.0.0.1.
class ExchangeSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        // A constant seed keeps the simulator's random choices the same from run to run.
        config.seed = 21;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        server = std::make_unique<sim::SimServer>(config);
        // Zero counts as a failed start. A fatal failure here ends SetUp, and the test body is
        // then not run.
        ASSERT_NE(server->start(), 0);
        origin = server->origin().toStdString();
        // Endpoints come from the simulator's manifest, as the demo takes them.
        const auto manifest = json::parse(get(origin + "/manifest.json").body);
        ASSERT_TRUE(manifest);
        clobBase = json::stringOf(*manifest, "clob").value_or("");
        dataBase = json::stringOf(*manifest, "data-api").value_or("");
        adminBase = json::stringOf(*manifest, "admin").value_or("");
        // The client is built on the first base and the fault switches on the second, so neither
        // may be missing; an absent data-api entry merely leaves dataBase empty.
        ASSERT_FALSE(clobBase.empty());
        ASSERT_FALSE(adminBase.empty());
        // The client and the clock share the recorder, so clock requests can be counted as well as
        // private ones.
        client = std::make_unique<ExchangeClient>(http, clobBase, dataBase);
        clockSync = std::make_unique<ClockSync>(http, clobBase, live.qt.clock);
    }

    // Sends through the inner client, not the recorder, so manifest and admin requests never show
    // up in http.log. On a timeout the test is marked failed and an empty response is returned;
    // EXPECT is used because ASSERT needs a void function.
    HttpResponse call(HttpRequest request)
    {
        std::optional<HttpResponse> out;
        live.qt.http.send(std::move(request), [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out.value_or(HttpResponse{});
    }
    HttpResponse get(const std::string& url) { return call(HttpRequest{"GET", url, {}, {}, 0}); }
    HttpResponse admin(const std::string& path, const std::string& body)
    {
        return call(HttpRequest{"POST", adminBase + path, {{"Content-Type", "application/json"}}, body, 0});
    }

    // Uses a new ApiCredentials each time, so only the vault and the server carry state from one
    // call to the next. The wait keeps that local object alive until its callback has run.
    AccountResult<L2Credentials> derive(MemoryVault& vault)
    {
        ApiCredentials credentials(*client, vault, diag);
        std::optional<AccountResult<L2Credentials>> out;
        credentials.deriveL2Credentials(false, [&out](AccountResult<L2Credentials> r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        // A timeout becomes an ordinary failure, so callers can test ok() and print the error text
        // without a special case.
        return out ? std::move(*out) : AccountResult<L2Credentials>::failure({"timeout", "no answer", std::nullopt});
    }
    // Credentials derived and completed with the account: the key's own address, plain signatures.
    void deriveWithAccount(MemoryVault& vault)
    {
        const auto derived = derive(vault);
        ASSERT_TRUE(derived.ok()) << derived.error->text;
        ApiCredentials credentials(*client, vault, diag);
        // An empty optional means the merge succeeded. The address is computed from the vault's
        // own signing key, so account and key always match.
        ASSERT_EQ(credentials.mergeL2Credentials(crypto::Signer::fromKeyText(*vault.signingKey())->address(), kEoa),
                  std::nullopt);
    }

    // The clock is a parameter so that a test can read with an unsynced one. The result has two
    // layers: the call may succeed and still hold no balance, so tests check ok() first and then
    // has_value().
    AccountResult<std::optional<double>> balance(MemoryVault& vault, ClockSync& sync)
    {
        OpenOrdersShare share(live.qt.clock, live.qt.timers);
        AccountReader reader(*client, sync, vault, share, live.qt.clock, diag, 1);
        std::optional<AccountResult<std::optional<double>>> out;
        reader.readCollateralBalance([&out](auto r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out ? std::move(*out) : AccountResult<std::optional<double>>::failure({"timeout", "no answer", std::nullopt});
    }
    AccountResult<AccountReader::Orders> openOrders(MemoryVault& vault)
    {
        OpenOrdersShare share(live.qt.clock, live.qt.timers);
        AccountReader reader(*client, *clockSync, vault, share, live.qt.clock, diag, 1);
        std::optional<AccountResult<AccountReader::Orders>> out;
        reader.readAllOpenOrders([&out](auto r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out ? std::move(*out) : AccountResult<AccountReader::Orders>::failure({"timeout", "no answer", std::nullopt});
    }
    // The completion callback carries no result, so a test that depends on the offset has to look
    // at offsetSeconds() itself.
    void sync(ClockSync& clock)
    {
        bool done = false;
        clock.syncClock(diag.ref(), [&done] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    int tagged(std::string_view tag) const
    {
        int n = 0;
        for (const auto& e : diag.events())
            n += e.tag == tag ? 1 : 0;
        return n;
    }

    // Declaration order matters: http and diag refer to live, and the client and clock refer to
    // http. Members are destroyed in reverse, so the client and clock go before the server, and
    // the runtime goes last.
    LiveRuntime live;
    RecordingHttp http{live.qt.http};
    DiagLog diag{live.qt.clock};
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<ExchangeClient> client;
    std::unique_ptr<ClockSync> clockSync;
    std::string origin, clobBase, dataBase, adminBase;
};

} // namespace

TEST_F(ExchangeSimTest, TheFirstRunCreatesAndASecondRunForTheSameKeyDerivesTheSameCredentials)
{
    MemoryVault first = armedVault(kKeyOne);
    const auto created = derive(first);
    ASSERT_TRUE(created.ok()) << created.error->text;
    ASSERT_EQ(http.to("POST", "/auth/api-key").size(), 1u);
    EXPECT_EQ(http.to("POST", "/auth/api-key")[0].status, 200);
    EXPECT_TRUE(http.to("GET", "/auth/derive-api-key").empty()) << "a fresh key is created, not derived";
    EXPECT_FALSE(created.value->key.empty());
    EXPECT_FALSE(created.value->secret.empty());
    EXPECT_FALSE(created.value->passphrase.empty());
    ASSERT_TRUE(first.l2Credentials());
    EXPECT_EQ(first.l2Credentials()->key, created.value->key);

    // Another session with an empty vault and the same key: creating is refused, deriving finds them again.
    MemoryVault second = armedVault(kKeyOne);
    // Without this the first run's POST would still be counted below and the expected size of 1
    // would fail.
    http.log.clear();
    const auto derived = derive(second);
    ASSERT_TRUE(derived.ok()) << derived.error->text;
    ASSERT_EQ(http.to("POST", "/auth/api-key").size(), 1u);
    // Creation is tried first in this run too; its refusal is what leads to the derive request
    // checked next.
    EXPECT_NE(http.to("POST", "/auth/api-key")[0].status, 200);
    ASSERT_EQ(http.to("GET", "/auth/derive-api-key").size(), 1u);
    EXPECT_EQ(http.to("GET", "/auth/derive-api-key")[0].status, 200);
    EXPECT_EQ(derived.value->key, created.value->key);
    EXPECT_TRUE(derived.value->secret.equals(created.value->secret));
    EXPECT_EQ(derived.value->passphrase.view(), created.value->passphrase.view());
    ASSERT_TRUE(second.l2Credentials());
    EXPECT_TRUE(second.l2Credentials()->secret.equals(created.value->secret));

    // Another key gets credentials of its own.
    MemoryVault other = armedVault(kKeyTwo);
    const auto otherCreds = derive(other);
    ASSERT_TRUE(otherCreds.ok()) << otherCreds.error->text;
    EXPECT_NE(otherCreds.value->key, created.value->key);
}

TEST_F(ExchangeSimTest, DerivedCredentialsReadPrivatelyAndASecretOffByOneCharacterGets401)
{
    MemoryVault vault = armedVault(kKeyOne);
    // A fatal failure inside a helper returns only from that helper, so this macro is needed to
    // stop the test as well.
    ASSERT_NO_FATAL_FAILURE(deriveWithAccount(vault));
    sync(*clockSync);

    const auto funds = balance(vault, *clockSync);
    ASSERT_TRUE(funds.ok()) << funds.error->text;
    ASSERT_TRUE(funds.value->has_value());
    EXPECT_DOUBLE_EQ(**funds.value, 10000.0) << "a wallet seen for the first time holds $10,000";
    const auto orders = openOrders(vault);
    ASSERT_TRUE(orders.ok()) << orders.error->text;
    EXPECT_TRUE(orders.value->empty());
    // The match is on the end of the URL, so this counts a request that carries no query after the
    // path.
    ASSERT_EQ(http.to("GET", "/data/orders").size(), 1u);
    EXPECT_EQ(http.to("GET", "/data/orders")[0].status, 200);

    // The same record with one character of the secret changed (still valid URL-safe Base64).
    L2Credentials wrong = *vault.l2Credentials();
    std::string secret(wrong.secret.view());
    // The replacement always differs: 'A' becomes 'B' and anything else becomes 'A'. The first
    // Base64 character supplies the top six bits of the first byte, so the decoded secret changes
    // too, which a change to a final character need not do.
    secret[0] = secret[0] == 'A' ? 'B' : 'A';
    wrong.secret = SecretBuffer::takeText(secret);
    // Same signing key and same account record, so the secret is the only difference between the
    // two vaults.
    MemoryVault bad = armedVault(kKeyOne);
    bad.storeL2Credentials(wrong, false);
    const auto refused = balance(bad, *clockSync);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->status, 401);
    EXPECT_EQ(refused.error->text, "Unauthorized/Invalid api key");
    const auto refusedOrders = openOrders(bad);
    ASSERT_FALSE(refusedOrders.ok());
    EXPECT_EQ(refusedOrders.error->status, 401);

    // The right secret still reads afterwards: the refusal changed nothing.
    EXPECT_TRUE(balance(vault, *clockSync).ok());
}

TEST_F(ExchangeSimTest, ASignedOrderIsPlacedAndAPrivateRefusalReachesTheCallerWithItsStatusAndText)
{
    MemoryVault vault = armedVault(kKeyOne);
    ASSERT_NO_FATAL_FAILURE(deriveWithAccount(vault));
    sync(*clockSync);

    QString error;
    // Storage, cache and signing session are each built on the one before, so the store is
    // declared first and destroyed last.
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    ASSERT_TRUE(store) << error.toStdString();
    LocalStorage storage(*store, live.qt.clock);
    MarketMetaCache metaCache(storage);
    SigningSession signing(*client, *clockSync, vault, metaCache, live.qt.clock, diag);

    // A plain market of tick 0.01; a bid at 0.01 rests below any opening ask.
    std::string token;
    // Stops at the first match and takes that market's first token. A tick() of 100 stands for
    // 0.01, so the book counts in steps of 0.0001.
    for (std::size_t m = 0; m < server->simulator().exchange().marketCount() && token.empty(); ++m)
        if (!server->simulator().exchange().market(m).negRisk && server->simulator().exchange().book(m).tick() == 100)
            token = server->simulator().exchange().market(m).tokenIds[0];
    ASSERT_FALSE(token.empty());

    std::optional<Outcome<ClobRequest>> request;
    // Signing only produces the request; sending it is a separate step. The order costs 200 x 0.01
    // = $2, well within the opening balance.
    signing.placeOrderRequest(OrderInput{token, 0.01, 200, 0.01}, Side::Buy,
                              [&request](Outcome<ClobRequest> r) { request = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return request.has_value(); }));
    ASSERT_TRUE(request->ok()) << request->error->what();
    std::optional<JsonResult> placed;
    client->sendClob(std::move(*request->value), [&placed](JsonResult r) { placed = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return placed.has_value(); }));
    ASSERT_TRUE(placed->ok()) << placed->error->status << " " << placed->error->message;
    const auto orderId = json::stringOf(placed->value, "orderID").value_or("");
    EXPECT_EQ(json::stringOf(placed->value, "status"), "live");
    // Reading the order back shows that the exchange holds it under the id it returned, not merely
    // that it answered with success.
    const auto orders = openOrders(vault);
    ASSERT_TRUE(orders.ok()) << orders.error->text;
    ASSERT_EQ(orders.value->size(), 1u);
    EXPECT_EQ(json::stringOf(orders.value->front(), "id"), orderId);

    // An order id the account does not own: the exchange answers 404 with only {"error": text}.
    const std::string path = "/data/order/0x" + std::string(64, '7');
    const auto creds = vault.l2Credentials();
    ClobRequest unknown{"GET", path, {}, {}};
    // The headers are made for one method, path and body, so these must equal those of the request
    // sent. value() throws when no funder is set, which is why the account has to be merged
    // beforehand.
    unknown.headers = createL2Headers(creds->funder.value(), *creds, "GET", path, "", clockSync->headerTimestamp());
    std::optional<JsonResult> answer;
    client->sendClob(std::move(unknown), [&answer](JsonResult r) { answer = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error->status, 404);
    EXPECT_EQ(answer->error->message, "order not found");

    // Below the exchange's minimum: a 400 that carries only the exchange's own words.
    std::optional<Outcome<ClobRequest>> small;
    signing.placeOrderRequest(OrderInput{token, 0.01, 1, 0.01}, Side::Buy,
                              [&small](Outcome<ClobRequest> r) { small = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return small.has_value(); }));
    // Signing accepts a size of 1; the minimum is applied by the exchange when the request is
    // sent.
    ASSERT_TRUE(small->ok()) << small->error->what();
    std::optional<JsonResult> refused;
    client->sendClob(std::move(*small->value), [&refused](JsonResult r) { refused = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return refused.has_value(); }));
    ASSERT_FALSE(refused->ok());
    EXPECT_EQ(refused->error->status, 400);
    EXPECT_EQ(refused->error->message, "Size (1) lower than the minimum: 5");
}

TEST_F(ExchangeSimTest, AClockNinetySecondsOffIsLoggedOnceAndPrivateCallsStillUseExchangeTime)
{
    MemoryVault vault = armedVault(kKeyOne);
    ASSERT_NO_FATAL_FAILURE(deriveWithAccount(vault));
    // 90000 ms is 90 s. The skew is set after the credentials are derived, so that step still runs
    // with both clocks in agreement.
    ASSERT_EQ(admin("/faults/clock", R"({"skew_ms":90000})").status, 200);

    // Before the offset is known, timestamps are ours: 90 s outside the exchange's 60 s window.
    ClockSync unsynced(http, clobBase, live.qt.clock);
    const auto early = balance(vault, unsynced);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error->status, 401);

    sync(*clockSync);
    ASSERT_TRUE(clockSync->offsetSeconds());
    // One second of slack either side of 90 allows for rounding to whole seconds and for the time
    // the request takes.
    EXPECT_GE(*clockSync->offsetSeconds(), 89);
    EXPECT_LE(*clockSync->offsetSeconds(), 91);
    EXPECT_EQ(tagged("relogio.fora.de.hora"), 1);
    // The offset is measured once per run: a second sync neither asks again nor logs again.
    const auto asked = http.to("GET", "/clob/time").size();
    // The helper waits for the callback, so this also shows that a repeated sync still reports
    // completion.
    sync(*clockSync);
    EXPECT_EQ(http.to("GET", "/clob/time").size(), asked);
    EXPECT_EQ(tagged("relogio.fora.de.hora"), 1);

    // The same vault was refused above with the unsynced clock, so the measured offset is what
    // makes this read succeed.
    const auto funds = balance(vault, *clockSync);
    ASSERT_TRUE(funds.ok()) << funds.error->text;
    EXPECT_TRUE(funds.value->has_value());
}
