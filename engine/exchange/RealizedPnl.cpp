/*
 * Walks activity rows in order, keeping each token's held size and total cost, and books profit on
 * sales and merges against the average cost. Order matters, because a sale is priced against what
 * earlier rows left. Sales beyond the holding and merges without two sufficient holdings set a
 * flag that stays set. The separate matcher labels fills by using up counted trades from two
 * lists.
 */
#include "exchange/RealizedPnl.h"

#include "runtime/Json.h"

#include <cmath>
#include <unordered_map>

namespace velkor {

namespace bj = boost::json;

void RealizedPnl::apply(const bj::value& row)
{
    const auto type = json::stringOf(row, "type").value_or("");
    if (type == "TRADE") {
        if (const auto fill = readFill(row))
            applyTrade(*fill);
    } else if (type == "MERGE") {
        const auto pairs = finiteNumberOf(row, "size");
        if (pairs && *pairs > 0)
            applyMerge(*pairs);
        else
            m_approximate = true;
    } else {
        m_nonTrade = true;
    }
}

void RealizedPnl::applyTrade(const Fill& fill)
{
    m_fills.push_back(fill);
    Holding& h = m_holdings[fill.asset];
    if (fill.side == "BUY") {
        h.size += fill.size;
        h.cost += fill.size * fill.price;
    } else if (fill.side == "SELL") {
        // Buying 10 at 0.40 and 10 at 0.60 gives an average of 0.50; selling 5 at 0.70 then
        // realizes 1.00 and leaves 15 shares costing 7.50.
        const double average = h.size > 0 ? h.cost / h.size : 0;
        m_realized += (fill.price - average) * std::min(fill.size, std::max(h.size, 0.0));
        h.size -= fill.size;
        // Selling more than the walk saw bought means activity is missing: hold nothing rather than a debt.
        if (h.size < -kMergeTolerance)
            m_approximate = true;
        if (h.size < kMergeTolerance)
            h.size = 0;
        h.cost = average * h.size;
    } else {
        m_approximate = true;
    }
}

void RealizedPnl::applyMerge(double pairs)
{
    // The pointers stay valid because the map is not changed while they are in use.
    std::vector<Holding*> held;
    for (auto& [token, h] : m_holdings)
        if (h.size > kMergeTolerance)
            held.push_back(&h);
    // Both sizes are checked before either changes, so a refused merge leaves holdings and profit
    // as they were.
    if (held.size() != 2 || held[0]->size + kMergeTolerance < pairs || held[1]->size + kMergeTolerance < pairs) {
        m_approximate = true;
        return;
    }
    double costOfPairs = 0;
    for (Holding* h : held) {
        const double average = h->cost / h->size;
        costOfPairs += average * pairs;
        h->size = std::max(0.0, h->size - pairs);
        if (h->size < kMergeTolerance)
            h->size = 0;
        h->cost = average * h->size;
    }
    // Ten pairs with averages 0.45 and 0.50 cost 9.50 and realize 0.50.
    m_realized += pairs - costOfPairs;
}

bool matchTakerSides(std::vector<Fill>& fills, const std::vector<bj::value>& takerTrades,
                     const std::vector<bj::value>& allTrades)
{
    const auto count = [](const std::vector<bj::value>& rows) {
        std::unordered_map<std::string, int> left;
        for (const auto& row : rows)
            if (const auto fill = readFill(row))
                ++left[fill->matchKey()];
        return left;
    };
    auto takers = count(takerTrades);
    auto all = count(allTrades);
    bool every = true;
    for (auto& fill : fills) {
        const std::string key = fill.matchKey();
        // With two fills of equal key and one taker trade, the first becomes taker and the second
        // falls through to the full list.
        if (auto it = takers.find(key); it != takers.end() && it->second > 0) {
            --it->second;
            fill.taker = true;
        } else if (auto jt = all.find(key); jt != all.end() && jt->second > 0) {
            --jt->second;
            fill.taker = false;
        } else {
            fill.taker.reset();
            every = false;
        }
    }
    return every;
}

} // namespace velkor
