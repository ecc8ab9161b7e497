/*
 * Checks order signing from amounts and digests up to complete authenticated requests, using
 * virtual time and scripted HTTP answers. The builder tests call OrderBuilder directly and prove
 * what was signed by recovering the signer's address from the expected digest. The session tests
 * go through SigningSession, where answers arrive only when clock.runDue() runs, so a result that
 * depends on HTTP must not be read earlier. Their fixture keeps the store, vault and clock offset
 * outside the session, so a test can drop a session and see what survives. The last tests write
 * raw JSON into an in-memory store and check what MarketMetaCache accepts, rejects and prunes.
 */
#include "crypto/Keccak.h"
#include "diag/DiagLog.h"
#include "exchange/AccountVault.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeContracts.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/OrderAmounts.h"
#include "exchange/OrderBuilder.h"
#include "exchange/OrderSigning.h"
#include "exchange/SigningSession.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"
#include "support/FakeHttp.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velkor;
using namespace velkor::crypto;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;

namespace {

constexpr Millis kNow = 1'767'225'600'000; // 2026-01-01T00:00:00Z
// Token ids are kept as decimal text because a number of this length fits no built-in integer
// type.
const std::string kToken = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
// The prefix and 64 hex digits, the length of a 32-byte id.
const std::string kCondition = "0x" + std::string(64, 'c');

// The number 1 written as a 32-byte key, the smallest valid secp256k1 private key. It needs no
// fixture file and gives the same address on every run.
std::string keyOne() { return "0x" + std::string(63, '0') + "1"; }

Signer signerOne()
{
    std::string text = keyOne();
    return std::move(*Signer::fromKeyText(SecretBuffer::takeText(text)));
}

// The funder is the signer's own address, as suits a plain key account. The tick text stays "0.01"
// even for cases that pass 0.001 in the OrderInput, and the amounts expected there follow the
// input's tick. Passing nullopt as versao means that the market's version is unknown.
SigningContext eoaContext(std::optional<std::string> versao = "v1", bool negRisk = false)
{
    SigningContext c;
    c.funderAddress = signerOne().address();
    c.signatureType = kEoa;
    c.negRisk = negRisk;
    c.tickSize = "0.01";
    c.versao = std::move(versao);
    return c;
}

// Takes the first 65 bytes, which works both for a plain signature and for the nested deposit
// wallet form, where the inner signature comes first. The text must decode to at least 65 bytes or
// the copy would read past the end.
Signature signatureBytes(const std::string& hex)
{
    const auto bytes = fromHex(hex).value();
    Signature sig;
    std::copy(bytes.begin(), bytes.begin() + 65, sig.begin());
    return sig;
}

bool hasTag(const DiagLog& diag, std::string_view tag)
{
    for (const auto& e : diag.events())
        if (e.tag == tag)
            return true;
    return false;
}

} // namespace

// One row of the amounts table. The expected amounts are texts in millionths, and the name becomes
// part of the test name, so it may hold only letters, digits and underscores.
struct AmountCase {
    const char* name;
    Side side;
    double price, size, tick;
    const char* maker;
    const char* taker;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.name; }

class SigningAmounts : public ::testing::TestWithParam<AmountCase> {};

TEST_P(SigningAmounts, SignedOrderCarriesTheExchangeAmounts)
{
    const auto& c = GetParam();
    VirtualTime clock(kNow);
    const OrderBuilder builder(clock);
    // No salt source is set, so this also runs the builder's default one.
    const SignedOrder order = builder.build(eoaContext(), {kToken, c.price, c.size, c.tick}, c.side, signerOne());
    EXPECT_EQ(order.makerAmount, c.maker);
    EXPECT_EQ(order.takerAmount, c.taker);
    EXPECT_EQ(order.timestamp, std::to_string(kNow));
    // The default salt never exceeds the clock's milliseconds. At about 1.77e12 it is far below
    // 2^53, so a reader that holds JSON numbers as doubles keeps it exact.
    EXPECT_LE(order.salt, static_cast<std::uint64_t>(kNow));
}

// A buyer gives money and takes shares: 10 shares at 0.55 are 5.5, so maker is 5500000 and taker
// 10000000, and a sale swaps the two. Size is floored to two decimals, not rounded: 7.777 becomes
// 7.77, and 7.77 times 0.333 is 2.58741, so 2587410.
INSTANTIATE_TEST_SUITE_P(
    Examples, SigningAmounts,
    ::testing::Values(AmountCase{"Buy10At055", Side::Buy, 0.55, 10, 0.01, "5500000", "10000000"},
                      AmountCase{"Sell10At055", Side::Sell, 0.55, 10, 0.01, "10000000", "5500000"},
                      AmountCase{"Buy7777At0333", Side::Buy, 0.333, 7.777, 0.001, "2587410", "7770000"},
                      AmountCase{"Sell7777At0333", Side::Sell, 0.333, 7.777, 0.001, "7770000", "2587410"}),
    [](const ::testing::TestParamInfo<AmountCase>& p) { return std::string(p.param.name); });

