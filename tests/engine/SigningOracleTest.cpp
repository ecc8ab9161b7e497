// Vectors made by the exchange's published TypeScript clients and viem (tests/oracle), so that our
// signatures are checked against an independent implementation, not only against our own recovery.
#include "crypto/Eip712.h"
#include "crypto/Keccak.h"
#include "crypto/WalletAddresses.h"
#include "exchange/AuthHeaders.h"
#include "exchange/BuilderCode.h"
#include "exchange/OrderAmounts.h"
#include "exchange/OrderBuilder.h"
#include "exchange/OrderJson.h"
#include "exchange/TickSizes.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/OracleVectors.h"

#include <gtest/gtest.h>

#include <set>

using namespace velkor;
using namespace velkor::crypto;
namespace bj = boost::json;

namespace {

const bj::value& vectors() { return velkor::testing::oracleVectors(); }

// at() throws for a name the vector file lacks, so a misspelt or missing section fails its test
// instead of passing with no rows.
const bj::array& section(std::string_view name) { return vectors().at(name).as_array(); }
std::string str(const bj::value& row, std::string_view key) { return std::string(row.at(key).as_string()); }

// Parses the row's "key" field into a signer. The text is copied into a named local first because
// takeText is handed the string itself, not the shared, read-only fixture row.
Signer signerOf(const bj::value& row)
{
    std::string key = str(row, "key");
    auto signer = Signer::fromKeyText(SecretBuffer::takeText(key));
    // A helper that returns a value cannot use ASSERT macros, which need a void function.
    // GoogleTest turns the exception into a failure of the running test.
    if (!signer)
        throw std::runtime_error("bad key in fixture");
    return std::move(*signer);
}

} // namespace

// Rows are compared in checksummed form, so the upper and lower case of the hex digits counts as
// well as their value.
TEST(SigningOracle, AddressesOfKeys)
{
    ASSERT_FALSE(section("addresses").empty());
    for (const auto& row : section("addresses"))
        EXPECT_EQ(signerOf(row).address().checksummed(), str(row, "address"));
}

// Equal counts together with a lookup by kind name tie the two lists to each other. A kind that
// the fixture does not know makes at() throw, and the order of the candidates does not matter.
TEST(SigningOracle, WalletAddressesOfEveryKind)
{
    for (const auto& row : section("wallets")) {
        const Signer signer = signerOf(row);
        const auto& expected = row.at("wallets").as_object();
        const auto candidates = walletCandidates(signer.address());
        ASSERT_EQ(candidates.size(), expected.size());
        for (const auto& c : candidates)
            EXPECT_EQ(c.address.checksummed(), expected.at(walletKindName(c.kind)).as_string()) << walletKindName(c.kind);
    }
}

TEST(SigningOracle, OrdersMatchTheExchangeClientByteForByte)
{
    // A floor on the row count, so that a truncated vector file cannot pass by looping over almost
    // nothing.
    ASSERT_GE(section("orders").size(), 8u);
    for (const auto& row : section("orders")) {
        SCOPED_TRACE(str(row, "name"));
        const Signer signer = signerOf(row);
        const Millis timestamp = std::stoll(str(row, "timestamp"));
        const std::uint64_t salt = std::stoull(str(row, "salt"));
        // Time and salt both go into the signed order. Each is pinned to the value the other
        // client used, otherwise the signature could not match.
        VirtualTime clock(timestamp);
        OrderBuilder builder(clock);
        builder.setSaltSource([salt](Millis) { return salt; });
        builder.setBuilderCode(parseBuilderCode(str(row, "builder")));

        SigningContext context;
        context.funderAddress = *Address::parse(str(row, "funder"));
        context.signatureType = static_cast<int>(row.at("signatureType").as_int64());
        context.negRisk = row.at("negRisk").as_bool();
        context.tickSize = str(row, "tick");
        context.versao = str(row, "versao");
        // The tick goes in twice, as text in the context and as a number here. Both come from the
        // same row field and have to agree.
        const OrderInput input{str(row, "tokenId"), json::asNumber(row.at("price")).value(),
                               json::asNumber(row.at("size")).value(), std::stod(str(row, "tick"))};
        const SignedOrder order = builder.build(context, input, *parseSide(str(row, "side")), signer);
        // The whole body is compared as text, so key order, number formatting and the signature
        // all count. Equal signatures also need both sides to derive the same ECDSA nonce for the
        // same key and digest, so a randomised nonce would break this test.
        EXPECT_EQ(placeOrderBody(order, "owner-api-key"), str(row, "body"));
    }
}

