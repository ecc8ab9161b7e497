#pragma once

#include "Accounts.h"
#include "Catalogue.h"
#include "Exchange.h"
#include "Faults.h"
#include "FeedHub.h"
#include "Ledger.h"
#include "Relayer.h"
#include "Router.h"
#include "SimConfig.h"
#include "Traders.h"
#include "TradingRoutes.h"
#include "UserChannel.h"
#include "VelkorAccount.h"

#include "runtime/Timers.h"

namespace velkor::sim {

// The whole simulated exchange and Velkor server without sockets: world, books, feed, catalogue, traders,
// faults and routes. The caller supplies time, timers and the sockets' side of the feed.
class Simulator {
public:
    Simulator(const SimConfig& config, const Clock& clock, Timers& timers, FeedSink& sink);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the traders (unless the deterministic mode is asked for) and the catalogue's refresh.
    void start();

    const SimConfig& config() const { return m_config; }
    Exchange& exchange() { return m_exchange; }
    FeedHub& feed() { return m_feed; }
    Traders& traders() { return m_traders; }
    Catalogue& catalogue() { return m_catalogue; }
    Faults& faults() { return m_faults; }
    Router& router() { return m_router; }
    Accounts& accounts() { return m_accounts; }
    Ledger& ledger() { return m_ledger; }
    UserChannel& userChannel() { return m_user; }
    TradingRoutes& trading() { return m_trading; }
    VelkorAccount& velkorAccount() { return m_velkorAccount; }
    Relayer& relayer() { return m_relayer; }

private:
    SimConfig m_config;
    Exchange m_exchange;
    FeedHub m_feed;
    Traders m_traders;
    Catalogue m_catalogue;
    Faults m_faults;
    Accounts m_accounts;
    Ledger m_ledger;
    UserChannel m_user;
    TradingRoutes m_trading;
    VelkorAccount m_velkorAccount;
    Relayer m_relayer;
    Router m_router;
    TimerSlot m_refresh;
};

} // namespace velkor::sim
