#pragma once

#include "exchange/AnswerReaders.h"

#include <optional>

namespace velkor {

// What the window holds of its market: the main token ("back") and the opposite token ("lay").
struct Position {
    double size = 0;
    double avgPrice = 0;
    double oppSize = 0;
    double oppAvg = 0; // a price of the opposite token

    bool empty() const { return size <= 0 && oppSize <= 0; }
    bool operator==(const Position&) const = default;
};

inline constexpr double kDustShares = 0.01;

// A side with at least 0.01 shares: the one threshold for "has a position".
inline bool hasPosition(const Position& p) { return p.size >= kDustShares || p.oppSize >= kDustShares; }

// Floored to cents, after the float noise of a subtraction is cut at 6 decimals; nothing below zero.
double floorCents(double x);

// Pairs = min(back, lay): one share of each side, worth $1 at resolution; each side's leftover floored to cents.
struct Pairs {
    double pairs = 0;
    double back = 0; // back leftover
    double lay = 0;  // lay leftover
};
Pairs pairsOf(const Position& p);

// Fee of a fill of q shares at price p; a maker fill pays nothing when the market charges takers only.
double fillFee(const std::optional<FeeDescriptor>& fd, double shares, double price, bool maker);

struct Outcomes {
    double ifWins = 0;
    double ifLoses = 0;
    double edge() const { return ifWins < ifLoses ? ifWins : ifLoses; }
    bool locked() const { return edge() > 0.005; }
};

// If the main token wins / loses, from the shown profit R.
Outcomes outcomes(const Position& p, double shownProfit);

enum class StakeMode { Cotas, Stake, Liability };
enum class LadderSide { Back, Lay };

// Shares a stake buys at ladder price p: cotas are shares; money buys V / p, or V / (1 − p) for a lay
// in liability mode.
double stakeShares(double stake, StakeMode mode, LadderSide side, double ladderPrice);

// A fill in the matched list: size × price, plus the taker fee on a BUY and minus it on a SELL.
double fillValue(double size, double price, bool buy, const std::optional<FeeDescriptor>& fd, bool showFees);

} // namespace velkor
