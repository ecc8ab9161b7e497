/*
 * Builds the simulated exchange as one object graph and attaches its repeating work. Later parts
 * take references to earlier ones, so the members' declaration order is the build order and must
 * follow these dependencies. Traders, trading routes and router each get a callback that flushes
 * the feed.
 */
#include "Simulator.h"

namespace velkor::sim {

// The comma expression seeds the books before m_catalogue is constructed, so the catalogue meets
// an exchange that already holds its opening orders.
Simulator::Simulator(const SimConfig& config, const Clock& clock, Timers& timers, FeedSink& sink)
    : m_config(config)
    , m_exchange(World::generate(config.seed, clock.wallMs(), config.extraEvents), clock)
    , m_feed(m_exchange, sink)
    , m_traders(m_exchange, timers, config.seed, [this] { m_feed.flush(); })
    , m_catalogue((m_traders.seedBooks(config.seedLevels), m_exchange))
    , m_accounts(config.seed)
    , m_ledger(m_exchange, m_config)
    , m_user(m_exchange, m_ledger, m_accounts, m_faults, sink, timers, m_config)
    , m_trading(m_exchange, m_ledger, m_accounts, m_faults, m_config, [this] { m_feed.flush(); })
    , m_velkorAccount(m_exchange, m_ledger, m_trading)
    , m_relayer(m_exchange, m_ledger)
    , m_router(Router::Parts{m_exchange, m_catalogue, m_feed, m_traders, m_faults, m_trading, m_user, m_velkorAccount, m_relayer,
                             [this] { m_feed.flush(); }})
    , m_refresh(timers)
{
    m_traders.setRate(config.traderRate);
    m_traders.setTickChangeEveryMs(config.tickChangeEveryMs);
}

void Simulator::start()
{
    if (m_config.traders)
        m_traders.start();
    if (m_config.catalogueRefreshMs > 0)
        m_refresh.startRepeating(m_config.catalogueRefreshMs, [this] { m_catalogue.rebuild(); });
}

} // namespace velkor::sim
