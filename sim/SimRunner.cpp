/*
 * Keeps the server on one worker thread from construction to destruction: callers on other threads
 * block while each step runs there, and read the origin from a copy taken during start().
 */
#include "SimRunner.h"

#include "SimServer.h"

namespace velkor::sim {

SimRunner::SimRunner(SimConfig config) : m_config(config) {}

SimRunner::~SimRunner()
{
    if (m_server)
        m_thread.runSync([this] { m_server.reset(); });
    m_thread.stop();
}

bool SimRunner::start(quint16 port)
{
    m_thread.start();
    bool ok = false;
    m_thread.runSync([&] {
        m_server = std::make_unique<SimServer>(m_config);
        ok = m_server->start(port) != 0;
        m_origin = m_server->origin();
    });
    return ok;
}

void SimRunner::run(const std::function<void(SimServer&)>& fn)
{
    m_thread.runSync([&] { fn(*m_server); });
}

} // namespace velkor::sim