TEST(SigningAmountsText, MicroUnitsAndJavaScriptNumberText)
{
    // The text follows JavaScript's rules: plain digits from 1e-6 up to just below 1e21, and an
    // exponent without zero padding outside that range.
    EXPECT_EQ(jsNumberText(2.58741), "2.58741");
    EXPECT_EQ(jsNumberText(1e-7), "1e-7");
    EXPECT_EQ(jsNumberText(0.000001), "0.000001");
    EXPECT_EQ(jsNumberText(1e21), "1e+21");
    EXPECT_EQ(jsNumberText(123456789012.5), "123456789012.5");
    EXPECT_EQ(decimalPlaces(0.1 + 0.2), 17); // 0.30000000000000004
    // Binary noise far below a millionth has to vanish: 0.30000000000000004 gives exactly 300000.
    // A true half goes up, as 0.0000015 is 1.5 millionths and gives 2.
    EXPECT_EQ(toMicroUnits(0.1 + 0.2), "300000");
    EXPECT_EQ(toMicroUnits(2.5874100000000003), "2587410");
    EXPECT_EQ(toMicroUnits(0.0000015), "2");
    // Negative and NaN amounts have no text at all, so a caller must check the result before using
    // it.
    EXPECT_FALSE(toMicroUnits(-1));
    EXPECT_FALSE(toMicroUnits(std::nan("")));
}

TEST(SigningBuilder, TickOutsideTheListFailsBeforeSigning)
{
    VirtualTime clock(kNow);
    DiagLog diag(clock);
    OrderBuilder builder(clock, &diag);
    bool salted = false;
    // The salt source doubles as a probe: if it is never asked, the builder stopped before it put
    // an order together.
    builder.setSaltSource([&salted](Millis) {
        salted = true;
        return 1;
    });
    // FAIL() returns from the test instead of throwing, so the catch block sees only the builder's
    // own error.
    try {
        builder.build(eoaContext(), {kToken, 0.54, 10, 0.02}, Side::Buy, signerOne());
        FAIL() << "a tick of 0.02 was accepted";
    } catch (const SigningError& e) {
        EXPECT_STREQ(e.what(), "Tick de mercado desconhecido (0.02) — a ordem não foi enviada");
    }
    EXPECT_FALSE(salted);
    // An unknown tick also leaves no diagnostic event, unlike a price that is off a known tick,
    // which logs two.
    EXPECT_TRUE(diag.events().empty());
}

