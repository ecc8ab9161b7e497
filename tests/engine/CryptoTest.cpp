/*
 * Checks the crypto layer against fixed vectors and hand-picked edge cases, from Keccak, hex and
 * addresses up to EIP-712 signing, HMAC, Base64 and wallet derivation. The tests share no state;
 * the key used in several of them is the number one, whose address is well known. Keys enter as
 * text in a SecretBuffer, pass through Signer::fromKeyText and come out as a Signer that gives an
 * address and signs digests. The later tests build on what the earlier ones pin: the typed-data
 * case relies on Keccak, ABI words, address parsing and signing together, so a fault low down
 * shows in several tests.
 */
#include "crypto/Abi.h"
#include "crypto/Eip712.h"
#include "crypto/Hmac.h"
#include "crypto/Keccak.h"
#include "crypto/Signer.h"
#include "crypto/Uint256.h"
#include "crypto/WalletAddresses.h"

#include <gtest/gtest.h>

using namespace velkor;
using namespace velkor::crypto;

namespace {

// Takes the text by value, so whatever takeText does to the string it is given stays in this copy
// and never reaches the caller's.
SecretBuffer secretText(std::string text) { return SecretBuffer::takeText(text); }

Signer signerFromHex(std::string hex)
{
    auto signer = Signer::fromKeyText(secretText(std::move(hex)));
    EXPECT_TRUE(signer.has_value());
    // The dereferenced optional is an lvalue, so the move is spelled out to hand the Signer over
    // instead of copying it.
    return std::move(*signer);
}

// 63 zeros and a 1 make 64 hex digits, a 32-byte big-endian 1. It is the smallest valid private
// key.
std::string keyOfOne() { return std::string(63, '0') + "1"; }

} // namespace

