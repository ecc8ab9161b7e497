#pragma once

#include "OrderBook.h"
#include "World.h"

#include "runtime/Clock.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkor::sim {

// One fill as the market prints it: the taker's token, side and price, and the maker it met.
struct Trade {
    std::uint64_t seq = 0; // unique and increasing; names the trade in ids and cursors
    std::uint32_t market = 0;
    std::uint8_t outcome = 0; // the taker's token
    Side side = Side::Buy;    // the taker's side
    Pips price = 0;           // in the taker's token
    Micros size = 0;
    Millis timeMs = 0;
    OrderId takerOrder = 0;
    OrderId makerOrder = 0;
    std::uint32_t takerOwner = 0;
    std::uint32_t makerOwner = 0;
    std::uint8_t makerOutcome = 0;
    Side makerSide = Side::Buy;
    Pips makerPrice = 0;
    FillKind kind = FillKind::Transfer;
    // The seq of the taker order's first fill: the fills of one taker order are one trade on the user channel,
    // settle in one transaction and fail together.
    std::uint64_t match = 0;
};

struct TokenRef {
    std::size_t market = 0;
    int outcome = 0;
    bool operator==(const TokenRef&) const = default;
};

struct PlaceResult {
    std::string error; // the exchange's refusal; empty when accepted
    OrderId id = 0;
    std::string status; // "matched" when nothing rests, else "live"
    Micros makingAmount = 0; // what the order gave in its fills (collateral for a BUY, shares for a SELL)
    Micros takingAmount = 0;
    std::vector<std::uint64_t> trades; // seqs of its fills, which make one trade (see Trade::match)
    bool ok() const { return error.empty(); }
};

// Hears every change of the exchange, in the order it happens, on the exchange's thread.
class ExchangeObserver {
public:
    virtual ~ExchangeObserver() = default;
    // Level totals after one operation, in outcome 0's terms (see LevelChange).
    virtual void bookChanged(std::size_t market, const std::vector<LevelChange>& changes) = 0;
    virtual void traded(const Trade& trade) = 0;
    // All fills of one taker order, once, after their traded() calls.
    virtual void matched(const std::vector<Trade>&) {}
    // The market's book may have lost orders off the new tick; observers resend it whole.
    virtual void tickChanged(std::size_t market, Pips oldTick, Pips newTick) = 0;
};

// All markets of the simulated exchange: their books, trade history and order ids. Sans-I/O: time comes from
// the clock (shifted by the skew fault), changes go out to observers synchronously.
class Exchange {
public:
    static constexpr std::size_t kTradesKeptPerMarket = 5000;

    Exchange(World world, const Clock& clock);

    const World& world() const { return m_world; }
    std::size_t marketCount() const { return m_books.size(); }
    const MarketInfo& market(std::size_t index) const { return m_world.markets()[index]; }
    const OrderBook& book(std::size_t index) const { return m_books[index]; }
    std::optional<TokenRef> token(std::string_view tokenId) const;
    std::optional<std::size_t> marketByCondition(std::string_view conditionId) const;
    // Gives the market's two tokens these ids (1 to 100 digits, distinct, not held by another market); the
    // refusal text otherwise. Books, orders and balances keep to the market and outcome.
    std::optional<std::string> setTokenIds(std::size_t market, const std::array<std::string, 2>& ids);
    const std::string& tokenId(TokenRef ref) const { return market(ref.market).tokenIds[static_cast<std::size_t>(ref.outcome)]; }
    std::optional<Pips> lastTrade(TokenRef ref) const;

    void addObserver(ExchangeObserver* observer) { m_observers.push_back(observer); }
    void removeObserver(ExchangeObserver* observer);

    // Owners are interned names ("mm-1", "trader-3", later wallets).
    std::uint32_t owner(std::string_view name);
    const std::string& ownerName(std::uint32_t owner) const { return m_owners[owner]; }

    PlaceResult place(TokenRef ref, Side side, Pips price, Micros size, std::uint32_t owner);
    // The order as it rested before the cancel, or nothing when no such order rests.
    std::optional<RestingOrder> cancel(OrderId id);
    const RestingOrder* findOrder(OrderId id) const;
    std::optional<std::size_t> marketOfOrder(OrderId id) const;
    // Refusal text, or nothing when the tick changed (or already was that tick).
    std::optional<std::string> setTick(std::size_t market, Pips tick);

    std::string orderIdText(OrderId id) const;
    std::optional<OrderId> parseOrderId(std::string_view text) const;
    std::string tradeIdText(std::uint64_t seq) const;
    std::string txHashText(std::uint64_t seq) const;

    // Visits trades newest first, starting below `beforeSeq`, while fn returns true; one market or all.
    void forEachTrade(std::optional<std::size_t> market, std::uint64_t beforeSeq,
                      const std::function<bool(const Trade&)>& fn) const;
    std::uint64_t nextTradeSeq() const { return m_nextTrade; }

    struct Level {
        Pips price;
        Micros size;
    };
    // The token's levels in its own terms, best first.
    std::vector<Level> levels(TokenRef ref, Side side) const;
    Pips bestBid(TokenRef ref) const;
    Pips bestAsk(TokenRef ref) const;

    // Exchange time: the clock's wall time plus the skew fault.
    Millis nowMs() const { return m_clock.wallMs() + m_skewMs; }
    void setSkewMs(Millis skew) { m_skewMs = skew; }
    Millis skewMs() const { return m_skewMs; }

private:
    World m_world;
    const Clock& m_clock;
    Millis m_skewMs = 0;
    std::vector<OrderBook> m_books;
    std::vector<std::array<std::optional<Pips>, 2>> m_last;
    std::vector<std::deque<Trade>> m_trades;
    std::unordered_map<std::string, TokenRef> m_tokens;
    std::unordered_map<std::string, std::size_t> m_conditions;
    std::unordered_map<OrderId, std::uint32_t> m_orderMarket;
    std::vector<std::string> m_owners;
    std::unordered_map<std::string, std::uint32_t> m_ownerIndex;
    std::vector<ExchangeObserver*> m_observers;
    std::string m_idPrefix; // 48 hex digits shared by this run's order ids
    OrderId m_nextOrder = 1;
    std::uint64_t m_nextTrade = 1;
};

} // namespace velkor::sim
