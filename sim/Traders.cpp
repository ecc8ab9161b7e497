/*
 * Generates order flow from one seeded random stream. A repeating timer turns the rate into whole
 * actions; each may nudge a market's fair value, then quotes around it, cancels an earlier order
 * or takes the best opposite price. m_fair and m_resting are indexed by market. Adding, removing
 * or reordering a random draw changes the orders that follow for the same seed.
 */
#include "Traders.h"

#include <algorithm>
#include <cmath>

namespace velkor::sim {

Traders::Traders(Exchange& exchange, Timers& timers, std::uint64_t seed, std::function<void()> afterActions)
    : m_exchange(exchange), m_rng(seed ^ 0x5eedf00dULL), m_after(std::move(afterActions)), m_step(timers), m_tick(timers)
{
    for (std::size_t i = 0; i < exchange.marketCount(); ++i)
        m_fair.push_back(exchange.market(i).fair);
    m_resting.resize(exchange.marketCount());
    for (int k = 1; k <= 8; ++k)
        m_owners.push_back(exchange.owner("trader-" + std::to_string(k)));
}

// The top 53 bits fill a double's mantissa exactly, giving values from 0 up to but not including
// 1.
double Traders::uniform() { return static_cast<double>(m_rng() >> 11) / static_cast<double>(1ULL << 53); }

std::size_t Traders::below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(m_rng() % n); }

// The minimum rounds up: at 300 pips, three cents, (10,000 + 299) / 300 gives 34 shares, worth
// $1.02. The minimum wins over the draw, so a low price can lift the size above hi. price must be
// above zero.
Micros Traders::sizeFor(Pips price, int lo, int hi)
{
    // Whole shares, at least 5 and worth at least $1.
    const auto minShares = std::max<Micros>(5, (kPipsPerUnit + price - 1) / price);
    const auto shares = std::max<Micros>(minShares, lo + static_cast<Micros>(below(static_cast<std::size_t>(hi - lo + 1))));
    return shares * kMicrosPerUnit;
}

void Traders::seedBooks(std::size_t levels)
{
    const std::uint32_t maker = m_exchange.owner("mm-1");
    for (std::size_t m = 0; m < m_exchange.marketCount(); ++m) {
        const Pips tick = m_exchange.book(m).tick();
        const Pips fair = m_fair[m];
        for (std::size_t k = 1; k <= levels; ++k) {
            const Pips bid = fair - static_cast<Pips>(k) * tick;
            const Pips ask = fair + static_cast<Pips>(k) * tick;
            // Levels less than a tick from 0 or 1 are dropped, so a market near either end opens
            // with a shorter ladder on that side.
            if (bid >= tick)
                m_exchange.place(TokenRef{m, 0}, Side::Buy, bid, sizeFor(bid, 40, 400), maker);
            if (ask <= kPipsPerUnit - tick) {
                // Every other ask level is a buy of the opposite token: the mirror carries it to this side.
                if (k % 2 == 0)
                    m_exchange.place(TokenRef{m, 1}, Side::Buy, OrderBook::mirror(ask), sizeFor(OrderBook::mirror(ask), 40, 400), maker);
                else
                    m_exchange.place(TokenRef{m, 0}, Side::Sell, ask, sizeFor(ask, 40, 400), maker);
            }
        }
    }
}

void Traders::start()
{
    m_step.startRepeating(kStepMs, [this] {
        // At 40 actions a second a 20 ms step earns 0.8: the first step does nothing, the second
        // reaches 1.6, acts once and carries 0.6 on.
        m_carry += m_rate * static_cast<double>(kStepMs) / 1000.0;
        const auto n = static_cast<std::size_t>(m_carry);
        m_carry -= static_cast<double>(n);
        if (n > 0)
            act(n);
    });
    if (m_tickEveryMs > 0)
        m_tick.startRepeating(m_tickEveryMs, [this] { changeSomeTick(); });
    else
        m_tick.cancel();
}

void Traders::stop()
{
    m_step.cancel();
    m_tick.cancel();
}

void Traders::act(std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        actOnce();
    if (m_after)
        m_after();
}

void Traders::changeSomeTick()
{
    const std::size_t m = m_focus.empty() ? below(m_exchange.marketCount()) : m_focus[below(m_focus.size())];
    const Pips tick = m_exchange.book(m).tick();
    if (tick == 100 || tick == 10) {
        m_exchange.setTick(m, tick == 100 ? 10 : 100);
        // Snapped down to a whole cent, which fits both tick sizes: 4,370 becomes 4,300.
        m_fair[m] = std::clamp<Pips>(m_fair[m] / 100 * 100, 200, kPipsPerUnit - 200);
    }
    if (m_after)
        m_after();
}

void Traders::actOnce()
{
    ++m_actions;
    const std::size_t m = m_focus.empty() ? below(m_exchange.marketCount()) : m_focus[below(m_focus.size())];
    const Pips tick = m_exchange.book(m).tick();
    Pips& fair = m_fair[m];
    if (uniform() < 0.2) {
        // With tick 100 the rounded half cent is 0 and the tick wins; with tick 10 it is 50.
        const Pips step = std::max<Pips>(tick, 50 / tick * tick); // half a cent, at least a tick
        fair += uniform() < 0.5 ? -step : step;
        // The bounds are 500 to 9,500 pips at tick 100, and 300 to 9,700 at tick 10.
        fair = std::clamp<Pips>(fair / tick * tick, std::max<Pips>(5 * tick, 300), std::min(kPipsPerUnit - 5 * tick, kPipsPerUnit - 300));
    }
    const std::uint32_t owner = m_owners[below(m_owners.size())];
    const int outcome = static_cast<int>(below(2));
    const TokenRef ref{m, outcome};
    // m_fair holds the price of outcome 0; the other token trades at its mirror.
    const Pips ownFair = outcome == 0 ? fair : OrderBook::mirror(fair);
    const Side side = below(2) == 0 ? Side::Buy : Side::Sell;
    auto& resting = m_resting[m];
    const double roll = uniform();
    // Half the actions quote one to five ticks from fair, a quarter cancel and a quarter take.
    // Draws that lead to no order still count in m_actions.
    if (roll < 0.5) {
        const Pips offset = static_cast<Pips>(1 + below(5)) * tick;
        const Pips price = side == Side::Buy ? ownFair - offset : ownFair + offset;
        if (price < tick || price > kPipsPerUnit - tick)
            return;
        const PlaceResult r = m_exchange.place(ref, side, price, sizeFor(price, 5, 150), owner);
        if (r.ok() && r.status == "live")
            resting.push_back(r.id);
        // Oldest first. Fills do not remove ids, so the queue may name orders that no longer rest.
        while (resting.size() > kRestingPerMarket) {
            m_exchange.cancel(resting.front());
            resting.pop_front();
        }
    } else if (roll < 0.75) {
        if (resting.empty())
            return;
        const std::size_t k = below(resting.size());
        m_exchange.cancel(resting[k]);
        resting.erase(resting.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
        // A price of 0 means that side of the book is empty. What the best level cannot fill may
        // rest.
        const Pips price = side == Side::Buy ? m_exchange.bestAsk(ref) : m_exchange.bestBid(ref);
        if (price == 0)
            return;
        const PlaceResult r = m_exchange.place(ref, side, price, sizeFor(price, 5, 60), owner);
        if (r.ok() && r.status == "live")
            resting.push_back(r.id);
    }
}

} // namespace velkor::sim
