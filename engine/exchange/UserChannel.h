#pragma once

#include "runtime/Clock.h"
#include "runtime/SecretBuffer.h"
#include "runtime/Timers.h"
#include "runtime/WebSocket.h"

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

// One event of the user channel, normalised: `user_order` or `user_trade` with the exchange's element.
struct UserEvent {
    enum class Kind { Order, Trade };
    Kind kind;
    std::string token;                // asset_id, else token_id; may be empty
    std::vector<std::string> tokens;  // every token the event names (its own and its maker legs')
    std::string market;               // condition id when the event names one
    boost::json::object payload;

    // The event concerns a window showing these tokens of this market.
    bool concerns(std::string_view main, std::string_view opp, std::string_view conditionId) const;
};

// The events of one user-channel message: JSON only (the ping answer and other text give nothing); an object
// or a list of them; elements with `event_type` order/trade, with `type` order/trade and an object
// `payload`, or (the Velkor server's channel) `type` user_order/user_trade with a `payload`.
std::vector<UserEvent> readUserMessage(std::string_view text);

// One account's user-channel connection, shared by every ladder window: open while `setWanted(true)`,
// "PING" every 10 s, reconnecting after min(15 s, 2^attempt s) plus up to 300 ms. Where to connect comes from
// `Target` each time (an API-key subscription, or a ticket the Velkor server gives); a target that cannot
// be had counts as a failed connection. Sans-I/O; engine thread only.
class UserChannel {
public:
    static constexpr Millis kPingMs = 10'000;
    static constexpr Millis kMaxDelayMs = 15'000;
    static constexpr int kJitterMaxMs = 300;

    enum class Status { Offline, Connecting, Live };
    static std::string_view statusName(Status status);

    struct Target {
        std::string url;
        SecretBuffer hello; // sent on open; may be empty
    };
    using TargetDone = std::function<void(std::optional<Target>)>;
    struct Effects {
        std::function<void(TargetDone)> target;
        std::function<int()> jitter; // 0..kJitterMaxMs
        std::function<void(const UserEvent&)> event;
        std::function<void(Status)> status;
        std::function<void()> opened;                // after each (re)open
        std::function<void(std::string_view, std::string_view)> log; // tag, detail
    };

    UserChannel(WsConnector& ws, Timers& timers, Effects effects);
    ~UserChannel();
    UserChannel(const UserChannel&) = delete;
    UserChannel& operator=(const UserChannel&) = delete;

    void setWanted(bool wanted);
    Status status() const { return m_status; }
    int attempt() const { return m_attempt; }

private:
    void connect();
    void closed(std::uint64_t generation);
    void setStatus(Status status);

    WsConnector& m_ws;
    Timers& m_timers;
    Effects m_fx;
    bool m_wanted = false;
    Status m_status = Status::Offline;
    int m_attempt = 0;
    std::uint64_t m_generation = 0;
    std::unique_ptr<WsConnection> m_socket;
    TimerSlot m_ping;
    TimerSlot m_retry;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
