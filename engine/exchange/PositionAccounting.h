#pragma once

#include "exchange/AccountReader.h"
#include "exchange/AnswerReaders.h"
#include "exchange/Projections.h"
#include "exchange/RealizedAcceptance.h"
#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkor {

class DiagLog;
class LocalStorage;

// A position read: the market profit read (with realized profit and fills) or, without a condition id,
// the wallet's positions alone.
struct PositionRead {
    std::vector<PnlPosition> positions;
    std::optional<double> realized;
    std::vector<Fill> fills;
    bool approx = false;
    bool taxaConhecida = false; // every fill's taker side is known
};

// One window's view of the user's position and realized profit in its market. Three sources feed it —
// the answers to the window's own orders, the user channel's order and trade events, and periodic
// reads — and each share is counted once whichever arrives first. A read within 8 s of a local change is
// deferred, and a read that lags a local fill is overruled for 90 s. Sans-I/O: reads go through
// `Effects`, timers through `Timers`; engine thread only.
class PositionAccounting {
public:
    static constexpr Millis kQuietMs = 8'000;
    static constexpr Millis kQuietSlackMs = 500;
    static constexpr Millis kHoldMs = 90'000;
    static constexpr Millis kPnlCacheTtlMs = 300'000;
    static constexpr Millis kFillSeenTtlMs = 604'800'000;
    static constexpr Millis kFillSeenWriteSpacingMs = 1'000;
    static constexpr std::size_t kFillSeenMax = 2'000;
    static constexpr Millis kUnmatchedSeenMaxAgeMs = 600'000;
    static constexpr Millis kLiveFillMs = 120'000;
    static constexpr Millis kLiveFillMatchS = 45;
    static constexpr double kMaxShares = 1e9; // a larger figure in an answer or event is not believed

    struct Market {
        std::string token;       // main token
        std::string oppToken;    // may be empty
        std::string conditionId; // may be empty
        std::string wallet;      // funder address; empty: no reads
    };

    using ReadDone = std::function<void(std::optional<PositionRead>)>;
    struct Effects {
        std::function<void(const std::string& conditionId, const std::string& wallet, ReadDone)> readMarket;
        std::function<void(const std::string& wallet, ReadDone)> readWallet;
        std::function<std::optional<double>()> currentPrice; // of the main token
        std::function<void()> changed;                       // something shown changed
        std::function<void(const std::string& side)> fillTone; // BUY or SELL
    };

    PositionAccounting(const Clock& clock, Timers& timers, DiagLog& diag, LocalStorage& storage, Market market,
                       Effects effects);
    ~PositionAccounting();
    PositionAccounting(const PositionAccounting&) = delete;
    PositionAccounting& operator=(const PositionAccounting&) = delete;

    struct OrderFill {
        std::string orderId;
        std::string token;
        std::string side; // BUY or SELL
        double matched = 0; // cumulative
        double price = 0;
        bool cancel = false;
        bool placement = false;
        std::string origin;
    };
    // True when the position changed.
    bool applyOrderFill(const OrderFill& fill);
    // A user-channel order event of this market (`id`, `asset_id`, `side`, `price`, `size_matched`, `type`).
    bool applyOrderEvent(const boost::json::value& event);
    // A user-channel trade event; true when any leg changed the position ("filled").
    bool applyTradeEvent(const boost::json::value& event);

    struct Ack {
        std::string orderId;
        std::string token;
        double limitPrice = 0;
        double orderSize = 0;
        OrderAnswer answer;
    };
    bool applyBuyAck(const Ack& ack);
    bool applySellAck(const Ack& ack);

    void refreshPosition();
    // A balance refusal told the real balance of a token.
    void correctToBalance(const std::string& token, double balance);
    void noteKnownOrder(const std::string& orderId) { m_known.insert(orderId); }
    bool knowsOrder(const std::string& orderId) const;
    // Shares of an order already counted into the position (0 when none).
    double countedFor(const std::string& orderId) const
    {
        const auto it = m_counted.find(orderId);
        return it == m_counted.end() ? 0 : it->second;
    }
    void setFeeDescriptor(std::optional<FeeDescriptor> fd);
    void setShowFees(bool on);
    // A merge changes realized profit at the exchange: its jump is accepted at once.
    void mergeDone();
    // The window is hidden or closing: the fills record is written now.
    void flushFillsSeen();

