#pragma once

#include "Units.h"

#include "runtime/Clock.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkor::sim {

using OrderId = std::uint64_t;

// A limit order as asked for, in the terms of the token it names (outcome 0 or 1 of the market).
struct OrderRequest {
    int outcome = 0;
    Side side = Side::Buy;
    Pips price = 0;
    Micros size = 0;
    std::uint32_t owner = 0;
};

struct RestingOrder {
    OrderId id = 0;
    std::uint32_t owner = 0;
    int outcome = 0;
    Side side = Side::Buy;
    Pips price = 0; // in the order's own token
    Micros original = 0;
    Micros matched = 0;
    Millis createdMs = 0;
    Micros remaining() const { return original - matched; }
};

// Transfer: shares change hands. Mint: two buyers of opposite tokens pay 1 between them for a new pair.
// Merge: two sellers of opposite tokens return a pair for 1 between them.
enum class FillKind { Transfer, Mint, Merge };

struct Fill {
    RestingOrder maker; // as it was before this fill
    Pips takerPrice = 0; // the fill's price in the taker's token
    Micros size = 0;
    FillKind kind = FillKind::Transfer;
};

// A level of the pair's single ladder, in the terms of outcome 0: Buy is a bid of outcome 0 (and an ask of
// outcome 1 at 1 - price). `size` is the level's total after the change; 0 removes it.
struct LevelChange {
    Side side = Side::Buy;
    Pips price = 0;
    Micros size = 0;
};

struct Placement {
    std::vector<Fill> fills;
    Micros matched = 0;
    Micros resting = 0;
    std::vector<LevelChange> changes;
};

// The central limit order book of one market. Both tokens share one ladder: a BUY of outcome 1 at p rests as
// a SELL of outcome 0 at 1 - p, so the two tokens' books are mirror images. Price–time priority; fills at the
// resting order's price. Sans-I/O and unaware of owners' balances.
class OrderBook {
public:
    static constexpr Micros kMinSize = 5 * kMicrosPerUnit;
    static constexpr Micros kMinNotional = kMicrosPerUnit;
    static constexpr Micros kMaxSize = 10'000'000 * kMicrosPerUnit;
    static constexpr Micros kSizeStep = kMicrosPerUnit / 100;

    explicit OrderBook(Pips tick) : m_tick(tick) {}

    Pips tick() const { return m_tick; }
    // The exchange's refusal text, or nothing when the order may be placed.
    std::optional<std::string> check(const OrderRequest& request) const;
    // Matches what crosses, rests the remainder. The request must have passed check().
    Placement place(const OrderRequest& request, OrderId id, Millis now);
    // The order as it rested, or nothing when it is not resting.
    std::optional<RestingOrder> cancel(OrderId id, std::vector<LevelChange>& changes);
    const RestingOrder* find(OrderId id) const;

    // Changes the tick; resting orders off the new tick are removed and returned.
    std::vector<RestingOrder> setTick(Pips tick, std::vector<LevelChange>& changes);

    // Best levels of outcome 0 (0 when the side is empty).
    Pips bestBid() const { return m_bids.empty() ? 0 : m_bids.begin()->first; }
    Pips bestAsk() const { return m_asks.empty() ? 0 : m_asks.begin()->first; }
    // Levels of outcome 0, best first.
    void forEachLevel(Side side, const std::function<void(Pips, Micros)>& fn) const;
    std::size_t orderCount() const { return m_index.size(); }

    static Pips mirror(Pips price) { return kPipsPerUnit - price; }

private:
    struct Level {
        Micros total = 0;
        std::list<RestingOrder> queue;
    };
    struct Locator {
        Side side;
        Pips price;
        std::list<RestingOrder>::iterator it;
    };
    template <typename Map>
    void match(Map& book, Side takerSide, Pips limit, const OrderRequest& request, Micros& remaining, Placement& out);
    void rest(Side side, Pips price, RestingOrder order, Placement& out);
    void removeOrder(const Locator& at, std::vector<LevelChange>& changes);
    static void note(std::vector<LevelChange>& changes, Side side, Pips price, Micros size);

    Pips m_tick;
    std::map<Pips, Level, std::greater<>> m_bids;
    std::map<Pips, Level, std::less<>> m_asks;
    std::unordered_map<OrderId, Locator> m_index;
};

} // namespace velkor::sim
