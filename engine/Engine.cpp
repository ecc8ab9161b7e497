/*
 * Assembles the services the process shares and wires them together through callbacks. The create
 * function opens the store first, so a failure there returns null before any service exists. The
 * constructor then builds the vault, bridge, servers and feature services, and registers their
 * commands on the bridge. Diagnostics travel the other way: services call lambdas that walk the
 * bridge's open sessions and record into the matching ones. Window commands wait for useWindows,
 * and the destructor takes things down in an order that keeps what the sessions refer to alive
 * until they have ended.
 */
#include "Engine.h"

#include "book/BookCommands.h"
#include "book/BookFoto.h"
#include "book/CentralDoBook.h"
#include "bridge/WindowCommands.h"
#include "catalog/CatalogueCommands.h"
#include "catalog/CatalogueService.h"
#include "catalog/CatalogueSource.h"
#include "diag/DiagCommands.h"
#include "exchange/AccountServices.h"
#include "exchange/MarketsAccount.h"
#include "exchange/ServerAssignment.h"
#include "exchange/VelkorServer.h"
#include "exchange/WalletSetup.h"
#include "ladder/LadderIntentCommands.h"
#include "ladder/RelayerCommands.h"
#include "ladder/LadderTrading.h"
#include "ladder/LadderWindowCommands.h"
#include "market/MarketCommands.h"
#include "status/StatusCommands.h"
#include "status/StatusMonitor.h"
#include "vault/MemoryKeychain.h"
#include "vault/Vault.h"
#include "vault/VaultCommands.h"

#include <QDir>

