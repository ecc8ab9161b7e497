/*
 * Runs HTTP/1.1 exchanges over a pool of Qt sockets grouped by origin. A request is turned into
 * wire bytes, gets its time limits, and goes to a ready connection, else to one still opening,
 * else to a new one, else into a queue. Socket signals then lead to an answer or a failure; either
 * way the connection is parked or dropped first, waiting requests of that origin are started next,
 * and the caller's callback comes last. A connection and its exchange refer to each other while
 * paired, so whoever separates them must clear both sides.
 */
#include "runtime/LeanHttp.h"

#include "runtime/Ascii.h"
#include "runtime/HttpAnswerReader.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <sys/socket.h>
#endif

namespace velkor {

namespace {

// Sockets and timers may be dropped from inside their own signals: they are deleted back in the event loop.
struct LaterDeleter {
    void operator()(QObject* o) const
    {
        if (o)
            o->deleteLater();
    }
};

// The characters HTTP allows in a token, such as a method or a header name. Spelled-out ranges
// keep the test independent of the locale.
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible bytes only: no space, no control byte (what could split the request line or a header).
bool isVisible(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

// Refuses just the bytes that could end a header line early; spaces, tabs, bytes above 0x7f and an
// empty value are accepted.
bool isFieldValue(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c != '\r' && c != '\n' && c != '\0'; });
}

// An idle connection that the peer closed, or that holds bytes nobody asked for, must not carry a request.
bool peerStillThere(QAbstractSocket& socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0)
        return false;
#if defined(Q_OS_UNIX)
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return false;
    char byte;
    // Qt learns of a close when the event loop next runs, so the system is asked directly.
    // MSG_PEEK leaves a waiting byte in place and MSG_DONTWAIT keeps the call from blocking;
    // "would block" is the one result that means open and silent.
    const auto n = ::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); // 0: closed; > 0: unasked bytes (or a TLS alert)
#else
    return true;
#endif
}

} // namespace

struct LeanHttp::Target {
    bool tls = false;
    std::string host;
    quint16 port = 0;
    std::string origin;     // scheme://host:port, the pool's key
    std::string hostHeader; // host[:port] as the Host header carries it
    std::string path;       // the request target, as the URL gave it (signed requests sign these bytes)
};

// One request from send() to its answer, held by the queue or by a connection, while its timers
// refer to it weakly. connection is null as long as it waits in the queue, and written decides how
// a failure is worded.
struct LeanHttp::Exchange {
    Target target;
    QByteArray wire;
    bool bodiless = false;
    bool written = false;
    Done done;
    Connection* connection = nullptr;
    std::unique_ptr<QTimer, LaterDeleter> whole;
    std::unique_ptr<QTimer, LaterDeleter> headers;
};

// One pooled socket. Ready without an exchange means idle; an exchange without ready means the
// request waits for the connection to open. Signal handlers hold a raw pointer to this struct,
// which stays valid because drop() cuts them before freeing it.
struct LeanHttp::Connection {
    std::string origin;
    std::unique_ptr<QAbstractSocket, LaterDeleter> socket;
    std::unique_ptr<QTimer, LaterDeleter> idle;
    bool ready = false; // connected, and encrypted for TLS
    std::shared_ptr<Exchange> exchange;
    std::optional<HttpAnswerReader> reader;
};

LeanHttp::LeanHttp() : m_context(std::make_unique<QObject>()) {}

LeanHttp::~LeanHttp()
{
    // Not inside any of their signals here: the sockets and timers go now.
    const auto release = [](Exchange& ex) {
        // Requests still pending when the client goes end without their callback being run.
        ex.done = nullptr;
        delete ex.whole.release();
        delete ex.headers.release();
    };
    for (auto& c : m_connections) {
        // Cut the signals before abort(), which would otherwise emit disconnected and enter
        // ended() while the pool is being taken apart.
        c->socket->disconnect();
        c->socket->abort();
        if (c->exchange)
            release(*c->exchange);
        delete c->socket.release();
        delete c->idle.release();
    }
    for (auto& ex : m_waiting)
        release(*ex);
}

