#pragma once

#include "bridge/BridgeHost.h"
#include "config/Endpoints.h"
#include "runtime/Runtime.h"
#include "store/KvStore.h"

#include <QString>

#include <functional>
#include <memory>

namespace velkor {

class AccountServices;
class WindowHost;
class Keychain;
class LocalStorage;
class ServerAssignment;
class Vault;
class VelkorServer;
namespace catalog {
class CatalogueService;
class CatalogueSource;
} // namespace catalog
namespace status {
class StatusMonitor;
}
namespace book {
class BookFoto;
class CentralDoBook;
} // namespace book

struct EngineConfig {
    QString dataDir;          // the store file lives here; empty: an in-memory store
    Endpoints endpoints = Endpoints::defaults();
    std::int64_t quotaBytes = KvStore::kDefaultQuotaBytes;
    // Builds the OS keychain on the engine thread; empty: a keychain in process memory.
    std::function<std::unique_ptr<Keychain>()> keychain;
};

// Everything the process shares, assembled on the engine thread: the store, the bridge and each feature's
// commands and session hooks.
class Engine {
public:
    static std::unique_ptr<Engine> create(Runtime runtime, const EngineConfig& config, QString* error);
    ~Engine();

    // Gives the engine the shell's window service (once, before the first page connects).
    void useWindows(WindowHost& windows);
    // The set-up step's vault load from the keychain (asynchronous; pages hear when it ends).
    void loadVault();

    BridgeHost& bridge() { return *m_bridge; }
    KvStore& store() { return *m_store; }
    const Endpoints& endpoints() const { return m_endpoints; }
    Runtime runtime() const { return m_runtime; }
    Vault& vault() { return *m_vault; }
    VelkorServer& velkor() { return *m_velkor; }
    AccountServices& account() { return *m_account; }
    book::CentralDoBook& bookHub() { return *m_bookHub; }
    catalog::CatalogueService& catalogue() { return *m_catalogue; }
    status::StatusMonitor& status() { return *m_status; }

private:
    Engine(Runtime runtime, const EngineConfig& config, std::unique_ptr<KvStore> store);

    Runtime m_runtime;
    Endpoints m_endpoints;
    std::unique_ptr<KvStore> m_store;
    std::unique_ptr<Keychain> m_keychain;
    std::unique_ptr<Vault> m_vault;
    std::unique_ptr<BridgeHost> m_bridge;
    std::unique_ptr<VelkorServer> m_velkor;
    std::unique_ptr<LocalStorage> m_accountStorage; // the account services' writes (no window of their own)
    std::unique_ptr<ServerAssignment> m_assignment;
    std::unique_ptr<AccountServices> m_account;
    std::unique_ptr<book::CentralDoBook> m_bookHub; // outlives the bridge's sessions (see ~Engine)
    std::unique_ptr<book::BookFoto> m_bookFoto;
    std::unique_ptr<catalog::CatalogueSource> m_catalogueSource;
    std::unique_ptr<catalog::CatalogueService> m_catalogue;
    std::unique_ptr<status::StatusMonitor> m_status; // not account-bound: never rebuilt
};

} // namespace velkor
