#pragma once

#include "runtime/Runtime.h"

#include <boost/json.hpp>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velkor {
class SliceHub;
}

namespace velkor::catalog {

// The markets page's live odds: one market-channel connection for the tokens the page shows, each price heard
// (`price_change`, `last_trade_price`) published in the slice "odds" as {token: price text}. A new token set
// replaces the connection; a drop reconnects after min(10 s, 500 ms × 2^n) plus 0–250 ms. Engine thread only.
class LiveOdds {
public:
    static constexpr const char* kSlice = "odds";
    static constexpr Millis kPingMs = 10'000;
    static constexpr Millis kBackoffBaseMs = 500;
    static constexpr Millis kBackoffMaxMs = 10'000;
    static constexpr Millis kJitterMs = 250;
    static constexpr std::size_t kMaxTokens = 2'000;

    LiveOdds(Runtime runtime, std::string marketWsUrl, SliceHub& hub);
    ~LiveOdds();
    LiveOdds(const LiveOdds&) = delete;
    LiveOdds& operator=(const LiveOdds&) = delete;

    // An empty set closes the connection and empties the prices.
    void setTokens(std::vector<std::string> tokens);
    bool connected() const { return m_open; }

private:
    void connect();
    void closed();
    void heard(std::string_view text);
    void take(const boost::json::value& event, boost::json::object& patch) const;

    Runtime m_runtime;
    std::string m_url;
    SliceHub& m_hub;
    std::vector<std::string> m_tokens;
    std::unique_ptr<WsConnection> m_ws;
    bool m_open = false;
    int m_retries = 0;
    TimerSlot m_ping;
    TimerSlot m_retry;
    std::minstd_rand m_random{std::random_device{}()};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::catalog
