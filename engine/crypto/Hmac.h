#pragma once

#include "crypto/Hex.h"
#include "runtime/SecretBuffer.h"

namespace velkor::crypto {

// HMAC-SHA256. Computed here rather than with QMessageAuthenticationCode so that the key and its pads
// stay in wiped memory instead of Qt's own byte arrays.
Bytes32 hmacSha256(const SecretBuffer& key, ByteView message);

// Standard Base64 with '=' padding.
std::string base64(ByteView bytes);
// Base64 in either alphabet ('-'/'_' read as '+'/'/'), padding optional; characters outside the
// alphabets are skipped and decoding stops at the first '='. The result stays in wiped memory.
SecretBuffer decodeBase64Secret(const SecretBuffer& text);

} // namespace velkor::crypto