// Looks only at rows with signature type 3, and takes the order apart from the expected body
// rather than building it again. The byte-for-byte test above already ties that body to our own
// output.
TEST(SigningOracle, DepositWalletSignatureIsNestedAroundTheOrder)
{
    for (const auto& row : section("orders")) {
        if (row.at("signatureType").as_int64() != 3)
            continue;
        const auto body = json::parse(str(row, "body")).value();
        const auto& order = body.at("order");
        EXPECT_EQ(order.at("signer"), order.at("maker"));
        const auto sig = fromHex(order.at("signature").as_string()).value();
        // 65 signature bytes, two 32-byte hashes, 186 bytes of type text and a 2-byte length make
        // 317. The length is big-endian: 0x00ba is 186.
        ASSERT_EQ(sig.size(), 65u + 32 + 32 + 186 + 2);
        EXPECT_EQ(sig[sig.size() - 2], 0x00);
        EXPECT_EQ(sig[sig.size() - 1], 0xba);
    }
}

TEST(SigningOracle, ClobAuthL1Headers)
{
    ASSERT_FALSE(section("l1").empty());
    for (const auto& row : section("l1")) {
        const Signer signer = signerOf(row);
        const auto headers = createL1Headers(signer, 137, row.at("timestamp").as_int64(),
                                             Uint256(static_cast<std::uint64_t>(row.at("nonce").as_int64())));
        const auto& expected = row.at("headers").as_object();
        // The count catches a missing or extra header and the lookup by name catches a wrong one.
        // The order of the headers is left unchecked here.
        ASSERT_EQ(headers.size(), expected.size());
        for (const auto& h : headers)
            EXPECT_EQ(h.value, expected.at(h.name).as_string()) << h.name;
    }
}

// Method, path, body and timestamp all come from the row, because the HMAC depends on each of
// them.
TEST(SigningOracle, L2HmacHeaders)
{
    ASSERT_FALSE(section("l2").empty());
    for (const auto& row : section("l2")) {
        const Signer signer = signerOf(row);
        L2Credentials creds;
        creds.key = str(row, "apiKey");
        const std::string secret = str(row, "secret");
        // Built from pointer and length because the text is const and is read again in the failure
        // message below. The passphrase is not needed again and goes through takeText.
        creds.secret = SecretBuffer(secret.data(), secret.size());
        std::string passphrase = str(row, "passphrase");
        creds.passphrase = SecretBuffer::takeText(passphrase);
        const auto headers = createL2Headers(signer.address(), creds, str(row, "method"), str(row, "requestPath"),
                                             str(row, "body"), row.at("timestamp").as_int64());
        const auto& expected = row.at("headers").as_object();
        ASSERT_EQ(headers.size(), expected.size());
        for (const auto& h : headers)
            EXPECT_EQ(h.value, expected.at(h.name).as_string()) << h.name << " " << str(row, "method") << secret;
    }
}

TEST(SigningOracle, PersonalMessageSignatures)
{
    for (const auto& row : section("personal")) {
        const Signer signer = signerOf(row);
        EXPECT_EQ(toHex(signer.sign(personalMessageDigest(str(row, "message")))), str(row, "signature"));
    }
}

// Each row runs the same steps as a real order: find the tick's rounding rule, round price and
// size to raw amounts, then convert those to millionths.
TEST(SigningOracle, AmountRoundingAcrossEveryTick)
{
    const auto& rows = section("rounding");
    ASSERT_GE(rows.size(), 400u);
    std::set<std::string> ticksSeen;
    for (const auto& row : rows) {
        const TickSize* tick = matchTickSize(std::stod(str(row, "tick")));
        // Must be an ASSERT, since the pointer is dereferenced on the next line.
        ASSERT_NE(tick, nullptr);
        ticksSeen.insert(std::string(tick->text));
        const double price = json::asNumber(row.at("price")).value();
        const double size = json::asNumber(row.at("size")).value();
        const Side side = *parseSide(str(row, "side"));
        const RawAmounts raw = rawOrderAmounts(side, size, price, tick->round);
        // toMicroUnits may return no value. That compares unequal to any text, so a refused amount
        // fails here as well.
        EXPECT_EQ(toMicroUnits(raw.maker), str(row, "makerAmount")) << tick->text << " " << price << " " << size << " " << sideName(side);
        EXPECT_EQ(toMicroUnits(raw.taker), str(row, "takerAmount")) << tick->text << " " << price << " " << size << " " << sideName(side);
    }
    // Shows that the rows reach as many distinct ticks as the list allows, so adding a tick size
    // without adding vectors for it fails.
    EXPECT_EQ(ticksSeen.size(), allowedTickSizes().size());
}
