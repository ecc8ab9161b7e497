#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::crypto {

using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;
using ByteView = std::span<const std::uint8_t>;

// Lower-case hex, with "0x" in front when `prefixed`.
std::string toHex(ByteView bytes, bool prefixed = true);
void appendHex(std::string& out, ByteView bytes);

// Hex digits with an optional "0x"/"0X" prefix; an odd count or any other character gives nothing.
std::optional<Bytes> fromHex(std::string_view text);
// Exactly 32 bytes of hex ("0x" optional).
std::optional<Bytes32> bytes32FromHex(std::string_view text);

int hexDigitValue(char c); // -1 when not a hex digit

inline ByteView asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace velkor::crypto
