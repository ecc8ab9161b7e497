#pragma once

#include "ladder/OrderCancel.h"
#include "market/BookState.h"
#include "runtime/Json.h"

#include <cstdio>
#include <string>

namespace velkor {

// A ladder notice by its leaf under `ladder.avisos`, with its arguments and the Portuguese text.
inline Notice avisos(std::string leaf, boost::json::array args, std::string text)
{
    return Notice{"ladder.avisos." + leaf, std::move(args), std::move(text)};
}

// Dollars with two decimals, as the notices show them.
inline std::string money(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

// Shares to cents, without trailing zeros.
inline std::string sharesText(double x) { return json::formatDecimal(market::roundTo(x, 2)); }

} // namespace velkor