namespace velkor {

// A null result means no engine was built. The caller may pass a null error for the folder
// failure; the same pointer is then handed on to KvStore::open.
std::unique_ptr<Engine> Engine::create(Runtime runtime, const EngineConfig& config, QString* error)
{
    QString path = QStringLiteral(":memory:");
    if (!config.dataDir.isEmpty()) {
        // mkpath creates missing parent folders too and succeeds when the folder already exists,
        // so a later start with the same dataDir passes straight through.
        if (!QDir().mkpath(config.dataDir)) {
            if (error)
                *error = QStringLiteral("cannot create the data folder %1").arg(config.dataDir);
            return nullptr;
        }
        path = QDir(config.dataDir).filePath(QStringLiteral("store.sqlite"));
    }
    auto store = KvStore::open(path, config.quotaBytes, error);
    if (!store)
        return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<Engine>(new Engine(runtime, config, std::move(store)));
}

// Members are initialised in the order the header declares them, and these initialisers
// dereference earlier ones: the vault needs the keychain, and the bridge, VelkorServer and
// LocalStorage need the store. Reordering the declarations would dereference null pointers here.
Engine::Engine(Runtime runtime, const EngineConfig& config, std::unique_ptr<KvStore> store)
    : m_runtime(runtime)
    , m_endpoints(config.endpoints)
    , m_store(std::move(store))
    , m_keychain(config.keychain ? config.keychain() : std::make_unique<MemoryKeychain>(runtime.timers))
    , m_vault(std::make_unique<Vault>(*m_keychain, runtime.timers))
    , m_bridge(std::make_unique<BridgeHost>(runtime, *m_store))
    , m_velkor(std::make_unique<VelkorServer>(runtime.http, runtime.timers, *m_store, m_endpoints.velkor))
    , m_accountStorage(std::make_unique<LocalStorage>(*m_store, runtime.clock))
{
    // The server choice is the account's: every open window's ring hears of it.
    m_assignment = std::make_unique<ServerAssignment>(ServerAssignment::Deps{
        runtime.clock, *m_velkor, *m_accountStorage, [this](std::string_view tag, boost::json::value data) {
            // The bridge pointer is null once ~Engine has reset it, while some services still
            // exist; the check lets a late record fall away.
            if (m_bridge)
                for (auto* session : m_bridge->sessions())
                    session->diag().record(tag, data);
        }});
    // Holds references to the vault, the server and the account storage, so those must outlive it.
    // Its log lines reach ladder windows only, unlike those of the assignment above.
    m_account = std::make_unique<AccountServices>(AccountServices::Deps{
        runtime, *m_vault, m_endpoints, *m_velkor, *m_accountStorage, [this](std::string_view tag, boost::json::value data) {
            if (m_bridge)
                for (auto* session : m_bridge->sessions())
                    if (session->kind() == WindowKind::Ladder)
                        session->diag().record(tag, data);
        }});
    // Runs on each credentials change. Capturing this is valid only while m_assignment and
    // m_account exist, which is why ~Engine clears the callback first.
    m_vault->onCredentialsChanged([this] {
        const auto creds = m_vault->l2Credentials();
        // Missing credentials and credentials without a funder both arrive as nullopt, so the
        // assignment also hears when a known funder goes away. It is told before the account
        // reacts to the change.
        m_assignment->funderConhecido(creds && creds->funder ? std::optional<std::string>(creds->funder->checksummed())
                                                             : std::nullopt);
        m_account->vaultChanged();
    });
    // A key change leaves the funder alone, since that is read from the credentials; only the
    // account has to react.
    m_vault->onKeyChanged([this] { m_account->vaultChanged(); });
    registerVaultCommands(*m_bridge, *m_vault);
    m_bookHub = std::make_unique<book::CentralDoBook>(runtime, m_endpoints.marketWs, bookPageEmitter(*m_bridge));
    m_bookFoto = std::make_unique<book::BookFoto>(runtime, m_endpoints.clob);
    registerBookCommands(*m_bridge, *m_bookHub, *m_bookFoto);
    // The last argument runs when a session opens a market, long after this constructor, so it may
    // use members that are still null at this point.
    registerMarketCommands(*m_bridge, *m_bookHub, *m_bookFoto, m_endpoints, *m_velkor,
                           [this](WindowSession& session, market::LadderBook& book, const std::string& token,
                                  const std::string& opp, const std::string& cond) {
                               // One LadderTrading is attached per session and found again on
                               // later calls; only the abrir call repeats with the new ids.
                               // m_status is assigned further down, so it has to be read inside
                               // the lambda and not captured by value.
                               LadderTrading* trading = session.part<LadderTrading>();
                               if (!trading)
                                   trading = &session.attach(
                                       std::make_unique<LadderTrading>(session, m_runtime, *m_account, book, m_status.get()));
                               trading->abrir(token, opp, cond);
                           });
    // Copied into both catalogue objects below, so each holds its own callback; main windows alone
    // receive these lines.
    const auto mainLog = [this](std::string_view tag, boost::json::value data) {
        if (m_bridge)
            for (auto* session : m_bridge->sessions())
                if (session->kind() == WindowKind::Main)
                    session->diag().record(tag, data);
    };
    // The server's REST base and the data source are passed as callbacks, so a change of either is
    // seen at the next call without rebuilding the catalogue source.
    m_catalogueSource = std::make_unique<catalog::CatalogueSource>(catalog::CatalogueSource::Deps{
        runtime.clock, runtime.timers, runtime.http, [this] { return m_velkor->atribuido().restBase(); },
        m_endpoints.gamma, [this] { return m_account->dataSource().dataSource() == DataSource::Direct; },
        catalog::systemOffsetMinutes, mainLog});
    // Keeps a reference to the source, so it is created after it and reset before it.
    m_catalogue = std::make_unique<catalog::CatalogueService>(catalog::CatalogueService::Deps{
        *m_catalogueSource, runtime.clock, runtime.timers, catalog::systemOffsetMinutes, mainLog});
    registerCatalogueCommands(*m_bridge, runtime, *m_catalogue, *m_catalogueSource, m_endpoints.marketWs);
    registerMarketsAccountCommands(*m_bridge, runtime, *m_account);
    registerWalletCommands(*m_bridge, runtime, *m_account);
    // Shares m_accountStorage with the assignment and the account, and reports to every open
    // session whatever its kind.
    m_status = std::make_unique<status::StatusMonitor>(status::StatusMonitor::Deps{
        runtime.clock, runtime.timers, runtime.http, *m_accountStorage, m_endpoints.status + "/summary.json",
        m_endpoints.web + "/api/geoblock", [this](std::string_view tag, boost::json::value data) {
            if (m_bridge)
                for (auto* session : m_bridge->sessions())
                    session->diag().record(tag, data);
        }});
    registerStatusCommands(*m_bridge, runtime, *m_status,
                           ConnectionTargets{m_endpoints.clob + "/time", m_endpoints.velkor + "/auth/time",
                                             [this] { return m_account->dataSource().dataSource() == DataSource::Indirect; }});
    registerDiagCommands(*m_bridge);
    registerLadderIntentCommands(*m_bridge);
    registerLadderRelayerCommands(*m_bridge);
    // Every window starts by clearing expired caches, before its first render asks for anything.
    m_bridge->onSessionStarted([](WindowSession& s) { s.storage().sweepExpiredCaches(); });
    // Both handlers below answer at once: the version is fixed at build time, and the links come
    // from the endpoints copied into the engine.
    m_bridge->dispatcher().add(Command{"app_version", {}, kMainOnly | kLadderOnly,
                                       [](const Caller&, const boost::json::object&, Reply reply) {
                                           reply(boost::json::value(VELKOR_VERSION));
                                       }});
    // The maker's community chat and social-media page, opened by the markets page in the user's browser.
    m_bridge->dispatcher().add(Command{"community_links", {}, kMainOnly,
                                       [this](const Caller&, const boost::json::object&, Reply reply) {
                                           reply(boost::json::object{{"chat", m_endpoints.chat}, {"social", m_endpoints.social}});
                                       }});
}

// These commands need a WindowHost, which does not exist for create, so neither set is registered
// until this call.
void Engine::useWindows(WindowHost& windows)
{
    registerWindowCommands(*m_bridge, windows);
    registerLadderWindowCommands(*m_bridge, windows);
}

void Engine::loadVault() { startVaultLoad(*m_bridge, *m_vault); }

// Members left out of this body are destroyed after it in reverse declaration order. That keeps
// the book hub, account storage, vault, keychain and store alive through all the resets below,
// with the store going last of these.
Engine::~Engine()
{
    // The vault outlives the assignment and the account, so its callbacks are emptied before
    // either is gone.
    m_vault->onCredentialsChanged({});
    m_vault->onKeyChanged({});
    m_assignment.reset();
    // Ladder sessions hold references to the account and the status monitor, and the
    // session-ending hook calls the book hub, so all three must still exist here. reset nulls the
    // pointer before deleting the bridge, so the logging lambdas skip their loops meanwhile.
    m_bridge.reset(); // sessions end before the store closes
    m_status.reset();
    // The service goes before the source it refers to.
    m_catalogue.reset();
    m_catalogueSource.reset();
    m_account.reset();
}

} // namespace velkor