// Maps a market's version and negRisk flag to the EIP-712 domain version and the verifying
// contract that the signature must be bound to.
struct VersionCase {
    const char* name;
    std::optional<std::string> versao;
    bool negRisk;
    int domainVersion;
    const char* contract;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class SigningVersions : public ::testing::TestWithParam<VersionCase> {};

// Recovering the signer from the digest of the expected domain proves which domain was signed.
TEST_P(SigningVersions, DomainAndContractFollowTheMarketVersion)
{
    const auto& c = GetParam();
    VirtualTime clock(kNow);
    const OrderBuilder builder(clock);
    const SignedOrder order =
        builder.build(eoaContext(c.versao, c.negRisk), {kToken, 0.55, 10, 0.01}, Side::Buy, signerOne());
    EXPECT_EQ(order.orderVersion, c.domainVersion);
    // The contract comes from the table and not from exchangeContract. If the builder signed for
    // another one, recovery from this digest would give a different address.
    const auto contract = *Address::parse(c.contract);
    EXPECT_EQ(recoverAddress(orderDigest(order, contract), signatureBytes(order.signature)), signerOne().address());
}

// The domain version is one above the market's: v1 signs as 2 and v2 as 3. An unknown version is
// treated like v1. negRisk picks another contract only for v1 and makes no difference for v2.
INSTANTIATE_TEST_SUITE_P(
    Table, SigningVersions,
    ::testing::Values(VersionCase{"UnknownIsVersion2", std::nullopt, false, 2, "0xE111180000d2663C0091e4f400237545B87B996B"},
                      VersionCase{"V1", "v1", false, 2, "0xE111180000d2663C0091e4f400237545B87B996B"},
                      VersionCase{"V1NegRisk", "v1", true, 2, "0xe2222d279d744050d28e00520010520000310F59"},
                      VersionCase{"V2", "v2", false, 3, "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa"},
                      VersionCase{"V2IgnoresNegRisk", "v2", true, 3, "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa"}),
    [](const ::testing::TestParamInfo<VersionCase>& p) { return std::string(p.param.name); });

// A version that is present but not recognised stops the order, while a missing one falls back to
// domain version 2. Guessing for "v3" would give a signature bound to the wrong contract.
TEST(SigningBuilder, UnknownMarketVersionIsRefused)
{
    VirtualTime clock(kNow);
    const OrderBuilder builder(clock);
    try {
        builder.build(eoaContext("v3"), {kToken, 0.55, 10, 0.01}, Side::Buy, signerOne());
        FAIL();
    } catch (const SigningError& e) {
        EXPECT_EQ(e.key(), "assinatura.versaoDesconhecida");
        EXPECT_STREQ(e.what(), "Este mercado usa uma versão da Polymarket que o app ainda não opera (v3)");
    }
}

TEST(SigningBuilder, DepositWalletSignsAsTheWalletWithTheNestedSignature)
{
    VirtualTime clock(kNow);
    const OrderBuilder builder(clock);
    SigningContext context = eoaContext("v2");
    context.signatureType = kDepositWallet;
    // Differs from the key's own address, so equal signer and maker below show that the order
    // names the wallet and not the key that signs for it.
    context.funderAddress = *Address::parse("0x73310C2E333fB7fb177Dcb43e164958a9D443d6f");
    const SignedOrder order = builder.build(context, {kToken, 0.55, 10, 0.01}, Side::Buy, signerOne());
    EXPECT_EQ(order.signer, order.maker);
    const auto sig = fromHex(order.signature).value();
    // Layout by offset: signature 0 to 64, domain separator 65 to 96, order struct hash 97 to 128,
    // type text 129 to 314, length 315 and 316. The size must hold before the fixed offsets below
    // are used.
    ASSERT_EQ(sig.size(), 65u + 32 + 32 + 186 + 2);
    const auto contract = exchangeContract(3, false);
    // The inner signature covers the wallet's nested digest, not the plain order digest, and still
    // recovers to the key's address.
    EXPECT_EQ(recoverAddress(depositWalletDigest(order, contract), signatureBytes(order.signature)), signerOne().address());
    EXPECT_TRUE(std::equal(sig.begin() + 65, sig.begin() + 97, exchangeDomainSeparator(3, contract).begin()));
    const auto structHash = orderStructHash(order);
    EXPECT_TRUE(std::equal(sig.begin() + 97, sig.begin() + 129, structHash.begin()));
    EXPECT_EQ(std::string(sig.begin() + 129, sig.begin() + 315), std::string(kOrderTypeText));
    // The two bytes read 0x00ba, which is 186, the length of the type text just before them.
    // Changing kOrderTypeText changes this pair and the offsets above.
    EXPECT_EQ(sig[315], 0x00);
    EXPECT_EQ(sig[316], 0xba);
}

// 0.556 on a 0.01 tick would go out as 0.56. The builder refuses rather than trade at a price the
// user did not choose, and the message shows both prices with their odds, 1/0.56 = 1.79 and
// 1/0.556 = 1.80.
TEST(SigningBuilder, PriceOffTheTickIsRefusedAfterTheCheck)
{
    VirtualTime clock(kNow);
    DiagLog diag(clock);
    const OrderBuilder builder(clock, &diag);
    try {
        builder.build(eoaContext(), {kToken, 0.556, 10, 0.01}, Side::Buy, signerOne());
        FAIL();
    } catch (const SigningError& e) {
        EXPECT_STREQ(e.what(), "A ordem sairia em $0.560 (odd 1.79), não em $0.556 (odd 1.80) — nada foi enviado. "
                               "Reabra a ladder para recarregar o tick do mercado.");
    }
    // Both events are recorded although the build throws, so the log still shows the tick and the
    // repricing behind the refusal.
    EXPECT_TRUE(hasTag(diag, "assinatura.tick"));
    EXPECT_TRUE(hasTag(diag, "assinatura.repreco"));
}

TEST(SigningBuilder, NothingIsSignedOutsideZeroToOneOrForAnOrderThatTradesNothing)
{
    const std::string invalid = "Preço ou tamanho inválido — a ordem não foi enviada";
    // 0.998 is itself a valid price and only its rounded value is not, so it gets the repricing
    // message. A price that rounds to zero gets the general one.
    const std::string toOne = "A ordem sairia em $1.000 (odd 1.00), não em $0.998 (odd 1.00) — nada foi enviado. "
                              "Reabra a ladder para recarregar o tick do mercado.";
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double price;
        double size;
        Side side;
        std::string text;
    } cases[] = {
        {"size zero", 0.55, 0, Side::Buy, invalid},
        {"size below a cent floors to zero shares", 0.5, 0.009, Side::Buy, invalid},
        {"shares floor to zero, sell", 0.55, 0.004, Side::Sell, invalid},
        {"price not a number", nan, 10, Side::Buy, invalid},
        {"price one", 1.0, 10, Side::Buy, invalid},
        {"price above one", 1.5, 10, Side::Sell, invalid},
        {"price zero", 0, 10, Side::Buy, invalid},
        {"price negative", -0.2, 10, Side::Sell, invalid},
        {"price rounds to zero", 0.002, 10, Side::Buy, invalid},
        {"price rounds to zero, sell", 0.002, 10, Side::Sell, invalid},
        {"price rounds to one", 0.998, 10, Side::Buy, toOne},
        {"price rounds to one, sell", 0.998, 10, Side::Sell, toOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime clock(kNow);
        OrderBuilder builder(clock);
        bool built = false;
        // Records whether the builder got as far as asking for a salt. Each case has its own flag
        // and builder, so one case cannot hide another.
        builder.setSaltSource([&built](Millis) {
            built = true;
            return 1;
        });
        try {
            builder.build(eoaContext(), {kToken, c.price, c.size, 0.01}, c.side, signerOne());
            // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "signed";
        } catch (const SigningError& e) {
            EXPECT_EQ(e.what(), c.text);
            // The expected text also decides the expected key: the general refusal has one, the
            // repricing refusal has an empty key.
            EXPECT_EQ(e.key(), c.text == invalid ? "assinatura.precoOuTamanhoInvalido" : "");
        }
        EXPECT_FALSE(built) << "refused before the order was built";
    }
}

// ---- Per-session signing over a scripted exchange ----

class SigningSessionTest : public ::testing::Test {
protected:
    // Arms the signing key but stores no API credentials, so a test that needs them calls
    // storeCredentials() first. Tests of a missing account or missing credentials rely on this.
    SigningSessionTest()
        : clock(kNow), http(clock), store(openStore()), storage(*store, clock), cache(storage),
          client(http, "https://clob", "https://data"), clockSync(http, "https://clob", clock), diag(clock)
    {
        std::string key = keyOne();
        vault.armSigningKey(SecretBuffer::takeText(key));
    }

