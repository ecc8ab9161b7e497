#pragma once

#include "runtime/Clock.h"

#include <cstdint>

namespace velkor::sim {

struct SimConfig {
    std::uint64_t seed = 1;
    bool traders = true;             // false: the deterministic mode, books move only when asked
    double traderRate = 40;          // trader actions per second
    Millis tickChangeEveryMs = 90'000; // 0: never
    Millis catalogueRefreshMs = 300'000; // a new catalogue generation this often; 0: never
    std::size_t extraEvents = 0;     // further generated games, for a catalogue of the real one's size
    std::size_t seedLevels = 6;      // opening levels per side of every market
    std::int64_t startingCollateralMicros = 10'000'000'000; // a wallet seen for the first time holds $10,000
    std::size_t ordersPageSize = 100; // rows per page of /data/orders
    Millis minedAfterMs = 2'000;      // a matched trade's MINED, then CONFIRMED, this long after the match
    Millis confirmedAfterMs = 4'000;
};

} // namespace velkor::sim