    struct MatchedFill {
        std::int64_t time = 0; // seconds
        std::string token;
        std::string side;
        double size = 0;
        double price = 0;
        bool back = false;
        double odds = 0;
        double value = 0;
        bool live = false;
    };

    const Position& position() const { return m_position; }
    double realized() const { return m_realized; }
    double feeTotal() const { return m_feeTotal; }
    double realizedPnl() const { return m_realized - m_feeTotal; }
    bool pnlConhecido() const { return m_pnlKnown; }
    bool pnlApprox() const { return m_pnlApprox; }
    bool hasPosition() const { return velkor::hasPosition(m_position); }
    const std::optional<FeeDescriptor>& feeDescriptor() const { return m_fd; }
    std::vector<MatchedFill> myFills() const;
    std::size_t fillsWithoutSide() const;
    bool feeCoverage() const;

    // The slice the ladder shows.
    boost::json::object toJson() const;

private:
    enum Side { Main = 0, Opp = 1 };
    struct Optimistic {
        Side side;
        double price;
        Millis at;
    };
    struct AtLimit {
        double shares = 0;
        double price = 0;
    };
    struct Hold {
        Position promised;
        Position before;
        Millis until = 0;
        std::string orderId;
    };
    struct SeenFill {
        std::string key;
        double q = 0, p = 0;
        bool taker = false;
        std::string token, side;
        Millis em = 0;
        std::optional<std::string> hash;
    };
    struct LiveFill {
        std::string key;
        std::int64_t t = 0; // seconds
        std::string token, side;
        double size = 0, price = 0;
    };
    struct Leg {
        std::string orderId, token, side;
        double shares = 0, price = 0;
    };

    std::optional<Side> sideOf(std::string_view token) const;
    double& sizeRef(Side s) { return s == Main ? m_position.size : m_position.oppSize; }
    double& avgRef(Side s) { return s == Main ? m_position.avgPrice : m_position.oppAvg; }
    void setHold(const Position& before, const std::string& orderId);
    void undoLeg(const std::string& legKey, const Leg& leg, double shares);
    void onRead(std::uint64_t seq, std::optional<PositionRead> read);
    void deferRead(Millis sinceLocal);
    void reconcile(const PositionRead& read);
    void acceptRealized(const PositionRead& read);
    void recomputeShown();
    void saveCache();
    void loadCache();
    void loadFillsSeen();
    void fillsSeenChanged();
    void writeFillsSeen();
    void notify();

    const Clock& m_clock;
    Timers& m_timers;
    DiagLog& m_diag;
    LocalStorage& m_storage;
    Market m_market;
    Effects m_effects;

    Position m_position;
    double m_realized = 0;
    double m_feeTotal = 0;
    bool m_pnlKnown = false;
    bool m_pnlApprox = false;
    bool m_readApprox = false;
    bool m_showFees = false;
    std::optional<FeeDescriptor> m_fd;
    RealizedAcceptance m_acceptance;

    std::map<std::string, double, std::less<>> m_counted;
    std::map<std::string, Optimistic, std::less<>> m_optimistic;
    std::set<std::string, std::less<>> m_known;
    std::map<std::string, double, std::less<>> m_sellAvg;
    std::map<std::string, double, std::less<>> m_sellRemoved; // shares a sell actually took off
    std::map<std::string, AtLimit, std::less<>> m_atLimit;
    std::map<std::string, double, std::less<>> m_legs; // trade:order → shares
    std::map<std::string, Leg, std::less<>> m_legInfo;
    std::map<std::string, double, std::less<>> m_tradeTotal;
    std::map<std::string, double, std::less<>> m_failedShares;
    std::set<std::string, std::less<>> m_failedLegs;
    bool m_keptAvg[2] = {false, false};
    std::optional<Hold> m_hold;
    Millis m_lastLocalChange = -1;
    Millis m_lastReadTime = -1;

    std::uint64_t m_readSeq = 0;
    std::unique_ptr<TimerSlot> m_deferred;
    std::optional<PositionRead> m_lastRead;

    std::vector<SeenFill> m_seen;
    bool m_seenAtOpen = false;
    bool m_seenDirty = false;
    Millis m_seenWrittenAt = -1;
    std::unique_ptr<TimerSlot> m_seenTimer;
    std::vector<LiveFill> m_live;
    std::size_t m_lastFeeCounts[2] = {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1)};
    double m_lastShownPnl = 0;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
