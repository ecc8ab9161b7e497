/*
 * Converts addresses between text, 20 raw bytes and 32-byte words. Parsing mixed-case text relies
 * on checksummed() to rebuild the expected spelling, so a change to that method also changes which
 * input is accepted.
 */
#include "crypto/Address.h"

#include "crypto/Keccak.h"

#include <algorithm>
#include <cctype>

namespace velkor::crypto {

std::optional<Address> Address::parse(std::string_view text)
{
    if (text.size() != 42 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    const auto digits = text.substr(2);
    const auto bytes = fromHex(digits);
    if (!bytes)
        return std::nullopt;
    Address out;
    std::copy(bytes->begin(), bytes->end(), out.m_bytes.begin());
    const bool hasLower = std::any_of(digits.begin(), digits.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    const bool hasUpper = std::any_of(digits.begin(), digits.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    if (hasLower && hasUpper && out.checksummed().substr(2) != digits)
        return std::nullopt;
    return out;
}

Address Address::fromWord(const Bytes32& word)
{
    Address out;
    // The address fills bytes 12 to 31 of the word, the same place word() writes it.
    std::copy(word.begin() + 12, word.end(), out.m_bytes.begin());
    return out;
}

std::string Address::lower() const { return toHex(m_bytes); }

std::string Address::checksummed() const
{
    std::string hex = toHex(m_bytes, false);
    // The hash covers the lower-case digits as text, without "0x", not the 20 raw bytes.
    const auto hash = keccak256(std::string_view(hex));
    for (std::size_t i = 0; i < hex.size(); ++i) {
        // Digit i is paired with hash nibble i, high half first: digit 3 takes the low half of
        // hash[1]. Decimal digits pass through toupper unchanged.
        const int nibble = (i % 2 == 0) ? hash[i / 2] >> 4 : hash[i / 2] & 0xF;
        if (nibble >= 8)
            hex[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return "0x" + hex;
}

Bytes32 Address::word() const
{
    Bytes32 out{};
    std::copy(m_bytes.begin(), m_bytes.end(), out.begin() + 12);
    return out;
}

bool Address::isZero() const
{
    return std::all_of(m_bytes.begin(), m_bytes.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace velkor::crypto
