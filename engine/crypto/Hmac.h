#pragma once

#include "crypto/Hex.h"
#include "runtime/SecretBuffer.h"

namespace velkor::crypto {

// HMAC-SHA256. Computed here rather than with QMessageAuthenticationCode so that the key and its pads
// stay in wiped memory instead of Qt's own byte arrays.
// The pads live on the stack and are wiped on return: no locked-page allocation on the request path.
Bytes32 hmacSha256(ByteView key, ByteView message);
inline Bytes32 hmacSha256(const SecretBuffer& key, ByteView message) { return hmacSha256(ByteView(key.data(), key.size()), message); }

// Standard Base64 with '=' padding.
std::string base64(ByteView bytes);
// Base64 in either alphabet ('-'/'_' read as '+'/'/'), padding optional; characters outside the
// alphabets are skipped and decoding stops at the first '='. The result stays in wiped memory.
SecretBuffer decodeBase64Secret(const SecretBuffer& text);
// The same decoding into `out` (at least text.size() * 3 / 4 + 3 bytes); returns the decoded length.
std::size_t decodeBase64Into(const SecretBuffer& text, std::uint8_t* out);

} // namespace velkor::crypto