namespace {

std::optional<LeanHttp::Target> parseTarget(const std::string& url, std::string& error)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || !isVisible(url)) {
        error = "invalid URL: " + url;
        return std::nullopt;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        error = "unsupported scheme: " + scheme.toStdString();
        return std::nullopt;
    }
    LeanHttp::Target t;
    t.tls = scheme == QLatin1String("https");
    t.host = parsed.host(QUrl::FullyEncoded).toStdString();
    t.port = static_cast<quint16>(parsed.port(t.tls ? 443 : 80));
    t.origin = scheme.toStdString() + "://" + asciiLower(t.host) + ":" + std::to_string(t.port);
    // QUrl returns an IPv6 host without brackets, but the Host header needs them, as in
    // [::1]:8080.
    const bool ipv6 = t.host.find(':') != std::string::npos;
    t.hostHeader = ipv6 ? "[" + t.host + "]" : t.host;
    if (parsed.port() >= 0 && t.port != (t.tls ? 443 : 80))
        t.hostHeader += ":" + std::to_string(t.port);
    // The target is the URL's own text after its authority, so the bytes on the wire are the bytes signed.
    const auto authority = url.find("//");
    const auto start = url.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 2);
    t.path = start == std::string::npos ? "/" : url.substr(start, url.find('#', start) - start);
    if (t.path.empty() || t.path.front() == '?')
        t.path.insert(0, "/");
    return t;
}

// Builds head and body as one block, so that write() can hand the request over in a single call. A
// refusal is told by a non-empty error, which send() checks, and not by the empty result.
QByteArray requestBytes(const HttpRequest& request, const LeanHttp::Target& target, std::string& error)
{
    if (!isToken(request.method)) {
        error = "invalid method";
        return {};
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(256 + request.body.size() + request.headers.size() * 64));
    const auto add = [&out](std::string_view text) { out.append(text.data(), static_cast<qsizetype>(text.size())); };
    add(request.method);
    add(" ");
    add(target.path);
    add(" HTTP/1.1\r\nHost: ");
    add(target.hostHeader);
    add("\r\n");
    bool agent = false, typed = false;
    for (const auto& h : request.headers) {
        if (!isToken(h.name) || !isFieldValue(h.value)) {
            error = "invalid header: " + h.name;
            return {};
        }
        // Framing is this client's: the body's length, the connection's reuse.
        if (sameHeaderName(h.name, "Host") || sameHeaderName(h.name, "Content-Length")
            || sameHeaderName(h.name, "Transfer-Encoding") || sameHeaderName(h.name, "Connection"))
            continue;
        // A header given by the caller takes the place of the default added further down.
        agent = agent || sameHeaderName(h.name, "User-Agent");
        typed = typed || sameHeaderName(h.name, "Content-Type");
        add(h.name);
        add(": ");
        add(h.value);
        add("\r\n");
    }
    if (!agent)
        add("User-Agent: Mozilla/5.0\r\n");
    // A POST, PUT or PATCH with an empty body still says Content-Length: 0, so that the server
    // does not wait for one or refuse the request. A GET without a body carries no length.
    const bool bodyMethod = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (!request.body.empty() || bodyMethod) {
        if (!typed && !request.body.empty())
            add("Content-Type: application/json\r\n");
        add("Content-Length: " + std::to_string(request.body.size()) + "\r\n");
    }
    add("\r\n");
    add(request.body);
    return out;
}

} // namespace

