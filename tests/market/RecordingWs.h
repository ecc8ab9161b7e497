/*
 * Passes an engine's WebSocket connections through to another connector and logs when each was
 * asked for, opened and closed, on the clock's monotonic time. A connect appends a record, then
 * gives the inner connector wrapped handlers that stamp that record and go on to call the caller's
 * own.
 */
#pragma once

#include "runtime/Clock.h"
#include "runtime/WebSocket.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor::chaos {

// One WebSocket of an engine: when it was asked for, opened and ended.
struct Socket {
    std::string url;
    Millis connected = 0;
    std::optional<Millis> opened;
    std::optional<Millis> closed;
    int code = 0;
};

// The engine's WebSocket connector, passed through, with every socket's times kept.
class RecordingWs final : public WsConnector {
public:
    RecordingWs(WsConnector& inner, const Clock& clock) : m_inner(inner), m_clock(clock) {}
    ~RecordingWs() override { *m_alive = false; }
    RecordingWs(const RecordingWs&) = delete;
    RecordingWs& operator=(const RecordingWs&) = delete;

    std::unique_ptr<WsConnection> connect(const std::string& url, WsHandlers handlers) override
    {
        // The handlers keep this index, not a reference, because a later connect can grow the
        // vector and move its records. Records must therefore stay in place while a socket can
        // still report.
        const std::size_t i = sockets.size();
        sockets.push_back({url, m_clock.monotonicMs(), std::nullopt, std::nullopt, 0});
        WsHandlers h;
        h.onOpen = [this, alive = m_alive, i, f = std::move(handlers.onOpen)] {
            // Each handler shares ownership of the flag, so it can still be read after the
            // recorder is destroyed; the stamp is then skipped, but the caller's handler still
            // runs.
            if (*alive)
                sockets[i].opened = m_clock.monotonicMs();
            if (f)
                f();
        };
        h.onText = std::move(handlers.onText);
        h.onClosed = [this, alive = m_alive, i, f = std::move(handlers.onClosed)](int code, std::string reason) {
            if (*alive) {
                sockets[i].closed = m_clock.monotonicMs();
                sockets[i].code = code;
            }
            if (f)
                f(code, std::move(reason));
        };
        return m_inner.connect(url, std::move(h));
    }

    std::vector<Socket> sockets;

private:
    WsConnector& m_inner;
    const Clock& m_clock;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::chaos
