#pragma once

#include "FeedHub.h"
#include "SimConfig.h"
#include "Simulator.h"

#include "runtime/QtRuntime.h"

#include <QAbstractHttpServer>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

class QWebSocket;

namespace velkor::sim {

// The simulator on a loopback port: HTTP routes and WebSocket channels on one port, 127.0.0.1 only.
// Lives on the thread that creates it, which must run a Qt event loop.
class SimServer final : public QAbstractHttpServer, private FeedSink {
    Q_OBJECT
public:
    explicit SimServer(const SimConfig& config, QObject* parent = nullptr);
    ~SimServer() override;

    // Listens on 127.0.0.1 (port 0: any free one) and starts the simulation; 0 when the port is taken.
    quint16 start(quint16 port = 0);
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString origin() const;
    Simulator& simulator() { return *m_sim; }
    // Called with each HTTP request as soon as it has been read, before it is routed (latency measurements).
    void onRequestRead(std::function<void(const Request&)> seen) { m_requestRead = std::move(seen); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void acceptWebSockets();
    void sendText(SocketId socket, const std::string& text) override;
    void abort(SocketId socket) override;
    void close(SocketId socket, int code, std::string_view reason) override;

    QtClock m_clock;
    QtTimers m_timers;
    std::unique_ptr<Simulator> m_sim;
    std::unordered_map<SocketId, QWebSocket*> m_sockets;
    std::unordered_set<SocketId> m_userSockets;
    SocketId m_nextSocket = 1;
    quint16 m_port = 0;
    std::function<void(const Request&)> m_requestRead;
};

} // namespace velkor::sim
