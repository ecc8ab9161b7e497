#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::sim {

// Prices are whole multiples of the finest tick the exchange allows (0.0001); amounts and share counts are
// whole multiples of 1e-6, as on the wire. Integer arithmetic keeps the book exact.
using Pips = std::int64_t;
using Micros = std::int64_t;

constexpr Pips kPipsPerUnit = 10'000;
constexpr Micros kMicrosPerUnit = 1'000'000;
constexpr Micros kMicrosPerPip = kMicrosPerUnit / kPipsPerUnit;

enum class Side { Buy, Sell };

std::string_view sideText(Side side);
std::optional<Side> parseSide(std::string_view text);
inline Side opposite(Side side) { return side == Side::Buy ? Side::Sell : Side::Buy; }

// Exact decimal text with at most `decimals` decimals scaled by 10^decimals ("0.55", 4 → 5500); nothing for
// signs, exponents, more decimals than allowed, or values beyond ~9e12 units.
std::optional<std::int64_t> parseScaled(std::string_view text, int decimals);
// Shortest decimal text of value / 10^decimals ("5500", 4 → "0.55"; 0 → "0").
std::string scaledText(std::int64_t value, int decimals);

inline std::optional<Pips> parsePips(std::string_view text) { return parseScaled(text, 4); }
inline std::optional<Micros> parseMicros(std::string_view text) { return parseScaled(text, 6); }
inline std::string pipsText(Pips price) { return scaledText(price, 4); }
inline std::string microsText(Micros amount) { return scaledText(amount, 6); }
inline double pipsValue(Pips price) { return static_cast<double>(price) / kPipsPerUnit; }
inline double microsValue(Micros amount) { return static_cast<double>(amount) / kMicrosPerUnit; }
// Collateral of `size` shares at `price`, in micro-dollars (exact: a pip is 100 micros).
inline Micros notional(Pips price, Micros size) { return price * size / kPipsPerUnit; }

// Allowed tick sizes of the exchange, in pips: 0.1, 0.01, 0.005, 0.0025, 0.001, 0.0001.
bool isAllowedTick(Pips tick);

} // namespace velkor::sim
