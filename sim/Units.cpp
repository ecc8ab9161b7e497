/*
 * Converts order sides and fixed-point amounts between text and integers, and checks tick sizes
 * against a fixed list. Amounts are whole counts of the smallest unit, so no floating point
 * rounding enters. Bad text yields nothing rather than a partial value.
 */
#include "Units.h"

#include <array>

namespace velkor::sim {

std::string_view sideText(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

// Mixed case such as "Buy" is refused.
std::optional<Side> parseSide(std::string_view text)
{
    if (text == "BUY" || text == "buy")
        return Side::Buy;
    if (text == "SELL" || text == "sell")
        return Side::Sell;
    return std::nullopt;
}

// Takes unsigned decimals only: ".5" and "5." parse, while "." and "-1" do not.
std::optional<std::int64_t> parseScaled(std::string_view text, int decimals)
{
    constexpr std::int64_t kLimit = 9'000'000'000'000'000'000 / 10;
    if (text.empty())
        return std::nullopt;
    std::int64_t whole = 0;
    std::size_t i = 0;
    bool digits = false;
    for (; i < text.size() && text[i] != '.'; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        whole = whole * 10 + (c - '0');
        digits = true;
        // Capping the whole part at 900,000,000,000 keeps the scaled result within 64 bits for up
        // to 7 decimals.
        if (whole > kLimit / 1'000'000)
            return std::nullopt;
    }
    std::int64_t frac = 0;
    int fracDigits = 0;
    if (i < text.size()) {
        for (++i; i < text.size(); ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            digits = true;
            // With 2 decimals, "1.500" gives 150 but "1.505" is refused, never rounded.
            if (fracDigits == decimals) {
                if (c != '0')
                    return std::nullopt; // more precision than the unit carries
                continue;
            }
            frac = frac * 10 + (c - '0');
            ++fracDigits;
        }
    }
    if (!digits)
        return std::nullopt;
    std::int64_t scale = 1;
    for (int d = 0; d < decimals; ++d)
        scale *= 10;
    for (; fracDigits < decimals; ++fracDigits)
        frac *= 10;
    return whole * scale + frac;
}

std::string scaledText(std::int64_t value, int decimals)
{
    const bool negative = value < 0;
    // Negating as unsigned also handles the minimum int64, whose positive counterpart does not
    // fit.
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::uint64_t scale = 1;
    for (int d = 0; d < decimals; ++d)
        scale *= 10;
    std::string out = negative ? "-" : "";
    out += std::to_string(v / scale);
    std::uint64_t frac = v % scale;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // Restores leading zeros: 1050000 at 6 decimals leaves 50000, padded to "050000", trimmed
        // to "05", giving "1.05".
        f.insert(0, static_cast<std::size_t>(decimals) - f.size(), '0');
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        out += '.';
        out += f;
    }
    return out;
}

// Exact match, not a range: 20 is refused.
bool isAllowedTick(Pips tick)
{
    static constexpr std::array<Pips, 6> kTicks = {1000, 100, 50, 25, 10, 1};
    for (const Pips t : kTicks)
        if (t == tick)
            return true;
    return false;
}

} // namespace velkor::sim
