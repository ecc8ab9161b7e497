/*
 * Translates between Qt's HTTP and WebSocket objects and the simulator, which sees plain requests,
 * replies and numeric socket ids. An HTTP request becomes a Request, is routed, and its Reply is
 * written by hand to the TCP socket, possibly late, cut short or not at all. An upgraded
 * connection gets an id in m_sockets and is announced to the feed or the user channel; messages go
 * in under that id and come back through the FeedSink overrides. The port is known only after
 * listening, so start() hands the origin to the router then, before the simulation starts.
 */
#include "SimServer.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace velkor::sim {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 425: return "Too Early";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

// With a cut, Content-Length still announces the whole body while only the first cutAt bytes
// follow: a 100-byte body cut at 30 leaves the client waiting for 70 more, or seeing the
// connection end under Cut::Close. Statuses 204 and 304 carry neither body nor length.
void writeReply(QTcpSocket* socket, const Reply& reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    const bool bodyless = reply.status == 304 || reply.status == 204;
    if (!bodyless) {
        out += "Content-Type: " + QByteArray::fromStdString(reply.contentType) + "\r\n";
        out += "Content-Length: " + QByteArray::number(static_cast<qsizetype>(reply.body.size())) + "\r\n";
    }
    for (const auto& h : reply.headers)
        out += QByteArray::fromStdString(h.name) + ": " + QByteArray::fromStdString(h.value) + "\r\n";
    out += "\r\n";
    if (!bodyless)
        out += QByteArray::fromStdString(reply.cut == Reply::Cut::None ? reply.body : reply.body.substr(0, reply.cutAt));
    socket->write(out);
    if (reply.cut == Reply::Cut::Close) {
        socket->flush();
        socket->disconnectFromHost();
    }
}

} // namespace

SimServer::SimServer(const SimConfig& config, QObject* parent) : QAbstractHttpServer(parent)
{
    // FeedSink is a private base, so the conversion has to happen inside the class; make_unique
    // could not do it from outside.
    FeedSink& sink = *this;
    m_sim = std::make_unique<Simulator>(config, m_clock, m_timers, sink);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &SimServer::acceptWebSockets);
}

SimServer::~SimServer()
{
    // abort() can emit disconnected, whose handler erases from m_sockets, so the signals are cut
    // first to keep this iteration valid. Deleting here also ends the sockets while m_sim still
    // exists, not later as children of the QObject base.
    for (auto& [id, socket] : m_sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    m_sockets.clear();
}

quint16 SimServer::start(quint16 port)
{
    m_port = listen(QHostAddress::LocalHost, port);
    if (m_port == 0)
        return 0;
    m_sim->router().setOrigin(origin().toStdString());
    m_sim->start();
    return m_port;
}

QString SimServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

bool SimServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Accepting an upgrade without answering lets the server hand the connection to its WebSocket side.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        const QString path = request.url().path();
        return path == QLatin1String(paths::kMarketWs.data()) || Router::relayServer(path.toStdString())
            || path == QLatin1String(paths::kUserWs.data()) || VelkorAccount::isUserSocketPath(path.toStdString());
    }
    Request r;
    r.method = methodName(request.method());
    // Path and query are handed over percent-decoded, so the routes compare plain text.
    r.path = request.url().path(QUrl::FullyDecoded).toStdString();
    for (const auto& [k, v] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        r.query.emplace_back(k.toStdString(), v.toStdString());
    for (const auto& [k, v] : request.headers())
        r.headers.push_back({k.toStdString(), v.toStdString()});
    r.body = request.body().toStdString();
    if (m_requestRead)
        m_requestRead(r);
    const Reply reply = m_sim->router().handle(r);
    if (reply.never)
        return true; // the connection stays open with no answer until the client gives up
    if (reply.delayMs > 0) {
        // The reply is copied because the local one is gone when the timer fires. The QPointer
        // turns null if the client has left meanwhile, and `this` as context drops the timer with
        // the server.
        QTimer::singleShot(std::chrono::milliseconds(reply.delayMs), Qt::PreciseTimer, this, [s = QPointer<QTcpSocket>(socket), reply] {
            if (s)
                writeReply(s, reply);
        });
        return true;
    }
    writeReply(socket, reply);
    return true;
}

void SimServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return;
    writeReply(socket, Reply::error(404, "not found"));
}

void SimServer::acceptWebSockets()
{
    // One signal may stand for several waiting connections, hence the loop. Each socket is
    // registered and its handlers connected before any opened() call, so a channel that sends at
    // once finds it in m_sockets.
    while (hasPendingWebSocketConnections()) {
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        socket->setParent(this);
        const SocketId id = m_nextSocket++;
        const QUrl url = socket->requestUrl();
        const std::string path = url.path().toStdString();
        m_sockets[id] = socket;
        // The channel is looked up per message, since the id joins m_userSockets only further
        // down.
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
            if (m_userSockets.count(id))
                m_sim->userChannel().received(id, text.toStdString());
            else
                m_sim->feed().received(id, text.toStdString());
        });
        // Both channels are told, whichever one held the id. The socket is still emitting its own
        // signal here, so it may only be deleted later.
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            m_sim->feed().closed(id);
            m_sim->userChannel().closed(id);
            m_userSockets.erase(id);
            m_sockets.erase(id);
            socket->deleteLater();
        });
        if (path == paths::kMarketWs) {
            m_sim->feed().opened(id, Channel::Market);
        } else if (const auto server = Router::relayServer(path)) {
            m_sim->router().relayOpened(*server);
            m_sim->feed().opened(id, Channel::Relay, QUrlQuery(url).queryItemValue(QStringLiteral("token_id")).toStdString());
        } else if (path == paths::kUserWs) {
            m_userSockets.insert(id);
            m_sim->userChannel().opened(id);
        } else if (VelkorAccount::isUserSocketPath(path)) {
            // The handshake is complete by now, so a bad ticket can only be answered with a close
            // frame (code 1008). The entry in m_sockets then goes when disconnected arrives.
            const auto wallet = m_sim->velkorAccount().redeem(QUrlQuery(url).queryItemValue(QStringLiteral("ticket")).toStdString());
            if (!wallet) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("ticket inválido"));
                continue;
            }
            m_userSockets.insert(id);
            m_sim->userChannel().openedFor(id, *wallet);
        } else {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown channel"));
        }
    }
}

// An id whose socket has already gone is ignored, so callers need not track disconnects.
void SimServer::sendText(SocketId socket, const std::string& text)
{
    const auto found = m_sockets.find(socket);
    if (found != m_sockets.end())
        found->second->sendTextMessage(QString::fromStdString(text));
}

void SimServer::abort(SocketId socket)
{
    const auto found = m_sockets.find(socket);
    if (found == m_sockets.end())
        return;
    QWebSocket* s = found->second;
    // The entry goes first, so a call back into this class during closed() no longer finds the
    // socket. Its signals are cut before abort(), or the disconnected handler would report the
    // closing a second time.
    m_sockets.erase(found);
    m_sim->feed().closed(socket);
    m_sim->userChannel().closed(socket);
    m_userSockets.erase(socket);
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

void SimServer::close(SocketId socket, int code, std::string_view reason)
{
    const auto found = m_sockets.find(socket);
    // Only starts the closing handshake; the maps and channels are cleaned up by the disconnected
    // handler, unlike in abort().
    if (found != m_sockets.end())
        found->second->close(static_cast<QWebSocketProtocol::CloseCode>(code),
                             QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
}

} // namespace velkor::sim
