#pragma once

#include "crypto/Hex.h"

#include <initializer_list>

namespace velkor::crypto {

// Ethereum's Keccak-256 (the original padding, not NIST SHA3-256).
Bytes32 keccak256(ByteView data);
inline Bytes32 keccak256(std::string_view text) { return keccak256(asBytes(text)); }
// Hash of the concatenation of the parts, without building it first.
Bytes32 keccak256(std::initializer_list<ByteView> parts);

} // namespace velkor::crypto
