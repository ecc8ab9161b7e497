/*
 * Checks both sets of authentication headers against results obtained another way. The L2 set
 * carries an HMAC over timestamp, method, path and body, which the tests recompute from the raw
 * key. The L1 set carries a signature, which the tests verify by recovering the signer's address.
 * A fixed timestamp and a fixed signing key keep the inputs the same on each run.
 */
#include "crypto/Hmac.h"
#include "crypto/Keccak.h"
#include "exchange/AuthHeaders.h"

#include <gtest/gtest.h>

using namespace velkor;
using namespace velkor::crypto;

namespace {

constexpr std::int64_t kTs = 1'767'225'600;

// The secret is Base64 text that the signing code decodes, so tests pass base64(key) here and the
// raw bytes to expectedSignature().
L2Credentials creds(std::string secret)
{
    L2Credentials c;
    c.key = "api-key";
    c.secret = SecretBuffer(secret.data(), secret.size());
    c.passphrase = SecretBuffer("pass", 4);
    return c;
}

Signer keyOne()
{
    std::string text = "0x" + std::string(63, '0') + "1";
    return std::move(*Signer::fromKeyText(SecretBuffer::takeText(text)));
}

// The expected value computed by hand: HMAC over the message text, standard Base64, then -/_.
std::string expectedSignature(const Bytes& key, const std::string& message)
{
    std::string b64 = base64(hmacSha256(SecretBuffer(key.data(), key.size()), asBytes(message)));
    for (auto& c : b64)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return b64;
}

} // namespace

struct L2Case {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    const char* signedText; // after the timestamp
};
void PrintTo(const L2Case& c, std::ostream* os) { *os << c.name; }

class HeadersL2 : public ::testing::TestWithParam<L2Case> {};

TEST_P(HeadersL2, SignsTimestampMethodPathWithoutQueryAndBody)
{
    const auto& c = GetParam();
    const Bytes key = fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff").value();
    // The query is stripped before the path is handed over, so /data/orders?next_cursor=MTAw is
    // signed as /data/orders.
    const auto headers = createL2Headers(keyOne().address(), creds(base64(key)), c.method, pathWithoutQuery(c.path), c.body, kTs);
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers[0].name, "POLY_ADDRESS");
    EXPECT_EQ(headers[0].value, "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
    EXPECT_EQ(headers[1].name, "POLY_SIGNATURE");
    // The parts are joined without separators: Cancel signs 1767225600DELETE/order followed
    // directly by the JSON body.
    EXPECT_EQ(headers[1].value, expectedSignature(key, std::to_string(kTs) + c.signedText));
    EXPECT_EQ(headers[2].value, std::to_string(kTs));
    EXPECT_EQ(headers[3].name, "POLY_API_KEY");
    EXPECT_EQ(headers[3].value, "api-key");
    EXPECT_EQ(headers[4].name, "POLY_PASSPHRASE");
    EXPECT_EQ(headers[4].value, "pass");
}

// The method is upper-cased before signing, so "delete" and "DELETE" produce the same message.
INSTANTIATE_TEST_SUITE_P(
    Calls, HeadersL2,
    ::testing::Values(
        L2Case{"Balance", "GET", "/balance-allowance?asset_type=COLLATERAL&signature_type=1", "", "GET/balance-allowance"},
        L2Case{"Cancel", "DELETE", "/order", R"({"orderID":"0xabc"})", R"(DELETE/order{"orderID":"0xabc"})"},
        L2Case{"OpenOrdersPage", "GET", "/data/orders?next_cursor=MTAw", "", "GET/data/orders"},
        L2Case{"LowerCaseMethod", "delete", "/order", "{}", "DELETE/order{}"}),
    [](const ::testing::TestParamInfo<L2Case>& p) { return std::string(p.param.name); });

TEST(HeadersHmac, UrlSafeUnpaddedSecretIsTheSameKeyAndTheSignatureKeepsPadding)
{
    // 0xfb 0xff 0xbf... encodes with '+' and '/' in standard Base64.
    const Bytes key{0xfb, 0xff, 0xbf, 0xfb, 0xff, 0xbf, 0x01};
    const std::string standard = base64(key);
    ASSERT_EQ(standard, "+/+/+/+/AQ==");
    // The same seven bytes in the URL-safe alphabet, without the trailing ==. Decoding has to
    // accept both forms.
    const std::string urlSafe = "-_-_-_-_AQ";
    const std::string a = buildPolyHmacSignature(creds(standard).secret, kTs, "GET", "/x", "");
    const std::string b = buildPolyHmacSignature(creds(urlSafe).secret, kTs, "GET", "/x", "");
    EXPECT_EQ(a, b);
    // An HMAC-SHA256 is 32 bytes, ten groups of three plus two, which gives 44 Base64 characters
    // ending in a single "=".
    EXPECT_EQ(a.size(), 44u);
    EXPECT_EQ(a.back(), '=');
    EXPECT_EQ(a.find_first_of("+/"), std::string::npos);
}

TEST(HeadersHmac, EmptySecretIsAnError)
{
    // An empty secret must throw, because HMAC itself accepts an empty key and would return a
    // signature that looks normal.
    try {
        buildPolyHmacSignature(SecretBuffer(), kTs, "GET", "/x", "");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "buildPolyHmacSignature: secret is empty");
    }
}

TEST(HeadersL1, ClobAuthSignatureRecoversToTheKey)
{
    const Signer signer = keyOne();
    const auto headers = createL1Headers(signer, 137, kTs, Uint256(5));
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].value, signer.address().checksummed());
    EXPECT_EQ(headers[2].value, std::to_string(kTs));
    EXPECT_EQ(headers[3].value, "5");
    const auto bytes = fromHex(headers[1].value).value();
    ASSERT_EQ(bytes.size(), 65u);
    Signature sig;
    std::copy(bytes.begin(), bytes.end(), sig.begin());
    EXPECT_EQ(recoverAddress(clobAuthDigest(signer.address(), kTs, Uint256(5), 137), sig), signer.address());
    // One second more changes the digest, so recovery gives a different address; this proves that
    // the timestamp is signed.
    EXPECT_NE(recoverAddress(clobAuthDigest(signer.address(), kTs + 1, Uint256(5), 137), sig), signer.address());
}
