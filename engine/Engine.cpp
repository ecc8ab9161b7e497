#include "Engine.h"

#include "bridge/WindowCommands.h"

#include <QDir>

namespace velkor {

std::unique_ptr<Engine> Engine::create(Runtime runtime, const EngineConfig& config, QString* error)
{
    QString path = QStringLiteral(":memory:");
    if (!config.dataDir.isEmpty()) {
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
    return std::unique_ptr<Engine>(new Engine(runtime, config.endpoints, std::move(store)));
}

Engine::Engine(Runtime runtime, Endpoints endpoints, std::unique_ptr<KvStore> store)
    : m_runtime(runtime)
    , m_endpoints(std::move(endpoints))
    , m_store(std::move(store))
    , m_bridge(std::make_unique<BridgeHost>(runtime, *m_store))
{
    // Every window starts by clearing expired caches, before its first render asks for anything.
    m_bridge->onSessionStarted([](WindowSession& s) { s.storage().sweepExpiredCaches(); });
    m_bridge->dispatcher().add(Command{"app_version", {}, kMainOnly | kLadderOnly,
                                       [](const Caller&, const boost::json::object&, Reply reply) {
                                           reply(boost::json::value(VELKOR_VERSION));
                                       }});
}

void Engine::useWindows(WindowHost& windows) { registerWindowCommands(*m_bridge, windows); }

Engine::~Engine()
{
    m_bridge.reset(); // sessions end before the store closes
}

} // namespace velkor
