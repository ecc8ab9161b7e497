#pragma once

#include "Engine.h"
#include "runtime/EngineThread.h"

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velkor {

struct QtRuntime;
class PageLink;
class Updater;
class WindowHost;

// The shell's side of the self-update: the executable an install replaces, and the relaunch that follows a
// successful install (called on the engine thread with that executable).
struct UpdateSetup {
    std::string executablePath;
    std::function<void(const std::string& executable)> relaunch;
};

// Runs the engine on its own thread for the shell. Pages are named by a key the shell chooses; every
// call here returns at once and the work happens on the engine thread in call order.
class EngineHost {
public:
    EngineHost();
    ~EngineHost();

    // `windows` is called on the engine thread. With an executable to update, the updater's commands are
    // registered after the engine (the set-up step).
    bool start(const EngineConfig& config, std::function<WindowHost&(Engine&)> windows, QString* error,
               const UpdateSetup& update = {});
    void stop();

    void openPage(quint64 key, std::shared_ptr<PageLink> link, std::string shellLabel);
    // One message from a page, as its transport gave it. Messages may carry a secret (the key being armed):
    // the transport's text is wiped here, and the one UTF-8 copy once the engine has read it.
    void receive(quint64 key, const QString& text);
    void pageReloading(quint64 key);
    void closePage(quint64 key);
    // Runs fn on the engine thread with the engine.
    void post(std::function<void(Engine&)> fn);

    // The storage mirror as the page's boot script; safe from any thread.
    QByteArray bootScript(const char* transport, const QByteArray& auth = {}) const;

private:
    EngineThread m_thread;
    std::unique_ptr<QtRuntime> m_runtime; // engine thread
    std::unique_ptr<Engine> m_engine;     // engine thread
    std::unique_ptr<Updater> m_updater;   // engine thread
    std::map<quint64, BridgeHost::LinkId> m_links; // engine thread
    mutable QMutex m_mirrorMutex;
    std::string m_mirror = "{}";
};

} // namespace velkor
