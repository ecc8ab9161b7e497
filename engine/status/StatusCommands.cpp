/*
 * Registers the bridge commands that subscribe a window to status updates and start or stop its
 * latency measurements. Each command finds the caller's session by label and attaches a part to it
 * on first use, so later commands from that window reuse the same part. The parts hold the
 * per-window state: one is a subscription to the shared monitor, the other owns a sampler that
 * publishes into the window's slices. The commands reply even when the caller has no session.
 */
#include "status/StatusCommands.h"

#include "bridge/BridgeHost.h"
#include "status/LatencySampler.h"
#include "status/StatusMonitor.h"

namespace velkor {

namespace bj = boost::json;
using status::LatencySampler;
using status::StatusMonitor;

namespace {

// A window's share of the status monitor while its page lives.
class StatusPart final : public SessionPart {
public:
    // The constructor subscribes and the destructor unsubscribes, so the subscription lasts
    // exactly as long as the part; both the monitor and the hub must outlive it.
    StatusPart(StatusMonitor& monitor, SliceHub& hub) : m_monitor(monitor), m_hub(hub)
    {
        m_monitor.addSubscriber(m_hub);
    }
    ~StatusPart() override { m_monitor.removeSubscriber(m_hub); }
    void describe(bj::object& context) const override { context["status"] = m_monitor.diagnostics(); }

private:
    StatusMonitor& m_monitor;
    SliceHub& m_hub;
};

// The connection panel's samplers of one window, running while the panel is
// shown.
class ConnectionPart final : public SessionPart {
public:
    // The publish callback keeps a reference to the hub, so the hub must outlive the sampler.
    ConnectionPart(Runtime runtime, const ConnectionTargets& targets, SliceHub& hub)
        : sampler(LatencySampler::Deps{runtime.clock, runtime.timers, runtime.http, targets.exchangeUrl,
                                       targets.serverUrl, targets.indirect,
                                       [&hub](bj::value v) { hub.set(LatencySampler::kSlice, std::move(v)); }})
    {
    }
    LatencySampler sampler;
};

} // namespace

void registerStatusCommands(BridgeHost& host, Runtime runtime, StatusMonitor& monitor, ConnectionTargets targets)
{
    auto& d = host.dispatcher();
    const auto opened = [&host, &monitor](const Caller& caller) {
        WindowSession* session = host.session(caller.label);
        // Attaching only when the part is absent keeps a repeated command from subscribing the
        // same hub twice.
        if (session && !session->part<StatusPart>())
            session->attach(std::make_unique<StatusPart>(monitor, session->slices()));
        return session != nullptr;
    };
    d.add(Command{
        "status_abrir", {}, kMainOnly | kLadderOnly, [opened](const Caller& caller, const bj::object&, Reply reply) {
            opened(caller);
            reply(bj::value(bj::object()));
        }});
    d.add(
        Command{"status_foco", {}, kMainOnly | kLadderOnly, [&monitor](const Caller&, const bj::object&, Reply reply) {
                    monitor.focus();
                    reply(bj::value(bj::object()));
                }});
    d.add(Command{"status_regiao",
                  {},
                  kMainOnly | kLadderOnly,
                  [opened, &monitor](const Caller& caller, const bj::object&, Reply reply) {
                      // Subscribes the window before the check begins, so this command also works
                      // without an earlier status_abrir.
                      opened(caller);
                      reply(bj::value(bj::object{{"iniciou", monitor.checkRegion(true)}}));
                  }});
    // Returns the window's part, creating it when absent, or null without a session. The session
    // owns the part, so callers use the pointer at once and don't keep it.
    const auto part = [&host, runtime, targets = std::move(targets)](const Caller& caller) -> ConnectionPart* {
        WindowSession* session = host.session(caller.label);
        if (!session)
            return nullptr;
        if (auto* found = session->part<ConnectionPart>())
            return found;
        return &session->attach(std::make_unique<ConnectionPart>(runtime, targets, session->slices()));
    };
    d.add(Command{"conexao_abrir", {}, kMainOnly, [part](const Caller& caller, const bj::object&, Reply reply) {
                      // Opening again while running restarts the sampler from nothing, dropping
                      // its kept samples.
                      if (auto* p = part(caller))
                          p->sampler.start();
                      reply(bj::value(bj::object()));
                  }});
    d.add(Command{"conexao_fechar", {}, kMainOnly, [part](const Caller& caller, const bj::object&, Reply reply) {
                      // Stops measuring but leaves the part attached with its samples, until the
                      // next conexao_abrir clears them.
                      if (auto* p = part(caller))
                          p->sampler.stop();
                      reply(bj::value(bj::object()));
                  }});
}

} // namespace velkor
