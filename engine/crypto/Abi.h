#pragma once

#include "crypto/Address.h"
#include "crypto/Uint256.h"

#include <vector>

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
    AbiWriter& hashOf(ByteView contents);

    const Bytes& bytes() const { return m_bytes; }
    Bytes32 keccak() const;

private:
    Bytes m_bytes;
};

// The first four bytes of keccak256 of a function's canonical signature, e.g. "approve(address,uint256)".
std::array<std::uint8_t, 4> functionSelector(std::string_view signature);

// A contract call's data in the standard ABI: the selector, the head (static words and the offsets of
// dynamic arguments), then the tail (each dynamic argument: its length and its items).
class AbiCall {
public:
    explicit AbiCall(std::string_view signature);

    AbiCall& word(const Bytes32& value);
    AbiCall& uint(const Uint256& value) { return word(value.word()); }
    AbiCall& uint(std::uint64_t value) { return word(Uint256(value).word()); }
    AbiCall& address(const Address& value) { return word(value.word()); }
    AbiCall& boolean(bool value) { return uint(value ? 1 : 0); }
    AbiCall& uintArray(const std::vector<Uint256>& items);

    Bytes data() const;

private:
    struct Head {
        Bytes32 word{};
        std::optional<std::size_t> tailAt; // a dynamic argument: the offset of its tail
    };
    std::array<std::uint8_t, 4> m_selector;
    std::vector<Head> m_head;
    Bytes m_tail;
};

} // namespace velkor::crypto
