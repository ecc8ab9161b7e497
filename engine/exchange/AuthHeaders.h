#pragma once

#include "crypto/Signer.h"
#include "crypto/Uint256.h"
#include "exchange/L2Credentials.h"
#include "runtime/Http.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace velkor {

using HeaderList = std::vector<HttpHeader>;

inline constexpr std::string_view kClobAuthMessage = "This message attests that I control the given wallet";

// The EIP-712 digest of ClobAuth {address, timestamp (as text), nonce, message} under ClobAuthDomain "1".
crypto::Bytes32 clobAuthDigest(const crypto::Address& address, std::int64_t timestamp, const crypto::Uint256& nonce,
                               std::uint64_t chainId);

// L1: proves control of the key; used only to create or derive API credentials.
// POLY_ADDRESS, POLY_SIGNATURE, POLY_TIMESTAMP, POLY_NONCE.
HeaderList createL1Headers(const crypto::Signer& signer, std::uint64_t chainId, std::int64_t timestamp,
                           const crypto::Uint256& nonce = crypto::Uint256());

// HMAC-SHA256 of <timestamp><METHOD><path><body> keyed by the decoded secret, as URL-safe Base64 that
// keeps its '=' padding. Throws std::invalid_argument for an empty secret.
std::string buildPolyHmacSignature(const SecretBuffer& secret, std::int64_t timestamp, std::string_view method,
                                   std::string_view requestPath, std::string_view body);

// L2: every private call. `requestPath` is the path without its query; `body` exactly the text sent.
// POLY_ADDRESS (the signing key's address, not the funder), POLY_SIGNATURE, POLY_TIMESTAMP,
// POLY_API_KEY, POLY_PASSPHRASE.
HeaderList createL2Headers(const crypto::Address& signerAddress, const L2Credentials& credentials,
                           std::string_view method, std::string_view requestPath, std::string_view body,
                           std::int64_t timestamp);

// A path without its query string ("/balance-allowance?x=1" → "/balance-allowance").
std::string_view pathWithoutQuery(std::string_view path);

} // namespace velkor
