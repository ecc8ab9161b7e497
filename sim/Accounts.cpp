/*
 * Issues API credentials and checks the two kinds of signed request against them. checkL1 recovers
 * the signer of a typed-data signature, and the address and nonce it returns are what create and
 * derive take. checkL2 looks the credentials up by key and recomputes the request's HMAC with
 * their secret. Two maps carry the state: m_keyOf leads from address and nonce to the key, m_byKey
 * from the key to the credentials, and create fills both together.
 */
#include "Accounts.h"

#include "crypto/Hex.h"
#include "crypto/Hmac.h"
#include "crypto/Signer.h"
#include "exchange/AuthHeaders.h"

#include <algorithm>
#include <charconv>

namespace velkor::sim {

using namespace crypto;

namespace {

// The whole text must be one number: "12a" stops before the end, "+5" and an empty text do not
// parse, and a value beyond 64 bits sets `ec`. "-5" is accepted.
std::optional<std::int64_t> integerText(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

bool withinWindow(std::int64_t timestamp, std::int64_t nowSeconds)
{
    // Both ends count: at 1000 s, the timestamps 940 to 1060 pass and 939 does not.
    return timestamp >= nowSeconds - Accounts::kWindowSeconds && timestamp <= nowSeconds + Accounts::kWindowSeconds;
}

// Constant time, so the comparison tells nothing about how much of a guess was right.
bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Every byte is visited and its differing bits gathered, with no exit at the first mismatch.
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Lower case and decimal give each pair one spelling, so the same address and nonce always meet
// the same slot.
std::string slotOf(const Address& address, const Uint256& nonce) { return address.lower() + "|" + nonce.toDecimal(); }

} // namespace

std::optional<Accounts::L1> Accounts::checkL1(const Request& request, std::int64_t nowSeconds, std::string& error) const
{
    // Set in advance, so each early return below carries this text unless it sets a more precise
    // one; success clears it.
    error = "Invalid L1 Request headers";
    const auto address = Address::parse(request.header("POLY_ADDRESS"));
    const auto signature = fromHex(request.header("POLY_SIGNATURE"));
    const auto timestamp = integerText(request.header("POLY_TIMESTAMP"));
    const std::string nonceText = request.header("POLY_NONCE");
    // An empty nonce stands for the default Uint256, the one provision uses.
    const auto nonce = nonceText.empty() ? std::optional<Uint256>(Uint256()) : Uint256::fromDecimal(nonceText);
    if (!address || !signature || signature->size() != 65 || !timestamp || !nonce)
        return std::nullopt;
    if (!withinWindow(*timestamp, nowSeconds)) {
        error = "Invalid L1 Request headers: timestamp too far from server time";
        return std::nullopt;
    }
    // std::copy does not check the room in `sig`, so the test for 65 bytes has to come first.
    Signature sig{};
    std::copy(signature->begin(), signature->end(), sig.begin());
    // The digest includes the claimed address, and the recovered signer must be that same address:
    // nobody can sign for another.
    const auto signer = recoverAddress(clobAuthDigest(*address, *timestamp, *nonce, kChainId), sig);
    if (!signer || *signer != *address)
        return std::nullopt;
    error.clear();
    return L1{*address, *nonce};
}

const ApiKey* Accounts::checkL2(const Request& request, std::string_view signedPath, std::int64_t nowSeconds) const
{
    const ApiKey* creds = byKey(request.header("POLY_API_KEY"));
    if (!creds || !sameText(request.header("POLY_PASSPHRASE"), creds->passphrase))
        return nullptr;
    const auto address = Address::parse(request.header("POLY_ADDRESS"));
    const auto timestamp = integerText(request.header("POLY_TIMESTAMP"));
    // Credentials work only for the address they were made for, even with the right key and
    // passphrase.
    if (!address || *address != creds->address || !timestamp || !withinWindow(*timestamp, nowSeconds))
        return nullptr;
    std::string secretText = creds->secret;
    const SecretBuffer secret = SecretBuffer::takeText(secretText);
    // The HMAC covers the method, path and body as received, so a change to one of them gives
    // another signature.
    const std::string expected = buildPolyHmacSignature(secret, *timestamp, request.method, signedPath, request.body);
    return sameText(request.header("POLY_SIGNATURE"), expected) ? creds : nullptr;
}

ApiKey Accounts::make(const Address& address, const Uint256& nonce) const
{
    // Credentials are a function of the run's seed, the address and the nonce, so a derive finds them again.
    const std::string seedText = "velkor-sim-credentials|" + std::to_string(m_seed);
    // The label keeps the three values apart although seed, address and nonce are the same.
    auto mac = [&](std::string_view label) {
        return hmacSha256(asBytes(seedText), asBytes(std::string(label) + "|" + slotOf(address, nonce)));
    };
    const std::string k = toHex(mac("key"), false);
    ApiKey out;
    // Shapes the digest as a version 4 UUID: digits 12 and 16 are skipped in favour of the fixed
    // "4" and "a". Hex starting 0123456789abcdef0123456789abcdef gives
    // 01234567-89ab-4def-a123-456789abcdef.
    out.key = k.substr(0, 8) + "-" + k.substr(8, 4) + "-4" + k.substr(13, 3) + "-a" + k.substr(17, 3) + "-" + k.substr(20, 12);
    out.secret = base64(mac("secret"));
    // These two replacements turn standard Base64 into the URL-safe alphabet.
    std::replace(out.secret.begin(), out.secret.end(), '+', '-');
    std::replace(out.secret.begin(), out.secret.end(), '/', '_');
    out.passphrase = toHex(mac("passphrase"), false);
    out.address = address;
    return out;
}

const ApiKey* Accounts::create(const Address& address, const Uint256& nonce)
{
    const std::string slot = slotOf(address, nonce);
    if (m_keyOf.count(slot))
        return nullptr;
    ApiKey made = make(address, nonce);
    m_keyOf[slot] = made.key;
    const std::string key = made.key;
    // The pointer stays valid as the map grows, because std::map does not move its elements.
    return &(m_byKey[key] = std::move(made));
}

const ApiKey* Accounts::derive(const Address& address, const Uint256& nonce) const
{
    const auto found = m_keyOf.find(slotOf(address, nonce));
    return found == m_keyOf.end() ? nullptr : byKey(found->second);
}

const ApiKey& Accounts::provision(const Address& address)
{
    if (const ApiKey* existing = derive(address, Uint256()))
        return *existing;
    // create cannot return null here: derive has just shown that the slot is free.
    return *create(address, Uint256());
}

const ApiKey* Accounts::byKey(std::string_view key) const
{
    // The map's transparent comparator (std::less<>) lets a string_view be looked up without
    // building a string.
    const auto found = m_byKey.find(key);
    return found == m_byKey.end() ? nullptr : &found->second;
}

} // namespace velkor::sim
