/*
 * Sums traded size per price from fetched rows, then adds the live trades that arrived later than
 * the newest row used. `merge` relies on the timestamp `of` leaves behind, so the rows have to be
 * aggregated first.
 */
#include "market/HistoryAggregate.h"

#include <algorithm>
#include <cmath>

namespace velkor::market {

HistoryAggregate HistoryAggregate::of(const std::vector<TradeRow>& rows, const std::string& token,
                                      const std::string& opposite, double tick)
{
    HistoryAggregate out;
    for (const auto& row : rows) {
        const bool proprio = !token.empty() && row.asset == token;
        const bool oposto = !opposite.empty() && row.asset == opposite;
        if ((!proprio && !oposto) || !(row.price > 0 && row.price < 1) || !(row.size > 0) || !std::isfinite(row.size)) {
            ++out.descartados;
            continue;
        }
        // An opposite trade at 0.37 counts here at 0.63. The range is checked again below because
        // rounding can land a price near an edge on 0 or 1.
        const double preco = roundToTick(proprio ? row.price : 1 - row.price, tick);
        if (!(preco > 0 && preco < 1)) {
            ++out.descartados;
            continue;
        }
        out.porPreco[preco] += row.size;
        ++out.usados;
        out.ateSegundos = std::max(out.ateSegundos, row.timestamp);
    }
    return out;
}

HistoryAggregate::Merge HistoryAggregate::merge(const std::vector<LiveTrade>& captured)
{
    Merge m;
    const double limiteMs = ateSegundos * 1000;
    for (const auto& t : captured) {
        if (!std::isfinite(t.preco) || !(t.size > 0) || !std::isfinite(t.size))
            continue;
        // With a newest row at 100 s the limit is 100000 ms: a trade received at 100000 counts as
        // already held, one at 100001 is added.
        if (static_cast<double>(t.recebidoMs) > limiteMs) {
            porPreco[t.preco] += t.size;
            ++m.mantidos;
        } else {
            ++m.jaNoHistorico;
        }
    }
    return m;
}

} // namespace velkor::market
