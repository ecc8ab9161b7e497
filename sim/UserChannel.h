#pragma once

#include "Accounts.h"
#include "Exchange.h"
#include "Faults.h"
#include "FeedHub.h"
#include "Ledger.h"
#include "SimConfig.h"

#include "runtime/Timers.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velkor::sim {

// The user channel (`/ws/user`): a socket subscribes with {"type":"user","auth":{apiKey,secret,passphrase}}
// and then hears the order events (PLACEMENT, UPDATE, CANCELLATION) and trade events of the orders posted
// under those credentials. One trade event per taker order lists its `maker_orders`; the taker's owner gets it
// as TAKER and each maker's owner as MAKER. A trade goes MATCHED, then MINED and CONFIRMED on timers; under
// the fail fault it goes RETRYING and FAILED instead, and the ledger undoes it.
// The Velkor server's user socket (opened with a ticket) hears the same events for one wallet, whatever
// credentials its orders were posted under.
class UserChannel final : public ExchangeObserver {
public:
    UserChannel(Exchange& exchange, Ledger& ledger, const Accounts& accounts, Faults& faults, FeedSink& sink,
                Timers& timers, const SimConfig& config);
    ~UserChannel() override;
    UserChannel(const UserChannel&) = delete;
    UserChannel& operator=(const UserChannel&) = delete;

    void opened(SocketId socket);
    // A socket that needs no subscription: it hears the events of the wallet's orders.
    void openedFor(SocketId socket, std::uint32_t wallet);
    void closed(SocketId socket);
    void received(SocketId socket, std::string_view text);
    std::size_t socketCount() const { return m_sockets.size(); }
    std::size_t drop(); // ends every user socket without a close frame

    void bookChanged(std::size_t, const std::vector<LevelChange>&) override {}
    void traded(const Trade&) override {}
    void matched(const std::vector<Trade>& fills) override;
    void tickChanged(std::size_t, Pips, Pips) override {}

private:
    void orderEvent(const WalletOrder& order, std::string_view type);
    void tradeEvent(const std::vector<Trade>& fills, std::string_view status);
    // To the sockets subscribed with `apiKey` (none when empty) and those opened for `wallet`.
    void send(const std::string& apiKey, std::optional<std::uint32_t> wallet, const std::string& event);
    void later(Millis delayMs, std::function<void()> fn);

    Exchange& m_exchange;
    Ledger& m_ledger;
    const Accounts& m_accounts;
    Faults& m_faults;
    FeedSink& m_sink;
    Timers& m_timers;
    Millis m_minedAfterMs;
    Millis m_confirmedAfterMs;
    struct Listener {
        std::string apiKey; // "" until subscribed
        std::optional<std::uint32_t> wallet;
    };
    std::unordered_map<SocketId, Listener> m_sockets;
    std::unordered_set<Timers::Handle> m_pending;
};

} // namespace velkor::sim
