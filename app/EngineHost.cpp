/*
 * Owns the engine and what it runs on, and keeps their use on one engine thread. start() and
 * stop() wait for that thread, while page calls and post() only queue work for it. Queued work
 * looks up the page's link by key in m_links, which needs no lock because only the engine thread
 * touches it. The storage mirror is the exception: it is written on the engine thread, read by
 * bootScript() elsewhere, and guarded by a mutex.
 */
#include "EngineHost.h"

#include "runtime/QtRuntime.h"
#include "runtime/SecretBuffer.h"
#include "update/UpdateCommands.h"
#include "update/Updater.h"

#include <QMutexLocker>

namespace velkor {

// Defined here, like the destructor, because the header only forward-declares types held by
// unique_ptr, and deleting them needs the full types.
EngineHost::EngineHost() = default;

EngineHost::~EngineHost() { stop(); }

bool EngineHost::start(const EngineConfig& config, std::function<WindowHost&(Engine&)> windows, QString* error,
                       const UpdateSetup& update)
{
    m_thread.start();
    bool ok = false;
    // The lambda may capture locals by reference because runSync() returns only after it has run.
    // An early return leaves ok false, and the cleanup then happens outside the lambda.
    m_thread.runSync([&] {
        m_runtime = std::make_unique<QtRuntime>();
        Runtime rt{m_runtime->clock, m_runtime->timers, m_runtime->http, m_runtime->ws};
        m_engine = Engine::create(rt, config, error);
        if (!m_engine)
            return;
        m_engine->useWindows(windows(*m_engine));
        m_engine->bridge().setMirrorListener([this](std::string mirror) {
            QMutexLocker lock(&m_mirrorMutex);
            m_mirror = std::move(mirror);
        });
        // Without an executable to replace, start-up is already complete and no updater is made.
        ok = update.executablePath.empty();
        if (ok)
            return;
        std::string why;
        const auto key = MinisignKey::parse(config.endpoints.updatePublicKey, why);
        if (!key) {
            if (error)
                *error = QStringLiteral("the release public key: %1").arg(QString::fromStdString(why));
            return;
        }
        m_updater = std::make_unique<Updater>(
            m_runtime->timers, m_runtime->http, m_runtime->stream,
            Updater::Config{config.endpoints.updateManifest, *key, VELKOR_VERSION, update.executablePath});
        registerUpdateCommands(m_engine->bridge(), *m_updater, m_engine->vault(),
                               [relaunch = update.relaunch, path = update.executablePath] {
                                   if (relaunch)
                                       relaunch(path);
                               });
        ok = true;
    });
    if (!ok)
        stop();
    return ok;
}

void EngineHost::stop()
{
    if (!m_thread.context())
        return;
    if (m_engine || m_runtime) {
        // Torn down on the engine thread in the reverse of the order start() built them, since the
        // updater and the engine were both built on the runtime's parts.
        m_thread.runSync([this] {
            m_updater.reset(); // a download in progress ends without its events
            m_engine.reset();
            m_runtime.reset();
        });
    }
    m_thread.stop();
}

void EngineHost::openPage(quint64 key, std::shared_ptr<PageLink> link, std::string shellLabel)
{
    post([this, key, link = std::move(link), label = std::move(shellLabel)](Engine& e) mutable {
        m_links[key] = e.bridge().openLink(std::move(link), std::move(label));
    });
}

void EngineHost::receive(quint64 key, const QString& text)
{
    QString shared = text;
    post([this, key, message = takeUtf8(shared)](Engine& e) mutable {
        // A message can arrive for a page with no open link; it is not handed on, but its text is
        // still wiped.
        if (const auto it = m_links.find(key); it != m_links.end())
            e.bridge().receive(it->second, message);
        wipe(message);
    });
}

void EngineHost::pageReloading(quint64 key)
{
    post([this, key](Engine& e) {
        if (const auto it = m_links.find(key); it != m_links.end())
            e.bridge().pageReloading(it->second);
    });
}

void EngineHost::closePage(quint64 key)
{
    post([this, key](Engine& e) {
        // Closing a key that is unknown or already closed does nothing.
        if (const auto it = m_links.find(key); it != m_links.end()) {
            e.bridge().closeLink(it->second);
            m_links.erase(it);
        }
    });
}

void EngineHost::post(std::function<void(Engine&)> fn)
{
    // The engine is tested when the work runs, not when it is queued, so work that comes after
    // teardown is dropped without calling fn.
    m_thread.post([this, fn = std::move(fn)] {
        if (m_engine)
            fn(*m_engine);
    });
}

// With transport "x" and no auth, before any mirror has arrived, this gives
// window.__VELKOR_BOOT__={"transport":"x","store":{}}; and a newline. Both arguments are inserted
// as they are, so they must not need JSON escaping.
QByteArray EngineHost::bootScript(const char* transport, const QByteArray& auth) const
{
    QByteArray out = "window.__VELKOR_BOOT__={\"transport\":\"";
    out += transport;
    out += '"';
    if (!auth.isEmpty())
        out += ",\"auth\":\"" + auth + '"';
    {
        QMutexLocker lock(&m_mirrorMutex);
        out += ",\"store\":";
        out += QByteArray::fromStdString(m_mirror);
    }
    out += "};\n";
    return out;
}

} // namespace velkor
