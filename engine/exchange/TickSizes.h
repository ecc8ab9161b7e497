#pragma once

#include <array>
#include <string_view>

namespace velkor {

// Decimals kept for the price, the share size and the collateral amount of an order.
struct RoundConfig {
    int price;
    int size;
    int amount;
};

struct TickSize {
    std::string_view text;
    double value;
    RoundConfig round;
};

// The exchange's tick sizes, each with its rounding configuration.
const std::array<TickSize, 6>& allowedTickSizes();

// The allowed tick within 1e-9 of `tick`; nothing otherwise.
const TickSize* matchTickSize(double tick);

} // namespace velkor
