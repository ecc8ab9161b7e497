#pragma once

#include "exchange/OrderTypes.h"
#include "exchange/TickSizes.h"

#include <optional>
#include <string>

namespace velkor {

// What the maker gives and receives, in whole units (collateral dollars or shares), rounded the way the
// exchange's own client rounds them: in binary floating point, deciding "has more decimals than
// allowed" on the number's shortest text. Matching it digit for digit keeps our orders identical to
// the ones the exchange expects for the same request.
struct RawAmounts {
    double maker = 0;
    double taker = 0;
};

RawAmounts rawOrderAmounts(Side side, double size, double price, const RoundConfig& round);

// Integer text of 1e-6 units of an amount, converted exactly from its shortest decimal text; a
// seventh decimal and beyond rounds half up. Nothing for negative, non-finite or huge (≥ 1e15) amounts.
std::optional<std::string> toMicroUnits(double amount);

// The text JavaScript's Number#toString gives (shortest round-trip digits; exponent form below 1e-6
// and from 1e21).
std::string jsNumberText(double value);
// Digits after the '.' of jsNumberText (0 for integers and for exponent forms without a '.').
int decimalPlaces(double value);

double roundNormal(double value, int decimals);
double roundDown(double value, int decimals);
double roundUp(double value, int decimals);

} // namespace velkor