TEST(CryptoKeccak, MatchesEthereumKeccakNotSha3)
{
    // Ethereum's Keccak-256 and the standard SHA3-256 differ only in the padding byte, so even the
    // empty input tells them apart.
    EXPECT_EQ(toHex(keccak256(std::string_view())), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(toHex(keccak256(std::string_view("abc"))),
              "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    // The list form hashes its pieces as one stream: "ab" then "c" must equal "abc", with no
    // length or separator mixed in between.
    const std::string_view a = "ab", b = "c";
    EXPECT_EQ(keccak256({asBytes(a), asBytes(b)}), keccak256(std::string_view("abc")));
}

TEST(CryptoHex, RejectsOddLengthAndForeignCharacters)
{
    EXPECT_EQ(fromHex("0x0aFf"), (Bytes{0x0a, 0xff}));
    // Empty text is a valid, empty byte string, not a parse failure.
    EXPECT_EQ(fromHex(""), Bytes{});
    // One digit is half a byte and is refused rather than padded. The last check below is good
    // hex, but holds 1 byte where 32 are needed.
    EXPECT_FALSE(fromHex("0x0"));
    EXPECT_FALSE(fromHex("0xzz"));
    EXPECT_FALSE(bytes32FromHex("0x00"));
}

TEST(CryptoAddress, KeyOneIsTheKnownAddress)
{
    const Signer signer = signerFromHex(keyOfOne());
    EXPECT_EQ(signer.address().checksummed(), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
    EXPECT_EQ(signer.address().lower(), "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
}

TEST(CryptoAddress, Eip55ChecksumExamples)
{
    // The letter case of an EIP-55 address is itself a checksum. Comparing the printed form with
    // the input tests both directions: parse must accept the case pattern and checksummed() must
    // rebuild it.
    for (const char* text : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                             "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
        const auto parsed = Address::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->checksummed(), text);
    }
}

TEST(CryptoAddress, ParseRejectsBadChecksumAndShape)
{
    EXPECT_TRUE(Address::parse("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"));  // all lower: no checksum to check
    EXPECT_TRUE(Address::parse("0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"));  // all upper
    EXPECT_FALSE(Address::parse("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD")); // one letter's case wrong
    // Shape failures: no 0x prefix, 38 digits instead of 40, and 40 characters with a "g" among
    // them. The prefix is required here, while typed keys may leave it out.
    EXPECT_FALSE(Address::parse("5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
    EXPECT_FALSE(Address::parse("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeA"));
    EXPECT_FALSE(Address::parse("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAgd"));
}

struct KeyTextCase {
    // Also becomes the suffix of the generated test's name, so it may hold only letters, digits
    // and underscores, and must be unique in the list.
    const char* name;
    std::string text;
    KeyTextError error;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of dumping the struct's bytes.
void PrintTo(const KeyTextCase& c, std::ostream* os) { *os << c.name; }

class CryptoKeyText : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(CryptoKeyText, ValidatesTheTypedKey)
{
    const auto& c = GetParam();
    // Starts as None, so an accepted key passes whether or not fromKeyText writes to the out
    // parameter on success.
    KeyTextError error = KeyTextError::None;
    const auto signer = Signer::fromKeyText(secretText(c.text), &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(signer.has_value(), c.error == KeyTextError::None);
    // The accepted spellings are all the same key, the number one, so one address fits them all.
    if (signer) {
        EXPECT_EQ(signer->address().checksummed(), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
    }
}

// Blanks around the key are trimmed, but one inside is an error: InnerBlank is 31 zeros, a blank,
// 31 zeros and a 1, so its length of 64 is right and only the blank can fail it. ZeroKey and
// GroupOrder are 64 good digits that fail on range, since a key must lie from 1 to the group order
// minus 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CryptoKeyText,
    ::testing::Values(KeyTextCase{"WithPrefix", "0x" + keyOfOne(), KeyTextError::None},
                      KeyTextCase{"WithoutPrefix", keyOfOne(), KeyTextError::None},
                      KeyTextCase{"SurroundingBlanks", "  0x" + keyOfOne() + "\n", KeyTextError::None},
                      KeyTextCase{"UpperCasePrefix", "0X" + keyOfOne(), KeyTextError::None},
                      KeyTextCase{"Empty", "", KeyTextError::Empty},
                      KeyTextCase{"OnlyBlanks", " \t\n", KeyTextError::Empty},
                      KeyTextCase{"SixtyThreeDigits", "0x" + std::string(62, '0') + "1", KeyTextError::Malformed},
                      KeyTextCase{"SixtyFiveDigits", "0x" + std::string(64, '0') + "1", KeyTextError::Malformed},
                      KeyTextCase{"NonHexDigit", "0x" + std::string(63, '0') + "g", KeyTextError::Malformed},
                      KeyTextCase{"InnerBlank", "0x" + std::string(31, '0') + " " + std::string(31, '0') + "1",
                                  KeyTextError::Malformed},
                      KeyTextCase{"ZeroKey", "0x" + std::string(64, '0'), KeyTextError::Malformed},
                      KeyTextCase{"GroupOrder",
                                  "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
                                  KeyTextError::Malformed}),
    [](const ::testing::TestParamInfo<KeyTextCase>& p) { return std::string(p.param.name); });

TEST(CryptoUint256, DecimalRoundTripAndBounds)
{
    // This is 2^256 - 1, whose word is 32 bytes of ff. The number refused below is one higher and
    // must fail rather than wrap to zero.
    const std::string max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    ASSERT_TRUE(Uint256::fromDecimal(max));
    EXPECT_EQ(Uint256::fromDecimal(max)->toDecimal(), max);
    EXPECT_EQ(toHex(Uint256::fromDecimal(max)->word()), "0x" + std::string(64, 'f'));
    EXPECT_FALSE(Uint256::fromDecimal("115792089237316195423570985008687907853269984665640564039457584007913129639936"));
    EXPECT_FALSE(Uint256::fromDecimal(""));
    EXPECT_FALSE(Uint256::fromDecimal("-1"));
    EXPECT_FALSE(Uint256::fromDecimal("1.5"));
    EXPECT_FALSE(Uint256::fromDecimal(" 1"));
    EXPECT_EQ(Uint256::fromDecimal("0")->toDecimal(), "0");
    // Leading zeros are accepted but not kept, so text survives the round trip only in its
    // shortest form.
    EXPECT_EQ(Uint256::fromDecimal("000123")->toDecimal(), "123");
    EXPECT_EQ(Uint256(1'000'000).word(), Uint256::fromDecimal("1000000")->word());
}

// The "Ether Mail" example of the EIP-712 document, with its published hashes and signature.
TEST(CryptoEip712, EtherMailExample)
{
    const Eip712Domain domain{"Ether Mail", "1", 1, Address::parse("0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC")};
    EXPECT_EQ(toHex(domain.separator()), "0xf2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");

    // A type string lists the struct's own fields, then appends the structs it refers to. Mail
    // names Person twice but appends it once.
    const auto personType = keccak256(std::string_view("Person(string name,address wallet)"));
    const auto mailType =
        keccak256(std::string_view("Mail(Person from,Person to,string contents)Person(string name,address wallet)"));
    // A struct hash covers the type hash and then one 32-byte word per field in declared order. A
    // string goes in as its hash, an address as a padded word.
    const auto person = [&](std::string_view name, std::string_view wallet) {
        return AbiWriter().word(personType).hashOf(name).address(*Address::parse(wallet)).keccak();
    };
    // Nested structs enter as their own hashes, so both persons are hashed first and added as
    // plain words.
    const auto mail = AbiWriter()
                          .word(mailType)
                          .word(person("Cow", "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"))
                          .word(person("Bob", "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"))
                          .hashOf("Hello, Bob!")
                          .keccak();
    EXPECT_EQ(toHex(mail), "0xc52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
    const auto digest = typedDataDigest(domain.separator(), mail);
    EXPECT_EQ(toHex(digest), "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");

    // The example's private key is itself the Keccak hash of the text "cow".
    const Signer cow = signerFromHex(toHex(keccak256(std::string_view("cow"))));
    EXPECT_EQ(cow.address().checksummed(), "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826");
    // Comparing whole signatures works only because the nonce is derived from key and digest; a
    // random one would change them on each run. The last byte, 1c, is v = 28.
    EXPECT_EQ(toHex(cow.sign(digest)),
              "0x4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d"
              "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b915621c");
}

TEST(CryptoSigner, RecoveryFindsTheSignerAndRefusesMalformedV)
{
    const Signer signer = signerFromHex(keyOfOne());
    const auto digest = keccak256(std::string_view("velkor"));
    auto sig = signer.sign(digest);
    // A signature is 65 bytes: r and s of 32 each, then v at index 64.
    EXPECT_TRUE(sig[64] == 27 || sig[64] == 28);
    EXPECT_EQ(recoverAddress(digest, sig), signer.address());
    auto other = digest;
    // Flipping one digest bit may recover some other address or none at all, and the check below
    // passes in both cases.
    other[0] ^= 1;
    EXPECT_NE(recoverAddress(other, sig), signer.address());
    sig[64] = 31;
    EXPECT_FALSE(recoverAddress(digest, sig));
}

// The prefix carries the message length in decimal, here 11 for "hello world".
TEST(CryptoEip191, PersonalMessageDigest)
{
    // keccak256("\x19Ethereum Signed Message:\n11hello world"), as every Ethereum library computes it.
    EXPECT_EQ(toHex(personalMessageDigest("hello world")),
              "0xd9eba16ed0ecae432b71fe008c98cc872bb4cc214d3220a36f365326cf807d68");
}

// RFC 4231 test cases 2 (short key) and 6 (key longer than the block).
TEST(CryptoHmac, Rfc4231Vectors)
{
    // The length is given so that the literal's closing zero byte stays out of the key.
    const SecretBuffer jefe("Jefe", 4);
    EXPECT_EQ(toHex(hmacSha256(jefe, asBytes("what do ya want for nothing?")), false),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // 131 bytes exceed SHA-256's 64-byte block, so HMAC must hash the key before using it.
    const std::string longKey(131, '\xaa');
    const SecretBuffer key(longKey.data(), longKey.size());
    EXPECT_EQ(toHex(hmacSha256(key, asBytes("Test Using Larger Than Block-Size Key - Hash Key First")), false),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(CryptoBase64, SecretDecodesFromEitherAlphabetWithOrWithoutPadding)
{
    // fb ff bf splits into the six-bit values 62, 63, 62, 63, exactly the two characters in which
    // the alphabets differ. Five bytes leave a short last group, so padding is exercised too.
    const Bytes raw{0xfb, 0xff, 0xbf, 0x00, 0x10};
    EXPECT_EQ(base64(raw), "+/+/ABA=");
    for (std::string text : {"+/+/ABA=", "-_-_ABA=", "-_-_ABA", "+/+/ABA"}) {
        const SecretBuffer decoded = decodeBase64Secret(SecretBuffer(text.data(), text.size()));
        EXPECT_EQ(Bytes(decoded.data(), decoded.data() + decoded.size()), raw) << text;
    }
}

// EIP-1014's first example: deployer 0, salt 0, init code 0x00.
TEST(CryptoCreate2, Eip1014Example)
{
    // create2Address takes the hash of the init code, not the code itself.
    const std::uint8_t code[] = {0x00};
    EXPECT_EQ(create2Address(Address(), Bytes32{}, keccak256(ByteView(code))).checksummed(),
              "0x4D1A2e2bB4F88F0250f26Ffff098B0b30B26BF38");
}

TEST(CryptoWallets, CandidatesInDiscoveryOrderWithTheirSignatureTypes)
{
    const Signer signer = signerFromHex(keyOfOne());
    const auto candidates = walletCandidates(signer.address());
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0].address, signer.address());
    // Runs parallel to types below: both deposit wallet kinds sign as type 3, so the type alone
    // does not identify the kind.
    const WalletKind order[] = {WalletKind::Eoa, WalletKind::DepositBeacon, WalletKind::DepositUups,
                                WalletKind::PolyProxy, WalletKind::GnosisSafe};
    const int types[] = {0, 3, 3, 1, 2};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(candidates[i].kind, order[i]);
        EXPECT_EQ(walletSignatureType(candidates[i].kind), types[i]);
        // Comparing each candidate with those before it covers all ten pairs.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(candidates[i].address, candidates[j].address);
    }
}
