#pragma once

#include "market/BookState.h"
#include "market/TradeListeners.h"
#include "market/TradesFetch.h"

#include <string>
#include <vector>

namespace velkor::market {

// A market's trade history on this token's prices: the opposite token's trades at 1 − price, every price
// rounded to the tick.
struct HistoryAggregate {
    PriceMap porPreco;
    int usados = 0;
    int descartados = 0;
    double ateSegundos = 0; // the newest timestamp among the rows used

    // Rows of the token or the opposite token with 0 < price < 1 and size > 0 count; the rest are discarded.
    static HistoryAggregate of(const std::vector<TradeRow>& rows, const std::string& token, const std::string& opposite,
                               double tick);

    struct Merge {
        int mantidos = 0;      // arrived after the newest history trade: added
        int jaNoHistorico = 0; // arrived before it: already counted
    };
    // Adds the live trades captured during the load that the history cannot hold yet.
    Merge merge(const std::vector<LiveTrade>& captured);
};

} // namespace velkor::market
