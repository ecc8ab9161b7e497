/*
 * Answers each open-orders request in one of three ways, tried in order: from the result kept for
 * the account, by joining a read in flight, or by starting a new read. When a read ends, finish
 * keeps its result and settles the waiters; after a failure, waiters of other sessions go back
 * through readFrom, where the first may start a read and the rest join it. Freshness is judged by
 * when a read started, because its data may be as old as that moment.
 */
#include "exchange/OpenOrdersShare.h"

namespace velkor {

struct OpenOrdersShare::Waiter {
    std::uint64_t session;
    Millis acceptFrom;
    Reader readAlone;
    SharedDone done;
    Timers::Handle deadline = 0;
};

struct OpenOrdersShare::Flight {
    std::uint64_t session;
    std::string account;
    Millis startedAt;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

OpenOrdersShare::OpenOrdersShare(const Clock& clock, Timers& timers) : m_clock(clock), m_timers(timers) {}

OpenOrdersShare::~OpenOrdersShare()
{
    *m_alive = false;
    for (const auto& [account, flight] : m_flights)
        for (const auto& w : flight->waiters)
            m_timers.cancel(w->deadline);
}

void OpenOrdersShare::read(std::uint64_t session, const std::string& account, Millis maxAgeMs, Reader readAlone,
                           SharedDone done)
{
    // The age becomes a fixed moment here, so a waiter that has to retry keeps its original limit.
    // At 50,000 ms with a maximum age of 2,000, reads started from 48,000 on are accepted; a
    // negative age counts as 0.
    readFrom(session, account, m_clock.monotonicMs() - std::max<Millis>(maxAgeMs, 0), std::move(readAlone),
             std::move(done));
}

void OpenOrdersShare::readFrom(std::uint64_t session, const std::string& account, Millis acceptFrom, Reader readAlone,
                               SharedDone done)
{
    // With no account there is no key to share under, so this result is neither kept nor joined.
    if (account.empty()) {
        readAlone([done = std::move(done)](AccountResult<Orders> r) {
            if (!r.ok())
                done(AccountResult<Shared>::failure(std::move(*r.error)));
            else
                done(AccountResult<Shared>::success({std::move(*r.value), "propria"}));
        });
        return;
    }
    const Millis now = m_clock.monotonicMs();
    if (const auto it = m_kept.find(account); it != m_kept.end() && it->second.startedAt >= acceptFrom) {
        done(AccountResult<Shared>::success({it->second.ordens, "memoria"}));
        return;
    }
    if (const auto it = m_flights.find(account); it != m_flights.end() && it->second->startedAt >= acceptFrom) {
        const auto& flight = it->second;
        const bool own = flight->session == session;
        // Another session's read is trusted only until its deadline.
        if (own || now <= flight->startedAt + kDeadlineMs) {
            auto waiter = std::make_shared<Waiter>(Waiter{session, acceptFrom, std::move(readAlone), std::move(done)});
            if (!own) {
                std::weak_ptr<bool> alive = m_alive;
                std::weak_ptr<Flight> weakFlight = flight;
                std::weak_ptr<Waiter> weakWaiter = waiter;
                // The timer covers what is left of the flight's time: started at 10,000 and joined
                // at 14,000, it runs 11,000 ms. It holds weak pointers, so it does nothing once
                // the share, flight or waiter is gone.
                waiter->deadline = m_timers.start(flight->startedAt + kDeadlineMs - now, [this, alive, weakFlight, weakWaiter]() {
                    auto f = weakFlight.lock();
                    auto w = weakWaiter.lock();
                    if (alive.expired() || !f || !w)
                        return;
                    // The waiter leaves the list before its own read starts; otherwise finish
                    // would also settle it, using callbacks already moved away.
                    std::erase(f->waiters, w);
                    start(w->session, f->account, std::move(w->readAlone), std::move(w->done));
                });
            }
            flight->waiters.push_back(std::move(waiter));
            return;
        }
    }
    start(session, account, std::move(readAlone), std::move(done));
}

void OpenOrdersShare::start(std::uint64_t session, const std::string& account, Reader readAlone, SharedDone done)
{
    auto flight = std::make_shared<Flight>(Flight{session, account, m_clock.monotonicMs(), {}});
    // Registered before the reader runs, so a reader that answers at once still finds its flight
    // in place. It may replace an older flight, which still settles its own waiters through the
    // pointer its callback holds.
    m_flights[account] = flight;
    std::weak_ptr<bool> alive = m_alive;
    readAlone([this, alive, flight, done = std::move(done)](AccountResult<Orders> result) {
        if (alive.expired())
            return;
        if (result.ok())
            done(AccountResult<Shared>::success({*result.value, "propria"}));
        else
            done(AccountResult<Shared>::failure(*result.error));
        finish(flight, std::move(result));
    });
}

void OpenOrdersShare::finish(const std::shared_ptr<Flight>& flight, AccountResult<Orders> result)
{
    // Another flight may have taken this slot since; erasing by account alone would drop that
    // newer one.
    if (const auto it = m_flights.find(flight->account); it != m_flights.end() && it->second == flight)
        m_flights.erase(it);
    if (result.ok()) {
        const auto kept = m_kept.find(flight->account);
        // A slow read must not overwrite a newer result: one started at 1,000 that ends last
        // leaves the one started at 9,000 in place.
        if (kept == m_kept.end() || flight->startedAt >= kept->second.startedAt)
            m_kept[flight->account] = Kept{flight->startedAt, *result.value};
    }
    // The list is moved out first because the callbacks below can ask for orders again. The flight
    // is already out of the map, so a retry cannot join it.
    const auto waiters = std::move(flight->waiters);
    for (const auto& w : waiters) {
        m_timers.cancel(w->deadline);
        const bool own = w->session == flight->session;
        if (result.ok())
            w->done(AccountResult<Shared>::success({*result.value, own ? "memoria" : "outra-janela"}));
        else if (own)
            w->done(AccountResult<Shared>::failure(*result.error));
        else
            readFrom(w->session, flight->account, w->acceptFrom, std::move(w->readAlone), std::move(w->done));
    }
}

} // namespace velkor
