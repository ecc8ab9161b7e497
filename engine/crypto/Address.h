#pragma once

#include "crypto/Hex.h"

#include <array>
#include <compare>

namespace velkor::crypto {

// A 20-byte account address. Text forms: EIP-55 checksummed ("0x7E5F…") and lower case.
class Address {
public:
    Address() = default;
    explicit Address(const std::array<std::uint8_t, 20>& bytes) : m_bytes(bytes) {}

    // "0x" and 40 hex digits in any case. A mixed-case text must carry a valid checksum; an
    // all-lower or all-upper text is accepted as is.
    static std::optional<Address> parse(std::string_view text);
    // The last 20 bytes of a 32-byte word (CREATE2 hashes, ABI words).
    static Address fromWord(const Bytes32& word);

    std::string checksummed() const;
    std::string lower() const;
    const std::array<std::uint8_t, 20>& bytes() const { return m_bytes; }
    ByteView view() const { return m_bytes; }
    // Left-padded to a 32-byte ABI word.
    Bytes32 word() const;
    bool isZero() const;

    friend bool operator==(const Address&, const Address&) = default;
    friend auto operator<=>(const Address&, const Address&) = default;

private:
    std::array<std::uint8_t, 20> m_bytes{};
};

} // namespace velkor::crypto