void LeanHttp::send(HttpRequest request, Done done)
{
    // While this is above zero, finish() defers answers, so a bad URL or a connection that fails
    // at once is reported after send() has returned. Both ways out must lower it again.
    ++m_sending;
    std::string error;
    auto target = parseTarget(request.url, error);
    QByteArray wire;
    if (target)
        wire = requestBytes(request, *target, error);
    auto ex = std::make_shared<Exchange>();
    ex->done = std::move(done);
    // Covers a bad URL as well as a bad method or header. The exchange has no timers or connection
    // yet and just carries done to finish().
    if (!error.empty()) {
        HttpResponse failed;
        failed.error = std::move(error);
        finish(ex, std::move(failed));
        --m_sending;
        return;
    }
    ex->target = std::move(*target);
    ex->wire = std::move(wire);
    // Headers answering a HEAD may announce a length although no body follows, so the reader is
    // created with this flag.
    ex->bodiless = request.method == "HEAD";
    // The exchange owns its timer, so a shared pointer in the handler would keep both alive in a
    // cycle; the weak one avoids that. Delays are capped at INT32_MAX ms, about 24.8 days, because
    // QTimer takes an int.
    const auto limit = [this, &ex](Millis ms, bool headersOnly) {
        auto timer = std::unique_ptr<QTimer, LaterDeleter>(new QTimer);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, m_context.get(),
                         [this, weak = std::weak_ptr<Exchange>(ex), ms] {
                             if (const auto live = weak.lock())
                                 timedOut(live, ms);
                         });
        timer->start(static_cast<int>(std::clamp<Millis>(ms, 0, INT32_MAX)));
        (headersOnly ? ex->headers : ex->whole) = std::move(timer);
    };
    // The limits start before dispatch(), so time spent in the queue or on opening a connection
    // counts against them.
    if (request.timeoutMs > 0)
        limit(request.timeoutMs, false);
    if (request.headersTimeoutMs > 0)
        limit(request.headersTimeoutMs, true);
    dispatch(ex);
    --m_sending;
}

void LeanHttp::preconnect(const std::string& url)
{
    std::string error;
    const auto target = parseTarget(url, error);
    if (!target)
        return;
    // A connection without an exchange is either idle or opening for nobody yet. dispatch() uses
    // both kinds, so another one would gain nothing.
    const bool spare = std::any_of(m_connections.begin(), m_connections.end(), [&](const auto& c) {
        return c->origin == target->origin && !c->exchange;
    });
    if (!spare && count(target->origin, false) < static_cast<std::size_t>(kMaxPerOrigin))
        open(*target, nullptr);
}

std::size_t LeanHttp::connections(const std::string& origin) const { return count(origin, false); }

// Without idleOnly, connections still opening count too; that is the figure held against
// kMaxPerOrigin.
std::size_t LeanHttp::count(const std::string& origin, bool idleOnly) const
{
    return static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(), [&](const auto& c) {
        return c->origin == origin && (!idleOnly || (c->ready && !c->exchange));
    }));
}

void LeanHttp::dispatch(const std::shared_ptr<Exchange>& ex)
{
    const std::string& origin = ex->target.origin;
    // Each pass uses the idle connection it finds or drops it as dead, so the loop ends. The
    // search starts afresh because drop() erases from m_connections and invalidates iterators.
    for (;;) {
        const auto idle = std::find_if(m_connections.begin(), m_connections.end(), [&](const auto& c) {
            return c->origin == origin && c->ready && !c->exchange;
        });
        if (idle == m_connections.end())
            break;
        Connection* c = idle->get();
        if (peerStillThere(*c->socket)) {
            assign(c, ex);
            return;
        }
        drop(c);
    }
    // A connection that preconnect() is still opening can take the request now; opened() writes it
    // once the connection is ready.
    const auto opening = std::find_if(m_connections.begin(), m_connections.end(), [&](const auto& c) {
        return c->origin == origin && !c->ready && !c->exchange;
    });
    if (opening != m_connections.end()) {
        assign(opening->get(), ex);
        return;
    }
    if (count(origin, false) < static_cast<std::size_t>(kMaxPerOrigin)) {
        open(ex->target, ex);
        return;
    }
    // From here the request moves on when pump() finds room for its origin, or when its time limit
    // removes it.
    m_waiting.push_back(ex);
}

