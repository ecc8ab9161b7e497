/*
 * Turns bytes into hex text and back. Encoding writes two digits per byte, high half first;
 * decoding reads each digit through hexDigitValue() and gives up at the first bad one, so no
 * partial result is returned.
 */
#include "crypto/Hex.h"

namespace velkor::crypto {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, ByteView bytes)
{
    // Text already in the string is kept and the digits go after it, which lets toHex() put "0x"
    // there first.
    const auto start = out.size();
    out.resize(start + bytes.size() * 2);
    char* p = out.data() + start;
    for (const auto b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 0xF];
    }
}

std::string toHex(ByteView bytes, bool prefixed)
{
    std::string out;
    out.reserve(bytes.size() * 2 + 2);
    if (prefixed)
        out = "0x";
    appendHex(out, bytes);
    return out;
}

std::optional<Bytes> fromHex(std::string_view text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Tested after the prefix is gone. Empty text or a bare "0x" passes and yields an empty array
    // rather than nothing.
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigitValue(text[2 * i]);
        const int lo = hexDigitValue(text[2 * i + 1]);
        // A -1 must be caught before the halves are packed. For "a5" they are 10 and 5, giving
        // 165.
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::optional<Bytes32> bytes32FromHex(std::string_view text)
{
    const auto bytes = fromHex(text);
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    Bytes32 out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

} // namespace velkor::crypto
