/*
 * Serves pages over HTTP on the loopback address and decides which WebSocket upgrades go through.
 * A GET must first show the token; pages and /boot.js must also pass a check on where the request
 * came from, and only then is an asset loaded. Each asset answer sets the token as a cookie, so
 * later requests need no query. The token is fixed at construction, but the port is 0 until
 * start() succeeds, so address() and servedOrigin() are usable only after that.
 */
#include "ServeServer.h"

#include "Assets.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <sodium.h>

#include <optional>

namespace velkor {

QByteArray randomToken()
{
    // 32 bytes make 44 base64 characters with one "=" of padding, so the token is 43 characters
    // long. The URL alphabet lets it stand unescaped in a query and in a cookie.
    QByteArray raw(32, '\0');
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

ServeServer::ServeServer(QObject* parent) : QAbstractHttpServer(parent), m_token(randomToken()) {}

quint16 ServeServer::start(quint16 port)
{
    // The port kept is the one really bound: asking for port 0 lets the system choose one.
    m_port = listen(QHostAddress::LocalHost, port);
    return m_port;
}

QString ServeServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1/?auth=%2").arg(m_port).arg(QString::fromLatin1(m_token));
}

namespace {

// A missing header gives nullopt and an empty one an empty value. mayReadToken() needs the
// difference: an empty Sec-Fetch-Site counts as present and is refused.
std::optional<QByteArray> headerValue(const QHttpServerRequest& request, const char* name)
{
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

// For "theme=dark; velkor_auth=abc" this trims the second part and returns "abc". The "=" belongs
// to the prefix, so a cookie named "velkor_auth2" does not match. No match gives an empty value,
// which sameToken() refuses.
QByteArray cookieValue(const QHttpServerRequest& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers()) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (QByteArray part : value.split(';')) {
            part = part.trimmed();
            if (part.startsWith(name + '='))
                return part.mid(name.size() + 1);
        }
    }
    return {};
}

bool sameToken(const QByteArray& a, const QByteArray& b)
{
    // The sizes must be compared first, since sodium_memcmp reads the same number of bytes from
    // both sides. Its time does not depend on where the bytes differ.
    return a.size() == b.size() && !a.isEmpty() && sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace

bool ServeServer::tokenMatches(const QByteArray& candidate) const { return sameToken(candidate, m_token); }

bool ServeServer::authorized(const QHttpServerRequest& request) const
{
    const QUrlQuery query = request.query();
    return sameToken(cookieValue(request, "velkor_auth"), m_token)
        || sameToken(query.queryItemValue(QStringLiteral("auth")).toLatin1(), m_token);
}

QByteArray ServeServer::servedOrigin() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }

bool ServeServer::originAllowed(const QByteArray& origin) const { return origin.isEmpty() || origin == servedOrigin(); }

bool ServeServer::mayReadToken(const QHttpServerRequest& request) const
{
    // When the browser sends this header it decides alone: "same-site" or "cross-site" is refused
    // even if the query carries the right token.
    if (const auto site = headerValue(request, "sec-fetch-site"))
        return *site == "same-origin" || *site == "none";
    return tokenMatches(request.query().queryItemValue(QStringLiteral("auth")).toLatin1());
}

bool ServeServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Qt upgrades a socket only when this returns true without writing a response: accept the bridge's
    // socket with the right token, refuse every other upgrade.
    for (const auto& [key, value] : request.headers())
        if (key.compare("upgrade", Qt::CaseInsensitive) == 0 && value.compare("websocket", Qt::CaseInsensitive) == 0)
            return request.url().path() == QLatin1String("/bridge")
                && tokenMatches(request.query().queryItemValue(QStringLiteral("auth")).toLatin1())
                && originAllowed(headerValue(request, "origin").value_or(QByteArray()));

    auto responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(QHttpServerResponder::StatusCode::MethodNotAllowed);
        return true;
    }
    if (!authorized(request)) {
        responder.write("Velkor: open the address printed by velkor --serve (it carries the access token).\n",
                        "text/plain; charset=utf-8", QHttpServerResponder::StatusCode::Forbidden);
        return true;
    }
    const QString path = request.url().path();
    // A path without a dot is a route of the app: "/settings" gets index.html, while "/app.js" is
    // looked up as a file.
    const bool page = path == QLatin1String("/") || !path.contains(QLatin1Char('.'));
    if ((page || path == QLatin1String("/boot.js")) && !mayReadToken(request)) {
        responder.write("Velkor: its pages open only from their own address.\n", "text/plain; charset=utf-8",
                        QHttpServerResponder::StatusCode::Forbidden);
        return true;
    }
    std::optional<Asset> asset;
    // The script is built anew for each request. With no boot function set, the path falls through
    // to the asset lookup.
    if (path == QLatin1String("/boot.js") && m_boot)
        asset = Asset{m_boot(), "text/javascript; charset=utf-8"};
    else if (path == QLatin1String("/qwebchannel.js"))
        asset = Asset{"", "text/javascript; charset=utf-8"}; // the desktop transport only
    else
        asset = Assets::load(page ? QStringLiteral("/index.html") : path);
    if (!asset) {
        responder.write(QHttpServerResponder::StatusCode::NotFound);
        return true;
    }
    // no-store matters because /boot.js carries a token that is good for one run only; a cached
    // copy would hold a stale one after a restart.
    const QByteArray cookie = "velkor_auth=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
    responder.write(asset->body, {{"Content-Type", asset->mimeType}, {"Cache-Control", "no-store"}, {"Set-Cookie", cookie}});
    return true;
}

void ServeServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // handleRequest() returns false only for a refused upgrade, so a socket without the right
    // path, token or origin gets this 404.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace velkor
