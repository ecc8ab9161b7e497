/*
 * Converts 64-bit integers and decimal text to and from a 256-bit value kept as 32 bytes, most
 * significant first.
 */
#include "crypto/Uint256.h"

#include <algorithm>

namespace velkor::crypto {

Uint256::Uint256(std::uint64_t value)
{
    // Fills from the end: 0x1234 puts 0x34 in byte 31 and 0x12 in byte 30, and bytes 0 to 23 stay
    // zero.
    for (int i = 31; i >= 24; --i) {
        m_word[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

Uint256 Uint256::max()
{
    Uint256 out;
    out.m_word.fill(0xFF);
    return out;
}

std::optional<Uint256> Uint256::fromDecimal(std::string_view text)
{
    if (text.empty() || text.size() > 78)
        return std::nullopt;
    Uint256 out;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Multiplies the number by ten and adds the digit: with 25 held, a 6 gives 256, so byte 31
        // becomes 0 and 1 carries.
        unsigned carry = static_cast<unsigned>(c - '0');
        for (int i = 31; i >= 0; --i) {
            auto& byte = out.m_word[static_cast<std::size_t>(i)];
            const unsigned v = byte * 10u + carry;
            byte = static_cast<std::uint8_t>(v & 0xFF);
            carry = v >> 8;
        }
        // A 78-digit text can still pass 2^256, which shows as a carry out of byte 0.
        if (carry != 0)
            return std::nullopt;
    }
    return out;
}

std::string Uint256::toDecimal() const
{
    Bytes32 work = m_word;
    std::string digits;
    const auto isZero = [&work] { return std::all_of(work.begin(), work.end(), [](std::uint8_t b) { return b == 0; }); };
    // Long division by ten yields the lowest digit first; testing at the end gives zero its single
    // "0".
    do {
        unsigned rem = 0;
        for (auto& byte : work) {
            const unsigned v = rem << 8 | byte;
            byte = static_cast<std::uint8_t>(v / 10);
            rem = v % 10;
        }
        digits.push_back(static_cast<char>('0' + rem));
    } while (!isZero());
    std::reverse(digits.begin(), digits.end());
    return digits;
}

} // namespace velkor::crypto
