#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>

#include <functional>

namespace velkor {

// `velkor --serve`: the pages on 127.0.0.1 for a real browser. A random per-run token, given once in the
// printed address, becomes an HttpOnly cookie; every later request and the bridge socket must carry it.
// Pages on other loopback ports are the same site, so the cookie alone does not keep them out: the pages
// and /boot.js (which carries the token) go only to same-origin requests and direct navigations, and a
// bridge socket that names an origin must name this one.
class ServeServer final : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit ServeServer(QObject* parent = nullptr);

    // Listens on 127.0.0.1; returns the port or 0.
    quint16 start(quint16 port);
    QByteArray token() const { return m_token; }
    QString address() const;
    // Supplies the per-load storage mirror script served as /boot.js.
    void setBootScript(std::function<QByteArray()> boot) { m_boot = std::move(boot); }

    bool authorized(const QHttpServerRequest& request) const;
    bool tokenMatches(const QByteArray& candidate) const;
    // "http://127.0.0.1:<port>", as a page served here names itself.
    QByteArray servedOrigin() const;
    // A bridge socket's Origin: absent (a client that is not a browser; the token still applies) or ours.
    bool originAllowed(const QByteArray& origin) const;
    // Whether a page or /boot.js may go to this request: Sec-Fetch-Site "same-origin" or "none". A request
    // without it (not a browser) gets them only when its own address carries the token, never by cookie.
    bool mayReadToken(const QHttpServerRequest& request) const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QByteArray m_token;
    quint16 m_port = 0;
    std::function<QByteArray()> m_boot;
};

// A random token of 32 bytes as URL-safe text.
QByteArray randomToken();

} // namespace velkor
