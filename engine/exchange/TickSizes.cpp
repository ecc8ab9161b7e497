/*
 * Keeps the exchange's six ticks in one constant table of static lifetime, so the pointers that
 * matchTickSize hands out stay valid; a NaN or infinite tick is turned away before the comparison.
 */
#include "exchange/TickSizes.h"

#include <cmath>

namespace velkor {

const std::array<TickSize, 6>& allowedTickSizes()
{
    static constexpr std::array<TickSize, 6> kTicks{{
        {"0.1", 0.1, {1, 2, 3}},
        {"0.01", 0.01, {2, 2, 4}},
        {"0.005", 0.005, {3, 2, 5}},
        {"0.0025", 0.0025, {4, 2, 6}},
        {"0.001", 0.001, {3, 2, 5}},
        {"0.0001", 0.0001, {4, 2, 6}},
    }};
    return kTicks;
}

const TickSize* matchTickSize(double tick)
{
    if (!std::isfinite(tick))
        return nullptr;
    for (const auto& t : allowedTickSizes())
        if (std::fabs(t.value - tick) < 1e-9)
            return &t;
    return nullptr;
}

} // namespace velkor
