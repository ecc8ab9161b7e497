/*
 * Pure arithmetic on positions, fees and stakes: results depend only on the arguments, and
 * out-of-range prices in fees and stakes yield 0.
 */
#include "exchange/Projections.h"

#include "exchange/OrderAmounts.h"
#include "market/BookState.h"

#include <algorithm>
#include <cmath>

namespace velkor {

// Rounding first matters: 0.3 - 0.1 is stored just under 0.2 and would otherwise floor to 0.19.
double floorCents(double x) { return x > 0 ? roundDown(market::roundTo(x, 6), 2) : 0; }

Pairs pairsOf(const Position& p)
{
    const double pairs = std::max(0.0, std::min(p.size, p.oppSize));
    return {pairs, floorCents(p.size - pairs), floorCents(p.oppSize - pairs)};
}

double fillFee(const std::optional<FeeDescriptor>& fd, double shares, double price, bool maker)
{
    if (!fd || !(shares > 0) || !(price > 0 && price < 1) || (fd->to && maker))
        return 0;
    return shares * fd->r * std::pow(price * (1 - price), fd->e);
}

// 100 main shares at 0.40 with r = 0 give +60 and -40.
Outcomes outcomes(const Position& p, double r)
{
    return {r + p.size * (1 - p.avgPrice) - p.oppSize * p.oppAvg,
            r - p.size * p.avgPrice + p.oppSize * (1 - p.oppAvg)};
}

double stakeShares(double stake, StakeMode mode, LadderSide side, double p)
{
    if (mode == StakeMode::Cotas)
        return stake;
    // A lay risks 1 - p per share: liability 50 at p = 0.75 buys 200 shares.
    if (side == LadderSide::Lay && mode == StakeMode::Liability)
        return 1 - p > 0 ? stake / (1 - p) : 0;
    return p > 0 ? stake / p : 0;
}

double fillValue(double size, double price, bool buy, const std::optional<FeeDescriptor>& fd, bool showFees)
{
    const double fee = showFees ? fillFee(fd, size, price, false) : 0;
    return size * price + (buy ? fee : -fee);
}

} // namespace velkor
