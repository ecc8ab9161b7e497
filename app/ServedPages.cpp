/*
 * Gives each accepted socket a key and ties it to a page of the engine. Text from a socket goes to
 * the host under that key; answers come back through ServedLink to deliver(), which moves them to
 * this object's thread. Keys are not reused, so a late message for a closed tab finds no socket
 * and is dropped. The server and the host must outlive this object.
 */
#include "ServedPages.h"

#include "EngineHost.h"
#include "ServeServer.h"
#include "bridge/PageLink.h"

#include <QUrlQuery>
#include <QWebSocket>

namespace velkor {

namespace {

class ServedLink final : public PageLink {
public:
    ServedLink(ServedPages& pages, quint64 key) : m_pages(pages), m_key(key) {}
    void deliver(std::string text) override { m_pages.deliver(m_key, std::move(text)); }

private:
    ServedPages& m_pages;
    quint64 m_key;
};

} // namespace

ServedPages::ServedPages(ServeServer& server, EngineHost& host) : m_server(server), m_host(host)
{
    connect(&m_server, &ServeServer::newWebSocketConnection, this, &ServedPages::accept);
}

ServedPages::~ServedPages()
{
    // Destroying an open socket can emit disconnected, whose handler would erase from the map
    // while the map is being destroyed.
    for (auto& [key, socket] : m_sockets)
        socket->disconnect(this);
}

void ServedPages::accept()
{
    while (m_server.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = m_server.nextPendingWebSocketConnection();
        const QUrl url = socket->requestUrl();
        const QByteArray auth = QUrlQuery(url).queryItemValue(QStringLiteral("auth")).toLatin1();
        if (url.path() != QLatin1String("/bridge") || !m_server.tokenMatches(auth)
            || !m_server.originAllowed(socket->origin().toUtf8())) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not authorised"));
            continue;
        }
        const quint64 key = m_nextKey++;
        QWebSocket* raw = socket.get();
        // The map entry below becomes the only owner; a Qt parent could delete the socket a second
        // time.
        socket->setParent(nullptr);
        connect(raw, &QWebSocket::textMessageReceived, this, [this, key](const QString& text) {
            m_host.receive(key, text);
        });
        connect(raw, &QWebSocket::disconnected, this, [this, key] {
            m_host.closePage(key);
            if (const auto it = m_sockets.find(key); it != m_sockets.end()) {
                // The socket is still emitting its signal here, so it is released from the map and
                // deleted later by the event loop.
                it->second.release()->deleteLater();
                m_sockets.erase(it);
            }
        });
        m_sockets.emplace(key, std::move(socket));
        m_host.openPage(key, std::make_shared<ServedLink>(*this, key), {});
    }
}

void ServedPages::deliver(quint64 key, std::string text)
{
    // The lookup runs on this object's thread, so the map needs no lock.
    QMetaObject::invokeMethod(this, [this, key, text = std::move(text)] {
        if (const auto it = m_sockets.find(key); it != m_sockets.end())
            it->second->sendTextMessage(QString::fromStdString(text));
    }, Qt::QueuedConnection);
}

} // namespace velkor
