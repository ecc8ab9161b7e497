#pragma once

#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/array.hpp>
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

// One open order of the window's two tokens, as the exchange lists it.
struct OpenOrder {
    std::string id;
    std::string token;
    std::string side; // BUY or SELL
    double price = 0;
    double originalSize = 0;
    double sizeMatched = 0;
    std::string status;
    std::int64_t createdAt = 0; // unix seconds; 0 when unknown

    double remaining() const { return originalSize - sizeMatched; }
    // Nothing without an id, a token, BUY/SELL, a price in (0, 1) and believable sizes.
    static std::optional<OpenOrder> read(const boost::json::value& v);
};

// The window's list of the user's open orders: reads (the account's shared read, or the Velkor server's)
// numbered so a late answer is dropped, coalesced at most one per 500 ms, merged with orders the user
// channel confirmed but the list lacks yet, pending rows of fresh placements, and orders being cancelled.
// Confirmed-but-unlisted orders are probed one by one. Sans-I/O; engine thread only.
class OpenOrdersList {
public:
    static constexpr Millis kSpacingMs = 500;
    static constexpr Millis kPendingLifeMs = 8'000;
    static constexpr Millis kCancellingLifeMs = 8'000;
    static constexpr Millis kConfirmedLifeMs = 300'000;
    static constexpr Millis kProbeMinAgeMs = 3'000;
    static constexpr Millis kProbeRepeatMs = 10'000;
    static constexpr std::size_t kProbeBatch = 8;
    // A remainder under the exchange's 5-share minimum still rests and can fill: it keeps its row (and is locked,
    // and cancelled with the others) until it is gone; only dust has no row.
    static constexpr double kMinRowShares = 0.01;
    static constexpr Millis kReadLimitMs = 15'000; // a read without answer by then has failed

    struct ReadResult {
        std::vector<boost::json::value> orders;
        std::string source;
    };
    using ReadDone = std::function<void(std::optional<ReadResult>, std::string error)>;
    using ProbeDone = std::function<void(std::optional<boost::json::object>)>;
    struct Effects {
        std::function<void(Millis maxAgeMs, ReadDone)> read;
        std::function<void(const std::string& orderId, ProbeDone)> probe;
        std::function<void()> changed;
        std::function<void(const std::string& text)> visibleFailure; // a non-silent refresh failed
    };

    OpenOrdersList(const Clock& clock, Timers& timers, DiagLog& diag, std::string token, std::string oppToken,
                   Effects effects);
    ~OpenOrdersList();
    OpenOrdersList(const OpenOrdersList&) = delete;
    OpenOrdersList& operator=(const OpenOrdersList&) = delete;

    // maxAgeMs: a shared read started this long ago is good enough (0: a fresh one).
    void refresh(bool silent, Millis maxAgeMs = 0);

    void markDead(const std::string& id);
    bool isDead(const std::string& id) const { return m_dead.contains(id); }
    // The user channel reported the order LIVE or MATCHED.
    void confirmLive(const OpenOrder& order);
    void addPending(const OpenOrder& order);
    void dropPending(const std::string& id);
    // A pending row's match moved; a row filled to its size is dropped and hidden until the next read.
    void pendingMatched(const std::string& id, double matched);
    void cancelling(const std::string& id);
    void cancelEnded(const std::string& id);

    // The list shown: read orders without dead ones, confirmed-unlisted ones, pending rows, none being cancelled.
    std::vector<OpenOrder> shown() const;
    const std::vector<OpenOrder>& listed() const { return m_listed; }
    bool everRead() const { return m_everRead; }
    // The rows the panel and the ladder show (every order with more than dust remaining).
    boost::json::array rows(const std::set<std::string, std::less<>>& entradaNovaIds) const;

private:
    void start();
    void answered(std::uint64_t seq, bool silent, std::optional<ReadResult> result, const std::string& error);
    void probe();
    void notify();

    const Clock& m_clock;
    Timers& m_timers;
    DiagLog& m_diag;
    std::string m_token;
    std::string m_opp;
    Effects m_fx;

    std::vector<OpenOrder> m_listed;
    bool m_everRead = false;
    std::uint64_t m_seq = 0;
    bool m_inFlight = false;
    bool m_wanted = false;
    bool m_wantedSilent = true;
    Millis m_wantedMaxAge = 0;
    int m_coalesced = 0;
    Millis m_lastStart = -1;
    TimerSlot m_spacing;
    TimerSlot m_readLimit;

    std::set<std::string, std::less<>> m_dead;
    struct Confirmed {
        OpenOrder order;
        Millis at;
        Millis probedAt = -1;
        bool probing = false;
    };
    std::map<std::string, Confirmed, std::less<>> m_confirmed;
    struct Pending {
        OpenOrder order;
        Millis at;
    };
    std::map<std::string, Pending, std::less<>> m_pending;
    std::map<std::string, Millis, std::less<>> m_cancelling;
    std::set<std::string, std::less<>> m_hiddenUntilRead;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