    // An in-memory store for each fixture, so nothing passes between tests. Within one test it
    // outlives the session and plays the part of the disk.
    static std::unique_ptr<KvStore> openStore()
    {
        QString error;
        return KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    }

    // Without the account, funder and signature type stay unset. That is enough for signing a
    // cancel but not for building an order's context.
    void storeCredentials(bool withAccount = true)
    {
        auto creds = L2Credentials::fromJson(
            R"({"key":"api-key","secret":"c2VjcmV0LWtleS1mb3ItdGVzdHM","passphrase":"pass"})");
        if (withAccount) {
            creds->funder = signerOne().address();
            creds->signatureType = kEoa;
        }
        vault.storeL2Credentials(*creds, false);
    }

    // Scripts the four answers that make up a signing context. They form a chain at the end: the
    // token lookup gives the condition id, and that id is part of the last address. negRisk is
    // pasted in as raw JSON, so pass "true" or "false", and a null version yields an answer
    // without the "v" field.
    void scriptMarket(const char* negRisk, const char* version)
    {
        http.script("GET", "https://clob/neg-risk?token_id=" + kToken, jsonResponse(200, std::string("{\"neg_risk\":") + negRisk + "}"));
        http.script("GET", "https://clob/tick-size?token_id=" + kToken, jsonResponse(200, R"({"minimum_tick_size":0.01})"));
        http.script("GET", "https://clob/markets-by-token/" + kToken, jsonResponse(200, "{\"condition_id\":\"" + kCondition + "\"}"));
        http.script("GET", "https://clob/clob-markets/" + kCondition,
                    jsonResponse(200, version ? std::string("{\"v\":\"") + version + "\"}" : "{}"));
    }

    // Turns the callback into a return value. The callback writes to a local by reference, so
    // runDue() has to deliver the answers before this returns. Otherwise the caller would get an
    // empty outcome and a late answer would write to a dead variable.
    Outcome<SigningContext> context()
    {
        Outcome<SigningContext> out;
        session().signingContext(kToken, [&out](Outcome<SigningContext> c) { out = std::move(c); });
        clock.runDue();
        return out;
    }

