#pragma once

#include "runtime/Json.h"
#include "support/WaitFor.h"
#include "runtime/QtRuntime.h"
#include "runtime/Runtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>

namespace velkor::hubtest {

using velkor::testing::waitFor;

// The production runtime on the test's thread.
struct LiveRuntime {
    QtRuntime qt;
    Runtime runtime() { return Runtime{qt.clock, qt.timers, qt.http, qt.ws}; }
};

// An HTTP server on 127.0.0.1 that answers every request with the same raw bytes, for answers no real
// service gives on purpose (an empty body, bytes that are not UTF-8).
class RawHttpServer {
public:
    explicit RawHttpServer(std::string response) : m_response(std::move(response))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (auto* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll().toStdString();
                    if (m_request.find("\r\n\r\n") == std::string::npos)
                        return;
                    socket->write(m_response.data(), static_cast<qint64>(m_response.size()));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()); }
    const std::string& request() const { return m_request; }

private:
    QTcpServer m_server;
    std::string m_response;
    std::string m_request;
};

// A TCP server on 127.0.0.1 that accepts every connection and never says a word: a WebSocket opening
// handshake to it never finishes.
class SilentTcpServer {
public:
    SilentTcpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (auto* socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll().toStdString();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    std::string wsUrl(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(m_server.serverPort()) + path; }
    int accepted() const { return m_accepted; }
    const std::string& request() const { return m_request; }

private:
    QTcpServer m_server;
    int m_accepted = 0;
    std::string m_request;
};

} // namespace velkor::hubtest
