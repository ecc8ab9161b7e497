#pragma once

#include "crypto/Hex.h"

namespace velkor::crypto {

// An unsigned 256-bit integer as its 32-byte big-endian ABI word; only what hashing and wire text need.
class Uint256 {
public:
    Uint256() = default;
    explicit Uint256(std::uint64_t value);

    // Decimal digits only (no sign, no blanks, at least one digit); nothing when empty, malformed or ≥ 2^256.
    static std::optional<Uint256> fromDecimal(std::string_view text);
    // 2^256 − 1.
    static Uint256 max();

    std::string toDecimal() const;
    const Bytes32& word() const { return m_word; }

    friend bool operator==(const Uint256&, const Uint256&) = default;

private:
    Bytes32 m_word{};
};

} // namespace velkor::crypto
