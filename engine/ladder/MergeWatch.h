#pragma once

#include "exchange/DepositRelayer.h"
#include "ladder/OrderCancel.h"
#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace velkor {

class DiagLog;

// One window's merges of free pairs (one share of each token back into $1 of collateral): by hand, one at a
// time, and automatically — when the free pairs grow, a 90 s watch reads them every 2 s and merges at the third
// equal reading above one pair; afterwards the watch stays shut 90 s after a success, 600 s after a failure, for
// the window's life when the wallet cannot merge. The watch runs only while it is on and the book is up.
// Sans-I/O: the batch, the figures and the notices go through `Effects`; engine thread only.
class MergeWatch {
public:
    static constexpr Millis kWatchMs = 90'000;
    static constexpr Millis kReadingMs = 2'000;
    static constexpr int kEqualReadings = 3;
    static constexpr double kSameWithin = 0.005;
    static constexpr double kGrowthAbove = 0.005;
    static constexpr double kMinPairs = 1; // a reading counts above one pair
    static constexpr Millis kBlockAfterSuccessMs = 90'000;
    static constexpr Millis kBlockAfterFailureMs = 600'000;

    using Outcome = DepositRelayer::MergeOutcome;
    struct Effects {
        std::function<double()> freePairs; // min of the free shares of both tokens, floored to cents
        std::function<bool()> busy; // another batch of the window is in flight
        std::function<void(double maxPairs, std::function<void(Outcome)> done)> merge; // `done` exactly once

        std::function<void(Notice title, std::optional<Notice> detail, bool failure)> notice;
        std::function<void()> merged;  // a merge succeeded (the profit jump window, the position reads)
        std::function<void()> changed; // what `toJson` shows changed
    };

    // `canMerge`: the window has a condition id, an opposite token and a deposit-wallet account.
    MergeWatch(const Clock& clock, Timers& timers, DiagLog& diag, bool canMerge, Effects effects);
    ~MergeWatch();
    MergeWatch(const MergeWatch&) = delete;
    MergeWatch& operator=(const MergeWatch&) = delete;

    // The layout's `juntarAutomatico`; turning it on takes the pairs held now as grown.
    void setAutomatic(bool on);
    // The book is up; a stop closes the watch, a start takes the pairs held now as grown.
    void setRunning(bool running);
    // The position, the open orders or the reservations changed: the free pairs are read again.
    void pairsChanged();

    // The merge button (`onJuntarPares`): merges the free pairs, at most `maxPairs`. `done` gets the outcome when
    // the batch ended, or nothing at once when a merge (or another batch) is in flight — then nothing is sent.
    void juntarPares(double maxPairs, std::function<void(std::optional<Outcome>)> done);

    double paresLivres() const { return m_pairs; }
    bool juntando() const { return m_inFlight; }
    bool watching() const { return m_watchEnd >= 0; }
    // Until when (monotonic ms) the watch stays shut; -1: open; a life block reads as the largest time.
    Millis blockedUntil() const;

    // {paresLivres, juntando, botao}: `botao` — the merge button shows, for deposit wallets with free pairs (with
    // automatic merging on, only while a merge runs).
    boost::json::object toJson() const;

private:
    void openWatch();
    void closeWatch();
    void reading();
    void run(double maxPairs, bool automatic, std::function<void(std::optional<Outcome>)> done);
    void ended(const Outcome& outcome, bool automatic);
    bool blocked() const;

    const Clock& m_clock;
    DiagLog& m_diag;
    bool m_canMerge;
    Effects m_fx;

    bool m_automatic = false;
    bool m_running = false;
    bool m_inFlight = false;
    double m_pairs = 0;
    Millis m_watchEnd = -1;
    Millis m_blockedUntil = -1;
    bool m_blockedForLife = false;
    std::optional<double> m_lastReading;
    int m_equalReadings = 0;
    TimerSlot m_readings;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
