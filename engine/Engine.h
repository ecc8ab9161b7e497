#pragma once

#include "bridge/BridgeHost.h"
#include "config/Endpoints.h"
#include "runtime/Runtime.h"
#include "store/KvStore.h"

#include <QString>

#include <memory>

namespace velkor {

class WindowHost;

struct EngineConfig {
    QString dataDir;          // the store file lives here; empty: an in-memory store
    Endpoints endpoints = Endpoints::defaults();
    std::int64_t quotaBytes = KvStore::kDefaultQuotaBytes;
};

// Everything the process shares, assembled on the engine thread: the store, the bridge and each feature's
// commands and session hooks.
class Engine {
public:
    static std::unique_ptr<Engine> create(Runtime runtime, const EngineConfig& config, QString* error);
    ~Engine();

    // Gives the engine the shell's window service (once, before the first page connects).
    void useWindows(WindowHost& windows);

    BridgeHost& bridge() { return *m_bridge; }
    KvStore& store() { return *m_store; }
    const Endpoints& endpoints() const { return m_endpoints; }
    Runtime runtime() const { return m_runtime; }

private:
    Engine(Runtime runtime, Endpoints endpoints, std::unique_ptr<KvStore> store);

    Runtime m_runtime;
    Endpoints m_endpoints;
    std::unique_ptr<KvStore> m_store;
    std::unique_ptr<BridgeHost> m_bridge;
};

} // namespace velkor
