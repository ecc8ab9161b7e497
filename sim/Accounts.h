#pragma once

#include "HttpTypes.h"

#include "crypto/Address.h"
#include "crypto/Uint256.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::sim {

// One set of API credentials: the key, the HMAC secret (URL-safe Base64) and the passphrase, bound to the
// address of the key that made them with an L1 signature.
struct ApiKey {
    std::string key;
    std::string secret;
    std::string passphrase;
    crypto::Address address;
};

// The exchange's two authentications. L1: the ClobAuth EIP-712 signature, which creates or derives API
// credentials. L2: the HMAC of timestamp, method, path and body under those credentials, on every private
// call. Both refuse a timestamp further than kWindowSeconds from exchange time.
class Accounts {
public:
    static constexpr std::int64_t kWindowSeconds = 60;
    static constexpr std::uint64_t kChainId = 137;

    explicit Accounts(std::uint64_t seed) : m_seed(seed) {}

    struct L1 {
        crypto::Address address;
        crypto::Uint256 nonce;
    };
    // The signer of valid L1 headers, or the refusal text.
    std::optional<L1> checkL1(const Request& request, std::int64_t nowSeconds, std::string& error) const;
    // The credentials of valid L2 headers over `signedPath` (the exchange path, without query) and the body.
    const ApiKey* checkL2(const Request& request, std::string_view signedPath, std::int64_t nowSeconds) const;

    // POST /auth/api-key: new credentials for (address, nonce); nothing when they exist already.
    const ApiKey* create(const crypto::Address& address, const crypto::Uint256& nonce);
    // GET /auth/derive-api-key: the credentials created for (address, nonce), if any.
    const ApiKey* derive(const crypto::Address& address, const crypto::Uint256& nonce) const;
    // Creates or derives at once (the demo's wallet).
    const ApiKey& provision(const crypto::Address& address);
    const ApiKey* byKey(std::string_view key) const;

private:
    ApiKey make(const crypto::Address& address, const crypto::Uint256& nonce) const;

    std::uint64_t m_seed;
    std::map<std::string, ApiKey, std::less<>> m_byKey;
    std::map<std::string, std::string, std::less<>> m_keyOf; // address ‖ nonce → key
};

} // namespace velkor::sim
