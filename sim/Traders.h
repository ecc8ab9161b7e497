#pragma once

#include "Exchange.h"

#include "runtime/Timers.h"

#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace velkor::sim {

// Synthetic traders: they quote around a drifting fair value, cancel, and take liquidity, so books, trades
// and prices move like a market; now and then a market's tick size flips between 0.01 and 0.001.
// Seeded: the same seed and the same calls give the same orders.
class Traders {
public:
    static constexpr Millis kStepMs = 20;
    static constexpr std::size_t kRestingPerMarket = 40;

    Traders(Exchange& exchange, Timers& timers, std::uint64_t seed, std::function<void()> afterActions);

    // Places the opening ladders of every market: `levels` per side, some as buys of the opposite token.
    void seedBooks(std::size_t levels);

    void start();
    void stop();
    bool running() const { return m_step.active(); }
    void setRate(double actionsPerSecond) { m_rate = std::max(0.0, actionsPerSecond); }
    double rate() const { return m_rate; }
    // 0 turns tick changes off. Applies from the next start().
    void setTickChangeEveryMs(Millis every) { m_tickEveryMs = every; }
    // Restricts the traders to these markets (empty: all).
    void focus(std::vector<std::size_t> markets) { m_focus = std::move(markets); }

    // Performs n actions now, then runs afterActions once.
    void act(std::size_t n);
    void changeSomeTick();
    std::uint64_t actions() const { return m_actions; }

private:
    void actOnce();
    double uniform();
    std::size_t below(std::size_t n);
    Micros sizeFor(Pips price, int lo, int hi);

    Exchange& m_exchange;
    std::mt19937_64 m_rng;
    std::function<void()> m_after;
    TimerSlot m_step;
    TimerSlot m_tick;
    double m_rate = 40;
    double m_carry = 0;
    Millis m_tickEveryMs = 90'000;
    std::vector<std::size_t> m_focus;
    std::vector<Pips> m_fair;
    std::vector<std::deque<OrderId>> m_resting;
    std::vector<std::uint32_t> m_owners;
    std::uint64_t m_actions = 0;
};

} // namespace velkor::sim