void LeanHttp::open(const Target& target, const std::shared_ptr<Exchange>& ex)
{
    auto owned = std::make_unique<Connection>();
    Connection* c = owned.get();
    c->origin = target.origin;
    c->idle.reset(new QTimer);
    c->idle->setSingleShot(true);
    QObject::connect(c->idle.get(), &QTimer::timeout, m_context.get(), [this, c] { drop(c); });
    QSslSocket* tls = nullptr;
    if (target.tls) {
        tls = new QSslSocket;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration(); // the system's CAs
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Offer just HTTP/1.1 in the TLS handshake, the protocol in which the request bytes are
        // written.
        config.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        tls->setSslConfiguration(config);
        c->socket.reset(tls);
        // For TLS, wait for encrypted and not for connected, so no request is written before the
        // handshake has checked the peer.
        QObject::connect(tls, &QSslSocket::encrypted, m_context.get(), [this, c] { opened(c); });
    } else {
        c->socket.reset(new QTcpSocket);
        QObject::connect(c->socket.get(), &QAbstractSocket::connected, m_context.get(), [this, c] { opened(c); });
    }
    QAbstractSocket* socket = c->socket.get();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket, &QIODevice::readyRead, m_context.get(), [this, c] { readable(c); });
    // One close can raise both an error and disconnected. Whichever comes first makes ended() drop
    // the connection, and that cuts the other signal.
    QObject::connect(socket, &QAbstractSocket::disconnected, m_context.get(), [this, c] { ended(c, {}); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, m_context.get(), [this, c, socket](QAbstractSocket::SocketError) {
        ended(c, socket->errorString().toStdString());
    });
    m_connections.push_back(std::move(owned));
    // Paired before connecting, so that ended() finds the exchange if the attempt fails at once.
    if (ex)
        assign(c, ex);
    // Last: a failure reported from inside the call may already have dropped the connection.
    if (tls)
        tls->connectToHostEncrypted(QString::fromStdString(target.host), target.port);
    else
        socket->connectToHost(QString::fromStdString(target.host), target.port);
}

void LeanHttp::assign(Connection* c, const std::shared_ptr<Exchange>& ex)
{
    c->idle->stop();
    c->exchange = ex;
    // A new reader for each answer, so no parsing state carries over from the previous one on this
    // connection.
    c->reader.emplace(ex->bodiless);
    ex->connection = c;
    if (c->ready)
        write(c);
}

void LeanHttp::write(Connection* c)
{
    Exchange& ex = *c->exchange;
    // The socket buffers what the system does not take at once, so a count short of the full size
    // is an error and not a partial write to continue.
    if (c->socket->write(ex.wire) != ex.wire.size()) {
        failOn(c, "could not write the request: " + c->socket->errorString().toStdString());
        return;
    }
    // Set before flush(), which may run ended() from inside the call; a failure there must already
    // be worded as that of a sent request.
    ex.written = true;
    ex.wire.clear();
    c->socket->flush(); // to the system now, not at the next turn of the event loop; may end the connection
}

void LeanHttp::opened(Connection* c)
{
    c->ready = true;
    if (c->exchange) {
        write(c);
        return;
    }
    // Copied because park() may free c, and pump() needs the origin afterwards.
    const std::string origin = c->origin;
    park(c);
    pump(origin);
}

void LeanHttp::readable(Connection* c)
{
    const QByteArray bytes = c->socket->readAll();
    if (!c->exchange) {
        if (!bytes.isEmpty()) { // nothing was asked: the connection's state is unknown
            const std::string origin = c->origin;
            drop(c);
            pump(origin);
        }
        return;
    }
    HttpAnswerReader& reader = *c->reader;
    const auto step = reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Just the header limit stops here; the limit on the whole exchange runs until finish().
    if (reader.headersDone() && c->exchange->headers)
        c->exchange->headers->stop();
    if (step == HttpAnswerReader::Step::Failed)
        failOn(c, reader.error());
    else if (step == HttpAnswerReader::Step::Done)
        complete(c, reader.reusable() && reader.leftover().empty());
}

void LeanHttp::ended(Connection* c, const std::string& socketError)
{
    if (c->exchange && c->reader) {
        // The last bytes can arrive together with the close, so they are fed before the reader is
        // told that nothing more comes. The answer may still turn out complete.
        const QByteArray rest = c->socket->readAll();
        auto step = c->reader->feed(std::string_view(rest.constData(), static_cast<std::size_t>(rest.size())));
        if (step == HttpAnswerReader::Step::More)
            step = c->reader->end();
        if (step == HttpAnswerReader::Step::Done) {
            complete(c, false);
            return;
        }
        // When the peer closes an open connection, the reader can say where the answer broke off.
        // For a refused connection or a failed handshake the socket's own text is used.
        const bool peerClosed = socketError.empty() || c->socket->error() == QAbstractSocket::RemoteHostClosedError;
        std::string text = c->ready && peerClosed ? c->reader->error() : socketError;
        failOn(c, text.empty() ? std::string("the connection closed") : text);
        return;
    }
    // No request was on it: an idle connection closed, or one opened ahead failed. Nobody is told,
    // but the freed place may serve a waiting request.
    const std::string origin = c->origin;
    drop(c);
    pump(origin);
}

