#pragma once

#include "exchange/AnswerReaders.h"

#include <boost/json/value.hpp>

#include <map>
#include <string>
#include <vector>

namespace velkor {

// The realized-profit walk over a market's activity (oldest first): per token the held size and its
// cost; BUY adds, SELL realizes against the average cost, MERGE of m pairs returns $1 a pair.
class RealizedPnl {
public:
    static constexpr double kMergeTolerance = 1e-6;

    struct Holding {
        double size = 0;
        double cost = 0;
    };

    // Rows of type TRADE and MERGE are walked; any other type marks non-trade activity.
    void apply(const boost::json::value& row);
    void applyTrade(const Fill& fill);
    void applyMerge(double pairs);

    double realized() const { return m_realized; }
    // A merge that did not find exactly two tokens held with enough shares, or a sale of more than was
    // held: the figures are then not exact.
    bool approximate() const { return m_approximate; }
    bool nonTradeActivity() const { return m_nonTrade; }
    const std::map<std::string, Holding, std::less<>>& holdings() const { return m_holdings; }
    // Fills of the TRADE rows walked, in order.
    const std::vector<Fill>& fills() const { return m_fills; }

private:
    double m_realized = 0;
    bool m_approximate = false;
    bool m_nonTrade = false;
    std::map<std::string, Holding, std::less<>> m_holdings;
    std::vector<Fill> m_fills;
};

// Marks each fill taker or maker from the data API's two trade lists (taker-only first, then all), each
// trade used once; true when every fill found its side.
bool matchTakerSides(std::vector<Fill>& fills, const std::vector<boost::json::value>& takerTrades,
                     const std::vector<boost::json::value>& allTrades);

} // namespace velkor
