#pragma once

#include "exchange/AccountError.h"
#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velkor {

// The open-orders read that every window session of one account shares, in engine memory: the newest
// result per account is reused by any session that accepts its age, and one read in flight serves every
// session that asks meanwhile. A read another session started is awaited only until its deadline (start
// + 15 s); a failed read wakes the other sessions' waiters with no result and they read again (one of
// them at a time, the others joining it). Engine thread only.
class OpenOrdersShare {
public:
    static constexpr Millis kDeadlineMs = 15'000;

    using Orders = std::vector<boost::json::value>;
    using OrdersDone = std::function<void(AccountResult<Orders>)>;
    // Reads the account's open orders for one session; must call back exactly once.
    using Reader = std::function<void(OrdersDone)>;

    struct Shared {
        Orders ordens;
        std::string fonte; // "memoria", "outra-janela" or "propria"
    };
    using SharedDone = std::function<void(AccountResult<Shared>)>;

    OpenOrdersShare(const Clock& clock, Timers& timers);
    ~OpenOrdersShare();
    OpenOrdersShare(const OpenOrdersShare&) = delete;
    OpenOrdersShare& operator=(const OpenOrdersShare&) = delete;

    // `session` identifies the asking window session; `account` is the funder in lower case, empty when
    // unknown (then the session reads alone). Accepts results started at or after now − maxAgeMs.
    // `done` may run before this returns.
    void read(std::uint64_t session, const std::string& account, Millis maxAgeMs, Reader readAlone, SharedDone done);

    std::size_t inFlight() const { return m_flights.size(); }

private:
    struct Flight;
    struct Waiter;
    void readFrom(std::uint64_t session, const std::string& account, Millis acceptFrom, Reader readAlone,
                  SharedDone done);
    void start(std::uint64_t session, const std::string& account, Reader readAlone, SharedDone done);
    void finish(const std::shared_ptr<Flight>& flight, AccountResult<Orders> result);

    struct Kept {
        Millis startedAt;
        Orders ordens;
    };
    const Clock& m_clock;
    Timers& m_timers;
    std::map<std::string, Kept, std::less<>> m_kept;
    std::map<std::string, std::shared_ptr<Flight>, std::less<>> m_flights;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
