/*
 * Implements the clock, timers, HTTP, streamed HTTP and WebSocket interfaces on top of Qt's
 * classes. Qt signals are turned into calls of the handlers given by the caller, on the thread
 * whose event loop delivers them. A handler may cancel its timer or drop its stream or connection
 * while Qt is still inside the signal, so objects released there are deleted later by the event
 * loop, and the stream checks after a handler whether it still exists.
 */
#include "runtime/QtRuntime.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <memory>
#include <string>

namespace velkor {

// The monotonic count starts here, so it is useful as a difference within one clock. wallMs()
// counts from 1970 in UTC and jumps when the system time is set.
QtClock::QtClock() { m_elapsed.start(); }
Millis QtClock::monotonicMs() const { return m_elapsed.elapsed(); }
Millis QtClock::wallMs() const { return QDateTime::currentMSecsSinceEpoch(); }

QtTimers::QtTimers() = default;

QtTimers::~QtTimers()
{
    // Callbacks still pending are destroyed without being run. One-shots that fired and timers
    // that were cancelled have already left the map and belong to the event loop.
    for (auto& [handle, timer] : m_timers)
        delete timer;
}

Timers::Handle QtTimers::add(Millis delayMs, bool repeating, std::function<void()> fn)
{
    const Handle handle = m_next++;
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    // A one-shot of 0 ms runs on the next turn of the event loop. A repeating timer gets at least
    // 1 ms, since 0 would fire on every turn. Negative delays are raised to the same minimum.
    timer->setInterval(static_cast<int>(std::clamp<Millis>(delayMs, repeating ? 1 : 0, INT32_MAX)));
    QObject::connect(timer, &QTimer::timeout, timer, [this, handle, repeating, fn = std::move(fn)] {
        if (!repeating) {
            // The entry goes before fn runs, so a cancel() of this handle from inside fn finds
            // nothing, and fn may start new timers.
            const auto it = m_timers.find(handle);
            if (it == m_timers.end())
                return;
            it->second->deleteLater();
            m_timers.erase(it);
            fn(); // fn is owned by the timer, which is only deleted later
        } else {
            // A repeating timer stays in the map, so fn may cancel it: cancel() deletes later, and
            // fn therefore outlives its own call.
            fn();
        }
    });
    m_timers.emplace(handle, timer);
    timer->start();
    return handle;
}

Timers::Handle QtTimers::start(Millis delayMs, std::function<void()> fn) { return add(delayMs, false, std::move(fn)); }
Timers::Handle QtTimers::startRepeating(Millis intervalMs, std::function<void()> fn)
{
    return add(intervalMs, true, std::move(fn));
}

void QtTimers::cancel(Handle handle)
{
    // The handle of a one-shot that has fired, or one cancelled before, is simply not found.
    const auto it = m_timers.find(handle);
    if (it == m_timers.end())
        return;
    // deleteLater() takes effect in the event loop, and the timer could fire once more before that
    // unless stopped.
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

QtHttp::QtHttp() : m_manager(std::make_unique<QNetworkAccessManager>()) {}
QtHttp::~QtHttp() = default;

void QtHttp::send(HttpRequest request, Done done)
{
    QNetworkRequest req(QUrl(QString::fromStdString(request.url)));
    // setRawHeader replaces an earlier value, so of two headers with the same name the last one is
    // sent.
    for (const auto& h : request.headers)
        req.setRawHeader(QByteArray::fromStdString(h.name), QByteArray::fromStdString(h.value));
    QNetworkReply* reply = m_manager->sendCustomRequest(req, QByteArray::fromStdString(request.method),
                                                       QByteArray::fromStdString(request.body));
    // timeoutMs bounds the whole exchange (connection, headers and body), not just a pause in the transfer.
    auto timedOut = std::make_shared<bool>(false);
    auto firedMs = std::make_shared<Millis>(request.timeoutMs); // the limit that ended it, for the error text
    if (request.timeoutMs > 0) {
        // As a child of the reply, the timer is deleted with it and cannot fire for a reply that
        // is gone.
        auto* limit = new QTimer(reply);
        limit->setSingleShot(true);
        limit->setTimerType(Qt::PreciseTimer);
        // The flag must be set before abort(), which emits finished() from inside the call; the
        // handler there reads it to tell a time-out from other failures.
        QObject::connect(limit, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        limit->start(static_cast<int>(std::min<Millis>(request.timeoutMs, INT32_MAX)));
    }
    if (request.headersTimeoutMs > 0) {
        auto* headersLimit = new QTimer(reply);
        headersLimit->setSingleShot(true);
        headersLimit->setTimerType(Qt::PreciseTimer);
        QObject::connect(headersLimit, &QTimer::timeout, reply, [reply, timedOut, firedMs, ms = request.headersTimeoutMs] {
            *timedOut = true;
            *firedMs = ms;
            reply->abort();
        });
        // Once headers have arrived, only the limit on the whole exchange still applies.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, headersLimit, &QTimer::stop);
        headersLimit->start(static_cast<int>(std::min<Millis>(request.headersTimeoutMs, INT32_MAX)));
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, firedMs, done = std::move(done)] {
        HttpResponse res;
        res.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!*timedOut) // an aborted reply has nothing left to read
            res.body = reply->readAll().toStdString();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            res.headers.push_back({name.toStdString(), value.toStdString()});
        // A transport failure after the headers (time-out, dropped connection) is no answer, whatever the
        // status line said: the body is incomplete. HTTP error statuses keep their status.
        // Qt files some HTTP statuses under protocol errors (400 is ProtocolInvalidOperationError): only a
        // connection-level error, a malformed exchange or no status line at all means no answer.
        const auto error = reply->error();
        // Error codes below ContentAccessDenied (201) concern the network or a proxy. A 404 is
        // reported as ContentNotFoundError (203), so it keeps its status and body.
        const bool transportFailed = *timedOut || res.status == 0
            || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
            || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
        if (transportFailed) {
            res.status = 0;
            res.body.clear();
        }
        if (res.status == 0)
            res.error = *timedOut ? "time-out: no complete answer within " + std::to_string(*firedMs) + " ms"
                                  : reply->errorString().toStdString();
        // done lives in the reply's signal connection, so the reply must outlast the call; the
        // deletion waits until control is back in the event loop.
        reply->deleteLater();
        done(std::move(res));
    });
}

namespace {

// One streamed GET. finished() goes through read() and read() goes through headers(), so the order
// of headers, data and end holds whichever signal comes first. Any handler may destroy this
// object: a local copy of m_alive, taken before the call, stays readable and then says false.
class QtHttpStreamReply final : public HttpStream {
public:
    QtHttpStreamReply(QNetworkReply* reply, HttpStreamHandlers handlers) : m_reply(reply), m_handlers(std::move(handlers))
    {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { headers(); });
        QObject::connect(reply, &QIODevice::readyRead, reply, [this] { read(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] { finished(); });
    }
    ~QtHttpStreamReply() override
    {
        *m_alive = false;
        // Null once finished() has let go of the reply. Otherwise signals are cut before abort(),
        // which would emit finished() into an object being destroyed.
        if (m_reply) {
            m_reply->disconnect();
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

private:
    // False once a handler has destroyed this stream.
    bool headers()
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (m_headersSent || !status.isValid()
            || m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
            return true; // nothing yet, or a redirect whose target's answer comes later
        m_headersSent = true;
        std::optional<std::uint64_t> length;
        // An answer that does not state its length, such as a chunked one, has no such header, and
        // length stays empty.
        const QVariant header = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (header.isValid())
            length = header.toULongLong();
        const auto alive = m_alive;
        if (m_handlers.onHeaders)
            m_handlers.onHeaders(status.toInt(), length);
        return *alive;
    }
    bool read()
    {
        const auto alive = m_alive;
        if (!headers())
            return false;
        while (m_reply->bytesAvailable() > 0) {
            // One call of onData gets at most 256 KiB, so 600 KiB in the buffer takes at least
            // three. The view points into chunk and is valid during that call alone.
            const QByteArray chunk = m_reply->read(256 * 1024);
            if (chunk.isEmpty())
                break;
            if (m_handlers.onData)
                m_handlers.onData(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
            // If the handler destroyed the stream, m_reply and the handlers are gone and just the
            // local copy may be touched.
            if (!*alive)
                return false;
        }
        return true;
    }
    void finished()
    {
        // Delivers what is still buffered, and the headers if no earlier signal did. False means
        // that a handler destroyed the stream on the way.
        if (!read())
            return;
        std::string error;
        const auto code = m_reply->error();
        // After the headers, an HTTP error such as 404 (code 203) is not an error of the stream:
        // its status was passed on and its body is complete. Before the headers, any error is
        // reported.
        if (code != QNetworkReply::NoError && (code < QNetworkReply::ContentAccessDenied || !m_headersSent))
            error = m_reply->errorString().toStdString();
        else if (!m_headersSent)
            error = "no answer";
        // The reply is let go before onEnd, which may destroy this stream; the destructor then
        // finds nothing to abort.
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect();
        reply->deleteLater();
        if (m_handlers.onEnd)
            m_handlers.onEnd(error);
    }

    QNetworkReply* m_reply;
    HttpStreamHandlers m_handlers;
    bool m_headersSent = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

QtHttpStreamer::QtHttpStreamer() : m_manager(std::make_unique<QNetworkAccessManager>()) {}
QtHttpStreamer::~QtHttpStreamer() = default;

std::unique_ptr<HttpStream> QtHttpStreamer::open(const std::string& url, HttpStreamHandlers handlers)
{
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    // Redirects are followed from http to https or within the same scheme, but not from https down
    // to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return std::make_unique<QtHttpStreamReply>(m_manager->get(request), std::move(handlers));
}

namespace {

// One WebSocket connection whose end is reported at most once, by openingTimedOut() or finish(),
// whichever sets m_done first. The destructor sets it too, so an owner that drops the connection
// hears nothing more.
class QtWsConnection final : public WsConnection {
public:
    QtWsConnection(const std::string& url, WsHandlers handlers, Millis aberturaLimiteMs) : m_handlers(std::move(handlers))
    {
        m_socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        m_abertura->setSingleShot(true);
        m_abertura->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_abertura.get(), &QTimer::timeout, m_abertura.get(), [this] { openingTimedOut(); });
        QObject::connect(m_socket.get(), &QWebSocket::connected, m_socket.get(), [this] {
            // Flag and timer are settled before onOpen, since the handler may drop this
            // connection.
            m_opened = true;
            m_abertura->stop();
            if (m_handlers.onOpen)
                m_handlers.onOpen();
        });
        QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(), [this](const QString& text) {
            if (m_handlers.onText) {
                // The view points into this local copy, so onText must copy what it keeps. Binary
                // messages are not connected to any handler.
                const QByteArray utf8 = text.toUtf8();
                m_handlers.onText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
            }
        });
        QObject::connect(m_socket.get(), &QWebSocket::disconnected, m_socket.get(), [this] { finish(); });
        QObject::connect(m_socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), m_socket.get(), [this](QAbstractSocket::SocketError) {
            m_sawError = true;
            // A failure before the connection stands, such as a refusal, may come without a
            // disconnected signal, so the end is reported from here. If both come, m_done stops
            // the second.
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
        // Started before open(), so that name lookup, TCP, TLS and the WebSocket handshake all
        // count towards the limit.
        m_abertura->start(static_cast<int>(std::clamp<Millis>(aberturaLimiteMs, 0, INT32_MAX)));
        m_socket->open(QUrl(QString::fromStdString(url)));
    }

    ~QtWsConnection() override
    {
        m_done = true;
        m_abertura->stop();
        QObject::disconnect(m_abertura.get(), nullptr, nullptr, nullptr);
        // Without this, abort() would emit disconnected into an object that is being destroyed.
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        m_socket->abort();
    }

    void sendText(std::string_view text) override
    {
        m_socket->sendTextMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }

    void close(int code, std::string_view reason) override
    {
        // Remembered for finish(): after our own close it reports the socket's close code even if
        // an error was seen, and does not fill in a missing reason.
        m_closing = true;
        m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(code),
                       QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
    }

private:
    // Nothing that the socket says after this reaches the owner: the time-out is the account of the end.
    void openingTimedOut()
    {
        if (m_opened || m_done)
            return;
        m_done = true;
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        m_socket->abort();
        // 1006 is the WebSocket code for an end without a close frame.
        if (m_handlers.onClosed)
            m_handlers.onClosed(1006, QtWsConnector::kAberturaMotivo);
    }

    void finish()
    {
        // Also needed when the connection fails before it opened, as the limit would otherwise
        // still be running.
        m_abertura->stop();
        if (m_done)
            return;
        m_done = true;
        // A socket error without our own close means the peer vanished without a close frame.
        const int code = (m_sawError && !m_closing) ? 1006 : static_cast<int>(m_socket->closeCode());
        std::string reason = m_socket->closeReason().toStdString();
        // Without a close frame the socket's error is the only account of what happened (a plain end of
        // the stream stays without a reason).
        const auto error = m_socket->error();
        // A refused connection thus ends as 1006 with the socket's error text as its reason.
        // UnknownSocketError is the value a socket has before any error, so its text would explain
        // nothing.
        if (reason.empty() && !m_closing && (code == 1006 || !m_opened) && error != QAbstractSocket::UnknownSocketError
            && error != QAbstractSocket::RemoteHostClosedError)
            reason = m_socket->errorString().toStdString();
        if (m_handlers.onClosed)
            m_handlers.onClosed(code, reason);
    }

    // The owner may drop this connection from inside a callback, that is inside the socket's or the timer's own
    // signal: they are deleted once control is back in the event loop, never under their own feet.
    struct LaterDeleter {
        void operator()(QObject* o) const { o->deleteLater(); }
    };
    WsHandlers m_handlers;
    std::unique_ptr<QTimer, LaterDeleter> m_abertura{new QTimer}; // bounds the opening
    std::unique_ptr<QWebSocket, LaterDeleter> m_socket{new QWebSocket};
    bool m_done = false;
    bool m_sawError = false;
    bool m_closing = false;
    bool m_opened = false;
};

} // namespace

std::unique_ptr<WsConnection> QtWsConnector::connect(const std::string& url, WsHandlers handlers)
{
    return std::make_unique<QtWsConnection>(url, std::move(handlers), m_aberturaLimiteMs);
}

} // namespace velkor
