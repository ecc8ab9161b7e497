#pragma once

#include "crypto/Address.h"
#include "runtime/SecretBuffer.h"

#include <optional>
#include <string>

namespace velkor {

// The user's exchange API credentials and, once discovered, the account that makes orders. The secret
// (URL-safe Base64, the HMAC key) and the passphrase stay in wiped memory; the record crosses to the vault
// as JSON text.
struct L2Credentials {
    std::string key;
    SecretBuffer secret;
    SecretBuffer passphrase;
    std::optional<crypto::Address> funder;
    std::optional<int> signatureType;

    // The vault's JSON record {key, secret, passphrase, funder?, signatureType?}; nothing unless key,
    // secret and passphrase are texts. A malformed funder or signature type is left out.
    static std::optional<L2Credentials> fromJson(std::string_view text);
    std::string toJson() const;
    L2Credentials clone() const;
};

} // namespace velkor
