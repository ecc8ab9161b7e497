#pragma once

#include "SimConfig.h"

#include "runtime/EngineThread.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace velkor::sim {

class SimServer;

// The simulator on a thread of its own, for in-process use (the demo mode, tests, benchmarks).
class SimRunner {
public:
    explicit SimRunner(SimConfig config);
    ~SimRunner(); // stops the simulator on its thread, then the thread
    SimRunner(const SimRunner&) = delete;
    SimRunner& operator=(const SimRunner&) = delete;

    // Listens on 127.0.0.1; false when the port could not be taken.
    bool start(quint16 port = 0);
    QString origin() const { return m_origin; }
    // Runs fn on the simulator's thread and waits for it.
    void run(const std::function<void(SimServer&)>& fn);

private:
    SimConfig m_config;
    EngineThread m_thread;
    std::unique_ptr<SimServer> m_server;
    QString m_origin;
};

} // namespace velkor::sim
