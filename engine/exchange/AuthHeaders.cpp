/*
 * Builds the two sets of headers that authenticate requests: L1 with an EIP-712 signature by the
 * wallet key, L2 with an HMAC keyed by the API secret. Each set sends the same timestamp that its
 * signature covers. For L2 the method, path and body must also match the request as sent, or the
 * exchange computes a different HMAC.
 */
#include "exchange/AuthHeaders.h"

#include "crypto/Eip712.h"
#include "crypto/Hmac.h"
#include "crypto/Keccak.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace velkor {

using namespace crypto;

Bytes32 clobAuthDigest(const Address& address, std::int64_t timestamp, const Uint256& nonce, std::uint64_t chainId)
{
    static const Bytes32 kTypeHash =
        keccak256(std::string_view("ClobAuth(address address,string timestamp,uint256 nonce,string message)"));
    const Eip712Domain domain{"ClobAuthDomain", "1", chainId, std::nullopt};
    AbiWriter w;
    // Fields follow the order of the type string. The timestamp is declared as a string there, so
    // the hash of its decimal text goes in, not a number.
    w.word(kTypeHash).address(address).hashOf(std::to_string(timestamp)).uint(nonce).hashOf(kClobAuthMessage);
    return typedDataDigest(domain.separator(), w.keccak());
}

HeaderList createL1Headers(const Signer& signer, std::uint64_t chainId, std::int64_t timestamp, const Uint256& nonce)
{
    const Signature sig = signer.sign(clobAuthDigest(signer.address(), timestamp, nonce, chainId));
    return {
        {"POLY_ADDRESS", signer.address().checksummed()},
        {"POLY_SIGNATURE", toHex(sig)},
        {"POLY_TIMESTAMP", std::to_string(timestamp)},
        {"POLY_NONCE", nonce.toDecimal()},
    };
}

std::string buildPolyHmacSignature(const SecretBuffer& secret, std::int64_t timestamp, std::string_view method,
                                   std::string_view requestPath, std::string_view body)
{
    if (secret.empty())
        throw std::invalid_argument("buildPolyHmacSignature: secret is empty");
    // The parts are joined without separators: 1700000000, "post", "/order" and "{}" give
    // "1700000000POST/order{}".
    std::string message = std::to_string(timestamp);
    message.reserve(message.size() + method.size() + requestPath.size() + body.size());
    std::transform(method.begin(), method.end(), std::back_inserter(message),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    message += requestPath;
    message += body;
    // API secrets are short: decode on the stack (wiped below) rather than into locked pages.
    std::uint8_t stackKey[192];
    // Base64 turns four characters into three bytes, and the extra 3 covers the rounding: 44
    // characters need 36 bytes. Secrets of up to 253 characters fit the stack buffer.
    const bool small = secret.size() * 3 / 4 + 3 <= sizeof stackKey;
    SecretBuffer heapKey(small ? 0 : secret.size() * 3 / 4 + 3);
    std::uint8_t* keyBytes = small ? stackKey : heapKey.data();
    const std::size_t keyLength = decodeBase64Into(secret, keyBytes);
    const Bytes32 digest = hmacSha256(ByteView(keyBytes, keyLength), asBytes(message));
    // A plain memset could be optimised away here, because the buffer is not read again.
    sodium_memzero(stackKey, sizeof stackKey);
    std::string out = base64(digest);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

HeaderList createL2Headers(const Address& signerAddress, const L2Credentials& credentials, std::string_view method,
                           std::string_view requestPath, std::string_view body, std::int64_t timestamp)
{
    return {
        {"POLY_ADDRESS", signerAddress.checksummed()},
        {"POLY_SIGNATURE", buildPolyHmacSignature(credentials.secret, timestamp, method, requestPath, body)},
        {"POLY_TIMESTAMP", std::to_string(timestamp)},
        {"POLY_API_KEY", credentials.key},
        {"POLY_PASSPHRASE", std::string(credentials.passphrase.view())},
    };
}

std::string_view pathWithoutQuery(std::string_view path)
{
    // Without a '?' find gives npos and substr keeps the whole path. The result points into the
    // caller's text and must not outlive it.
    return path.substr(0, path.find('?'));
}

} // namespace velkor