    // Built on first use and then kept, so later calls in a test share its state. After
    // newSession() the next call makes a fresh one over the same store and vault, as a reopened
    // window would.
    SigningSession& session()
    {
        if (!m_session)
            m_session = std::make_unique<SigningSession>(client, clockSync, vault, cache, clock, diag);
        return *m_session;
    }
    void newSession() { m_session.reset(); }

    // The order of these members matters. They are built top to bottom, and the later ones hold on
    // to the earlier ones, such as storage to store and clock.
    VirtualTime clock;
    FakeHttp http;
    std::unique_ptr<KvStore> store;
    LocalStorage storage;
    MarketMetaCache cache;
    ExchangeClient client;
    ClockSync clockSync;
    MemoryVault vault;
    DiagLog diag;

private:
    // Declared last so that it is destroyed first, while the members it was given are still alive.
    std::unique_ptr<SigningSession> m_session;
};

// The exchange answers neg_risk true here, yet the context says false, because a v2 market has no
// separate contract for it.
TEST_F(SigningSessionTest, V2MarketIsNotNegRiskWhateverTheAnswerAndIsCachedOnDisk)
{
    storeCredentials();
    scriptMarket("true", "v2");
    const auto ctx = context();
    ASSERT_TRUE(ctx.ok()) << ctx.error->what();
    EXPECT_FALSE(ctx.value->negRisk);
    EXPECT_EQ(ctx.value->versao, "v2");
    EXPECT_EQ(ctx.value->tickSize, "0.01");
    EXPECT_EQ(ctx.value->funderAddress, signerOne().address());

    // A reopened window signs from the disk cache without any request (an unscripted one fails the test).
    newSession();
    const auto again = context();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value->versao, "v2");
    // Still the four requests of the first context, so the second session made none.
    EXPECT_EQ(http.calls().size(), 4u);
    EXPECT_EQ(diag.events().back().tag, "assinatura.contexto");
    EXPECT_EQ(json::stringOf(*diag.events().back().data, "de"), "disco");
}

TEST_F(SigningSessionTest, ConcurrentContextsShareOneFetchAndAFailureIsForgotten)
{
    storeCredentials();
    // Only this answer is a server error. The body "oops" is not shown to the user; the expected
    // message is the status text.
    http.script("GET", "https://clob/neg-risk", jsonResponse(500, "oops"));
    http.script("GET", "https://clob/tick-size", jsonResponse(200, R"({"minimum_tick_size":"0.001"})"));
    http.script("GET", "https://clob/markets-by-token/", jsonResponse(404, "{}"));
    std::vector<Outcome<SigningContext>> results;
    session().signingContext(kToken, [&](Outcome<SigningContext> c) { results.push_back(std::move(c)); });
    session().signingContext(kToken, [&](Outcome<SigningContext> c) { results.push_back(std::move(c)); });
    clock.runDue();
    ASSERT_EQ(results.size(), 2u);
    // Three requests and not six: the second caller joined the fetch already under way. The fourth
    // address is not asked for, because the 404 gives no condition id to build it from.
    EXPECT_EQ(http.calls().size(), 3u);
    for (const auto& r : results) {
        ASSERT_FALSE(r.ok());
        EXPECT_STREQ(r.error->what(), "Internal Server Error");
    }
    // Nothing from the failed fetch may reach the disk, or later sessions would sign from
    // incomplete metadata.
    EXPECT_FALSE(store->get(keys::kMetaMercado));

    // The same session is used again, so a success here shows that the failed fetch was dropped
    // from memory and not handed to later callers.
    scriptMarket("false", nullptr);
    const auto retry = context();
    ASSERT_TRUE(retry.ok());
    EXPECT_EQ(retry.value->versao, std::nullopt);
    EXPECT_TRUE(store->get(keys::kMetaMercado)); // firm: neg_risk came back as a boolean
}

// The missing account is found before any request goes out, so the refusal costs no network
// traffic.
TEST_F(SigningSessionTest, ContextNeedsTheAccount)
{
    storeCredentials(false);
    const auto ctx = context();
    ASSERT_FALSE(ctx.ok());
    EXPECT_EQ(ctx.error->key(), "assinatura.contaNaoConfigurada");
    EXPECT_TRUE(http.calls().empty());
}

