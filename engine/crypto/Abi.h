#pragma once

#include "crypto/Address.h"
#include "crypto/Uint256.h"

namespace velkor::crypto {

// Static Solidity ABI encoding: a sequence of 32-byte words (uint256, address, bytes32, and the
// Keccak-256 of dynamic values, as EIP-712 encodes them).
class AbiWriter {
public:
    AbiWriter() { m_bytes.reserve(12 * 32); }

    AbiWriter& word(const Bytes32& value);
    AbiWriter& uint(const Uint256& value) { return word(value.word()); }
    AbiWriter& uint(std::uint64_t value) { return word(Uint256(value).word()); }
    AbiWriter& address(const Address& value) { return word(value.word()); }
    // EIP-712 encoding of `string` and `bytes` members: the Keccak-256 of their contents.
    AbiWriter& hashOf(std::string_view contents);

    const Bytes& bytes() const { return m_bytes; }
    Bytes32 keccak() const;

private:
    Bytes m_bytes;
};

} // namespace velkor::crypto
