#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>

#include <functional>

namespace velkor {

// `velkor --serve`: the pages on 127.0.0.1 for a real browser. A random per-run token, given once in the
// printed address, becomes an HttpOnly cookie; every later request and the bridge socket must carry it.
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