TEST_F(SigningSessionTest, PlaceOrderRequestSignsTheExactBodyWithExchangeTime)
{
    storeCredentials();
    scriptMarket("false", "v1");
    // The exchange's clock runs 90 seconds behind ours. The answer is in seconds while the virtual
    // clock counts milliseconds, hence the division.
    http.script("GET", "https://clob/time", jsonResponse(200, std::to_string(kNow / 1000 - 90)));
    // The three entries come down to one token: spaces are trimmed, the repeat is merged and the
    // empty text is dropped.
    session().warmUpSigning({kToken, " " + kToken + " ", ""});
    clock.runDue();
    ASSERT_EQ(diag.events().back().tag, "assinatura.aquecida");
    const auto& warm = *diag.events().back().data;
    EXPECT_EQ(json::integerOf(warm, "tokens"), 1);
    EXPECT_EQ(json::integerOf(warm, "contextos"), 1);
    EXPECT_EQ(json::boolOf(warm, "modulos"), true);
    EXPECT_EQ(json::integerOf(warm, "relogioSeg"), -90);

    Outcome<ClobRequest> out;
    session().placeOrderRequest({kToken, 0.55, 10, 0.01}, Side::Buy, [&out](Outcome<ClobRequest> r) { out = std::move(r); });
    clock.runDue();
    ASSERT_TRUE(out.ok()) << out.error->what();
    const ClobRequest& req = *out.value;
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/order");
    const auto body = json::parse(req.body).value();
    std::vector<std::string> keysSeen;
    for (const auto& kv : body.as_object())
        keysSeen.emplace_back(kv.key());
    // Boost.JSON objects keep the order in which keys were read, so these lists check the order
    // written to the wire and not just which keys are present.
    EXPECT_EQ(keysSeen, (std::vector<std::string>{"deferExec", "postOnly", "order", "owner", "orderType"}));
    keysSeen.clear();
    for (const auto& kv : body.at("order").as_object())
        keysSeen.emplace_back(kv.key());
    EXPECT_EQ(keysSeen, (std::vector<std::string>{"salt", "maker", "signer", "tokenId", "makerAmount", "takerAmount", "side",
                                                  "signatureType", "timestamp", "expiration", "metadata", "builder",
                                                  "signature"}));
    // The salt is a JSON number in an order sent straight to the exchange, but text in the order
    // made for the server.
    EXPECT_TRUE(body.at("order").at("salt").is_number());
    EXPECT_EQ(body.at("owner"), "api-key");
    const std::string ts = std::to_string(kNow / 1000 - 90);
    const auto creds = vault.l2Credentials();
    // The headers are read by position: 0 address, 1 signature, 2 timestamp, 3 API key, 4
    // passphrase. Both checks use exchange time, so signing with the local clock would fail them.
    EXPECT_EQ(req.headers[2].value, ts);
    // Recomputed over the body that the request carries. Serialising the order a second time after
    // signing could change a byte and make the HMAC wrong.
    EXPECT_EQ(req.headers[1].value, buildPolyHmacSignature(creds->secret, kNow / 1000 - 90, "POST", "/order", req.body));
}

TEST_F(SigningSessionTest, AClockAnswerAfterTheWindowClosedWritesToNoLog)
{
    // The window's log lives in storage that the next window's log reuses, as the heap may.
    std::optional<DiagLog> windowLog(std::in_place, clock);
    // Made apart from the fixture's session because it needs its own log and must be destroyed
    // while a request is still open.
    auto closing = std::make_unique<SigningSession>(client, clockSync, vault, cache, clock, *windowLog);
    // Leaves requests without a script pending instead of failing the test, so the answer can be
    // given after the session is gone.
    http.holdUnscripted(true);
    closing->warmUpSigning({});
    ASSERT_EQ(http.calls().size(), 1u); // GET /time, still unanswered
    // The session goes before its log, since it holds a reference to that log.
    closing.reset();
    windowLog.reset();
    windowLog.emplace(clock);
    http.answer(0, jsonResponse(200, std::to_string(kNow / 1000 - 90)));
    clock.runDue();
    // ClockSync outlives the session, so the late answer must still set the offset even though
    // nobody is left to log it.
    EXPECT_EQ(clockSync.offsetSeconds(), -90) << "the offset is shared by every window";
    EXPECT_TRUE(windowLog->events().empty()) << "the closed window's warning went to another window's log";
}

// These refusals are given at once: the results are read without runDue(), and no request has gone
// out by the end.
TEST_F(SigningSessionTest, RequestsRefusedWithoutWhatTheyNeed)
{
    Outcome<ClobRequest> place;
    session().placeOrderRequest({kToken, 0.55, 10, 0.01}, Side::Buy, [&](Outcome<ClobRequest> r) { place = std::move(r); });
    ASSERT_FALSE(place.ok());
    EXPECT_EQ(place.error->key(), "assinatura.deriveEmAjustes");
    const auto cancel = session().cancelOrderRequest("0xabc");
    ASSERT_FALSE(cancel.ok());
    EXPECT_EQ(cancel.error->key(), "assinatura.derivePrimeiro");

    storeCredentials();
    // An empty buffer disarms the key. The credentials are in place by now, so the error moves on
    // from missing credentials to the missing key.
    vault.armSigningKey(SecretBuffer());
    const auto unarmed = session().cancelOrderRequest("0xabc");
    ASSERT_FALSE(unarmed.ok());
    EXPECT_EQ(unarmed.error->key(), "assinatura.naoArmada");
    EXPECT_TRUE(http.calls().empty());
}

