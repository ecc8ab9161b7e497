/*
 * Holds the rules that turn market events into a book: levels, best prices, last price, traded
 * volume and trade direction. apply() walks a batch in order, changes the state and notes in the
 * BookChange what was touched, so that publishing needs no comparison of whole books. Best prices
 * are worked out once at the end, from the sides flagged on the way. The price maps are sorted, so
 * the best bid is the last key and the best ask the first.
 */
#include "market/BookState.h"

#include <algorithm>
#include <cmath>

namespace velkor::market {

bool BookChange::empty() const
{
    return bids.empty() && asks.empty() && volume.empty() && dir.empty() && !all && !best && !last && !tick
        && !history && !status && avisos.empty();
}

double roundTo(double x, int decimals)
{
    const double f = std::pow(10.0, decimals);
    return std::round(x * f) / f;
}

// With x = 0.5075 and tick 0.01, the quotient 50.75 rounds to 51 and gives 0.51. The final cut to
// 6 decimals removes the binary noise of the multiplication, so the result can match a price used
// as a map key. The negated test also catches a NaN tick.
double roundToTick(double x, double tick)
{
    if (!(tick > 0))
        tick = BookState::kDefaultTick;
    return roundTo(std::round(x / tick) * tick, 6);
}

PriceMap BookState::buildSide(const std::vector<BookLevel>& levels)
{
    PriceMap side;
    for (const auto& l : levels)
        if (!std::isnan(l.price) && l.size > 0)
            side[l.price] = l.size; // a later entry for the same price wins
    return side;
}

bool BookState::crossedBook(const PriceMap& bids, const PriceMap& asks)
{
    return !bids.empty() && !asks.empty() && crossedAt(bids.rbegin()->first, asks.begin()->first);
}

void BookState::recomputeBest(bool bidSide, bool askSide)
{
    // Empty sides fall back to 0 and 1, the ends of the price range, so the best prices are
    // numbers even without levels.
    if (bidSide)
        bestBid = bids.empty() ? 0 : bids.rbegin()->first;
    if (askSide)
        bestAsk = asks.empty() ? 1 : asks.begin()->first;
}

namespace {

void touchAll(const PriceMap& side, std::vector<double>& out)
{
    for (const auto& [p, s] : side)
        out.push_back(p);
}

// Lists old and new prices before the swap: a level that vanishes must be named too, or a patch
// would leave it on the page.
void replaceSide(PriceMap& side, PriceMap fresh, std::vector<double>& touched)
{
    touchAll(side, touched);
    touchAll(fresh, touched);
    side = std::move(fresh);
}

void applyLevels(PriceMap& side, const std::vector<BookLevel>& levels, std::vector<double>& touched)
{
    for (const auto& l : levels) {
        // A level that is not a number cannot be placed; a size that is not > 0 can only remove.
        if (std::isnan(l.price) || std::isnan(l.size))
            continue;
        if (l.size > 0) {
            side[l.price] = l.size;
            touched.push_back(l.price);
        } else if (side.erase(l.price) != 0) {
            touched.push_back(l.price);
        }
    }
}

} // namespace

void BookState::apply(const MarketBatch& batch, BookChange& change)
{
    bool bidSide = false;
    bool askSide = false;
    for (const auto& e : batch) {
        switch (e.tipo) {
        case MarketEvent::Tipo::Snapshot:
            if (e.temBids) {
                replaceSide(bids, buildSide(e.bids), change.bids);
                bidSide = true;
            }
            if (e.temAsks) {
                replaceSide(asks, buildSide(e.asks), change.asks);
                askSide = true;
            }
            if (e.tickSize && *e.tickSize > 0 && *e.tickSize != tickSize) {
                tickSize = *e.tickSize;
                change.tick = true;
            }
            // A snapshot only fills in a missing last price. Once trades or an earlier load have
            // set one, it stays.
            if (!lastTradePrice && e.lastTradePrice && *e.lastTradePrice > 0) {
                lastTradePrice = *e.lastTradePrice;
                change.last = true;
            }
            // Only a snapshot with both sides gives the emptied book its base back; one side alone
            // leaves the flag set.
            if (e.temBids && e.temAsks)
                change.semBase = false;
            break;
        case MarketEvent::Tipo::Delta: {
            // The change may already hold prices from earlier events, so a side counts as changed
            // only when its list grows during this event.
            const std::size_t nb = change.bids.size();
            const std::size_t na = change.asks.size();
            applyLevels(bids, e.bids, change.bids);
            applyLevels(asks, e.asks, change.asks);
            bidSide = bidSide || change.bids.size() != nb;
            askSide = askSide || change.asks.size() != na;
            break;
        }
        case MarketEvent::Tipo::Trade: {
            const double p = e.price;
            const double s = e.size.value_or(0);
            if (std::isnan(p))
                break; // neither volume nor direction without a price
            if (s > 0) {
                volumeByPrice[p] += s;
                change.volume.push_back(p);
                change.trades.emplace_back(p, s);
            }
            int dir = 0;
            // Direction compares with the price before this trade, so lastTradePrice must be
            // updated afterwards. After 0.50, a trade at 0.52 gives 1 and a second one at 0.52
            // gives 0, which leaves the stored direction at that price untouched.
            if (lastTradePrice)
                dir = p > *lastTradePrice ? 1 : (p < *lastTradePrice ? -1 : 0);
            if (dir != 0) {
                tradeDirByPrice[p] = dir;
                change.dir.push_back(p);
            }
            tradeHistory.push_back({p, dir});
            while (tradeHistory.size() > kHistoryMax)
                tradeHistory.pop_front();
            change.history = true;
            lastTradePrice = p;
            change.last = true;
            break;
        }
        case MarketEvent::Tipo::TickSizeChange:
            if (e.tickSize && *e.tickSize > 0 && *e.tickSize != tickSize) {
                tickSize = *e.tickSize;
                change.tick = true;
                // Levels on the old tick are dropped. Their prices are noted before clearing, so
                // that a patch removes them from the page.
                touchAll(bids, change.bids);
                touchAll(asks, change.asks);
                bidSide = bidSide || !bids.empty();
                askSide = askSide || !asks.empty();
                bids.clear();
                asks.clear();
                change.semBase = true;
            }
            break;
        case MarketEvent::Tipo::Error:
            change.avisos.push_back(e.message);
            break;
        }
    }
    if (bidSide || askSide) {
        const double bb = bestBid;
        const double ba = bestAsk;
        recomputeBest(bidSide, askSide);
        change.best = change.best || bb != bestBid || ba != bestAsk;
    }
}

boost::json::object topo(const PriceMap& bids, const PriceMap& asks)
{
    const double bid = bids.empty() ? 0 : bids.rbegin()->first;
    const double ask = asks.empty() ? 1 : asks.begin()->first;
    const bool cruzado = BookState::crossedBook(bids, asks);
    double vao = 0;
    double cotas = 0;
    // A bid of 0.52 for 30 against an ask of 0.50 for 12.5 gives vao 0.02 and cotas 12.5, the
    // smaller of the two top sizes.
    if (cruzado) {
        vao = roundTo(bid - ask, 6);
        cotas = roundTo(std::min(bids.rbegin()->second, asks.begin()->second), 4);
    }
    return boost::json::object{{"bid", bid}, {"ask", ask}, {"cruzado", cruzado}, {"vao", vao}, {"cotas", cotas}};
}

} // namespace velkor::market
