#pragma once

#include "runtime/Clock.h"
#include "runtime/Http.h"
#include "runtime/HttpStream.h"
#include "runtime/Timers.h"
#include "runtime/WebSocket.h"

#include <QElapsedTimer>

#include <memory>
#include <unordered_map>

class QNetworkAccessManager;
class QTimer;

namespace velkor {

class QtClock final : public Clock {
public:
    QtClock();
    Millis monotonicMs() const override;
    Millis wallMs() const override;

private:
    QElapsedTimer m_elapsed;
};

// Must be created and used on one thread with a running Qt event loop.
class QtTimers final : public Timers {
public:
    QtTimers();
    ~QtTimers() override;
    Handle start(Millis delayMs, std::function<void()> fn) override;
    Handle startRepeating(Millis intervalMs, std::function<void()> fn) override;
    void cancel(Handle handle) override;

private:
    Handle add(Millis delayMs, bool repeating, std::function<void()> fn);
    Handle m_next = 1;
    std::unordered_map<Handle, QTimer*> m_timers;
};

class QtHttp final : public Http {
public:
    QtHttp();
    ~QtHttp() override;
    void send(HttpRequest request, Done done) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// Streams share the HTTP client's connections when given it; redirects to a less safe scheme are refused.
class QtHttpStreamer final : public HttpStreamer {
public:
    QtHttpStreamer();
    ~QtHttpStreamer() override;
    std::unique_ptr<HttpStream> open(const std::string& url, HttpStreamHandlers handlers) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// Every socket's opening (name resolution, TCP, TLS and the upgrade) is bounded: one that has not opened in
// time ends as a close without a frame, 1006 with the reason kAberturaMotivo.
class QtWsConnector final : public WsConnector {
public:
    static constexpr Millis kAberturaLimiteMs = 10'000;
    static constexpr const char* kAberturaMotivo = "tempo esgotado";

    explicit QtWsConnector(Millis aberturaLimiteMs = kAberturaLimiteMs) : m_aberturaLimiteMs(aberturaLimiteMs) {}
    std::unique_ptr<WsConnection> connect(const std::string& url, WsHandlers handlers) override;

private:
    Millis m_aberturaLimiteMs;
};

// The production bindings of the engine's effect interfaces, living on the engine thread.
struct QtRuntime {
    QtClock clock;
    QtTimers timers;
    QtHttp http;
    QtWsConnector ws;
    QtHttpStreamer stream;
};

} // namespace velkor