// A cancel needs no market data, so it returns its outcome directly. The clock was never
// synchronised here, so the HMAC uses plain local time, kNow / 1000.
TEST_F(SigningSessionTest, CancelIsSignedOverItsExactBody)
{
    storeCredentials();
    const std::string id = "0x7c3e9f0bd3e1b2c4a1b9f5d6e7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6";
    const auto out = session().cancelOrderRequest(id);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value->method, "DELETE");
    EXPECT_EQ(out.value->body, "{\"orderID\":\"" + id + "\"}");
    const auto creds = vault.l2Credentials();
    EXPECT_EQ(out.value->headers[1].value,
              buildPolyHmacSignature(creds->secret, kNow / 1000, "DELETE", "/order", "{\"orderID\":\"" + id + "\"}"));
}

// One session is kept throughout while the vault changes under it. Whatever it prepared from the
// old key or credentials must not be used for the next request.
TEST_F(SigningSessionTest, PreparedSignerAndCredentialsFollowTheVault)
{
    storeCredentials();
    const std::string id = "0x7c3e9f0bd3e1b2c4a1b9f5d6e7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6";
    const std::string body = "{\"orderID\":\"" + id + "\"}";
    const auto headersNow = [&] {
        const auto out = session().cancelOrderRequest(id);
        EXPECT_TRUE(out.ok());
        // After a failure this returns an empty list, so at() in the checks below throws instead
        // of reading past the end.
        return out.ok() ? out.value->headers : HeaderList{};
    };
    const auto first = headersNow();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0].value, signerOne().address().checksummed());

    std::string two = "0x" + std::string(63, '0') + "2";
    const auto signerTwo = Signer::fromKeyText(SecretBuffer(two.data(), two.size()));
    vault.armSigningKey(SecretBuffer::takeText(two));
    EXPECT_EQ(headersNow().at(0).value, signerTwo->address().checksummed()) << "a replaced key signs the next request";

    auto replaced = L2Credentials::fromJson(R"({"key":"api-key-2","secret":"b3RoZXItc2VjcmV0","passphrase":"pass-2"})");
    vault.storeL2Credentials(*replaced, false);
    const auto third = headersNow();
    EXPECT_EQ(third.at(3).value, "api-key-2");
    EXPECT_EQ(third.at(4).value, "pass-2");
    // The signature has to change together with the key header. A new API key sent with an HMAC
    // from the old secret would not match.
    EXPECT_EQ(third.at(1).value, buildPolyHmacSignature(replaced->secret, kNow / 1000, "DELETE", "/order", body));

    // The session has signed successfully before, yet clearing the vault must make it refuse at
    // once and ask for credentials again.
    vault.clear();
    const auto cleared = session().cancelOrderRequest(id);
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error->key(), "assinatura.derivePrimeiro");
}

// No side is passed in, and the body still says BUY. Its keys use underscores, unlike the exchange
// body, and 10 shares at 0.55 again give a maker amount of 5500000.
TEST_F(SigningSessionTest, ServerOrderIsAPreSignedBuy)
{
    storeCredentials();
    scriptMarket("false", "v1");
    Outcome<std::string> out;
    session().signedOrderForServer({kToken, 0.55, 10, 0.01}, [&](Outcome<std::string> r) { out = std::move(r); });
    clock.runDue();
    ASSERT_TRUE(out.ok());
    const auto body = json::parse(*out.value).value();
    EXPECT_EQ(body.at("side"), "BUY");
    EXPECT_TRUE(body.at("salt").is_string());
    EXPECT_EQ(body.at("maker_amount"), "5500000");
    EXPECT_EQ(body.at("order_type"), "GTC");
    EXPECT_EQ(body.at("post_only"), false);
}

// ---- The metadata disk cache ----

struct CacheCase {
    const char* name;
    // The raw JSON stored for one token, written by hand so that a case can hold shapes the cache
    // itself would not write.
    std::string entry;
    std::optional<std::string> versao; // nothing: not usable
    Millis now = 1'793'836'800'000;    // 2026-11-05T00:00:00Z
};
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class SigningMetaCache : public ::testing::TestWithParam<CacheCase> {};

