#pragma once

#include <QThread>

#include <functional>
#include <memory>

namespace velkor {

// The engine's own thread and event loop. Everything of the engine lives and runs there.
class EngineThread {
public:
    EngineThread();
    ~EngineThread(); // stops the loop and joins
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    void start();
    void stop();
    // Runs fn on the engine thread, after what was posted before it.
    void post(std::function<void()> fn);
    // Runs fn on the engine thread and waits for it; must not be called from the engine thread.
    void runSync(const std::function<void()>& fn);
    bool isCurrent() const;
    QObject* context() const { return m_context.get(); }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
};

} // namespace velkor