void LeanHttp::complete(Connection* c, bool reusable)
{
    // Exchange and response are taken out first: park() counts c as idle because it has no
    // exchange, and drop() frees the reader that held the response.
    auto ex = std::move(c->exchange);
    HttpResponse response = std::move(c->reader->response());
    c->reader.reset();
    const std::string origin = c->origin;
    if (reusable && c->socket->state() == QAbstractSocket::ConnectedState)
        park(c);
    else
        drop(c);
    // Requests already waiting get the free connection before the callback in finish() can send
    // another.
    pump(origin);
    finish(ex, std::move(response));
}

void LeanHttp::failOn(Connection* c, std::string text)
{
    auto ex = std::move(c->exchange);
    const std::string origin = c->origin;
    drop(c);
    pump(origin);
    HttpResponse response;
    // Once the request left, the exchange may have acted on it: no answer, and it is not sent again.
    response.error = ex->written ? "no answer: " + text : text;
    finish(ex, std::move(response));
}

void LeanHttp::park(Connection* c)
{
    // With a limit of 4, a count of 5 means four others are idle already, so c goes. Callers must
    // not touch c after this call.
    if (count(c->origin, true) >= static_cast<std::size_t>(kIdlePerOrigin) + 1) { // c itself counts
        drop(c);
        return;
    }
    c->idle->start(static_cast<int>(kIdleLimitMs));
}

void LeanHttp::drop(Connection* c)
{
    // This is QObject::disconnect(), which cuts signals and not the network. It comes first so
    // that abort() cannot re-enter ended() for a connection being freed.
    c->socket->disconnect();
    c->idle->disconnect();
    c->socket->abort();
    // timedOut() follows this pointer, so it must not outlive the connection.
    if (c->exchange)
        c->exchange->connection = nullptr;
    const auto it = std::find_if(m_connections.begin(), m_connections.end(), [c](const auto& p) { return p.get() == c; });
    if (it != m_connections.end())
        m_connections.erase(it);
}

void LeanHttp::pump(const std::string& origin)
{
    for (;;) {
        // The first match is the oldest request of this origin. It is looked up anew each time,
        // since dispatch() can fail at once and change the queue through a nested call.
        const auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [&](const auto& ex) { return ex->target.origin == origin; });
        if (next == m_waiting.end())
            return;
        // Tests for the places dispatch() can use. Without room, dispatch() would put the request
        // back in the queue and this loop would not end.
        const bool room = count(origin, false) < static_cast<std::size_t>(kMaxPerOrigin)
            || std::any_of(m_connections.begin(), m_connections.end(),
                           [&](const auto& c) { return c->origin == origin && !c->exchange; });
        if (!room)
            return;
        const auto ex = *next;
        m_waiting.erase(next);
        dispatch(ex);
    }
}

// The caller's shared pointer keeps ex alive while it is removed from its connection or from the
// queue. The other requests of the origin then get their turn before this one is reported.
void LeanHttp::timedOut(const std::shared_ptr<Exchange>& ex, Millis ms)
{
    if (Connection* c = ex->connection) {
        c->exchange.reset(); // the answer may still come: the connection cannot carry another exchange
        const std::string origin = c->origin;
        drop(c);
        pump(origin);
    } else {
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), ex), m_waiting.end());
    }
    HttpResponse response;
    response.error = "time-out: no complete answer within " + std::to_string(ms) + " ms";
    finish(ex, std::move(response));
}

void LeanHttp::finish(const std::shared_ptr<Exchange>& ex, HttpResponse response)
{
    // Taking done out first means a second finish() for the same exchange reports nothing.
    Done done = std::move(ex->done);
    ex->done = nullptr;
    for (auto* timer : {&ex->whole, &ex->headers})
        if (*timer) {
            (*timer)->stop();
            timer->reset();
        }
    ex->connection = nullptr;
    if (!done)
        return;
    // Applies to any exchange that ends while a send() is running, not just to the one being sent.
    if (m_sending > 0) { // never inside send()
        QTimer::singleShot(0, m_context.get(), [done = std::move(done), response = std::move(response)]() mutable {
            done(std::move(response));
        });
        return;
    }
    done(std::move(response));
}

} // namespace velkor