// Serves two cases: read one day later the entry is fresh, but read in November 2026 it is about a
// year old and past the age limit.
constexpr Millis kWritten2025 = 1'761'955'200'000;   // 2025-11-01 (older than 30 days in November 2026)
constexpr Millis kWrittenNov2 = 1'793'577'600'000;  // 2026-11-02T00:00:00Z

TEST_P(SigningMetaCache, ReadsOnlyUsableEntries)
{
    const auto& c = GetParam();
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    VirtualTime clock(c.now);
    LocalStorage storage(*store, clock);
    // Written straight to the store, going around the cache's own write, so that read() has to
    // judge the entry by itself.
    ASSERT_TRUE(store->set(keys::kMetaMercado, "{\"tok\":" + c.entry + "}"));
    const auto meta = MarketMetaCache(storage).read("tok", c.now);
    // Must stop the test when it fails, because the version is compared only if an entry came
    // back.
    ASSERT_EQ(meta.has_value(), c.versao.has_value());
    if (meta) {
        EXPECT_EQ(meta->versao, c.versao);
    }
}

// An entry without a version counts as v1 only if it was written before a cut-off date.
// 1792000000000 is about 21 days before the default time and passes, while 2 November is only
// three days before and has to be fetched again. The malformed entries are under ten days old, so
// it is the bad field and not their age that rejects them.
INSTANTIATE_TEST_SUITE_P(
    Entries, SigningMetaCache,
    ::testing::Values(
        CacheCase{"NoVersionWrittenIn2025IsV1", R"({"n":false,"t":"0.01","em":)" + std::to_string(kWritten2025) + "}", "v1",
                  kWritten2025 + 86'400'000},
        CacheCase{"NoVersionBeforeTheCutIsV1", R"({"n":false,"t":"0.01","em":1792000000000})", "v1"},
        CacheCase{"NoVersionAfterTheCutIsRefetched", R"({"n":false,"t":"0.01","em":)" + std::to_string(kWrittenNov2) + "}", std::nullopt},
        CacheCase{"VersionAfterTheCut", R"({"n":false,"t":"0.01","v":"v2","em":)" + std::to_string(kWrittenNov2) + "}", "v2"},
        CacheCase{"OlderThan30Days", R"({"n":true,"t":"0.01","v":"v1","em":)" + std::to_string(kWritten2025) + "}", std::nullopt},
        CacheCase{"NegRiskNotBoolean", R"({"n":"true","t":"0.01","v":"v1","em":1793000000000})", std::nullopt},
        CacheCase{"TickNotText", R"({"n":true,"t":0.01,"v":"v1","em":1793000000000})", std::nullopt},
        CacheCase{"NoWriteTime", R"({"n":true,"t":"0.01","v":"v1"})", std::nullopt}),
    [](const ::testing::TestParamInfo<CacheCase>& p) { return std::string(p.param.name); });

// Seeds one entry that is 1 ms past the age limit and 450 fresh ones, then adds another through
// write(), which has to prune by age as well as by count.
TEST(SigningMetaCacheWrite, PrunesToTheNewest400WithinThirtyDays)
{
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    VirtualTime clock(kNow);
    LocalStorage storage(*store, clock);
    MarketMetaCache cache(storage);
    std::string seeded = "{\"old\":{\"n\":false,\"t\":\"0.01\",\"em\":" + std::to_string(kNow - MarketMetaCache::kMaxAgeMs - 1) + "}";
    // Entry t0 is the oldest at 450 seconds before now and t449 the newest at one second, so the
    // index gives the age order.
    for (int i = 0; i < 450; ++i)
        seeded += ",\"t" + std::to_string(i) + "\":{\"n\":false,\"t\":\"0.01\",\"v\":\"v1\",\"em\":" + std::to_string(kNow - 1000 * (450 - i)) + "}";
    seeded += "}";
    ASSERT_TRUE(store->set(keys::kMetaMercado, seeded));
    ASSERT_TRUE(cache.write("new", MarketMeta{true, "0.001", "v2"}, kNow));
    // Held by value, because the parsed document is a temporary that ends with this statement.
    const auto all = json::parse(*store->get(keys::kMetaMercado)).value().as_object();
    EXPECT_EQ(all.size(), 400u);
    EXPECT_TRUE(all.contains("new"));
    EXPECT_FALSE(all.contains("old"));
    EXPECT_TRUE(all.contains("t449"));
    EXPECT_FALSE(all.contains("t50")); // t0..t50 are the 51 oldest of 451 fresh entries
    EXPECT_TRUE(all.contains("t51"));
    // Entries are stored newest first, so the one just written leads the object.
    EXPECT_EQ(all.begin()->key(), "new");
}
