#pragma once

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>

class QWebSocket;

namespace velkor {

class EngineHost;
class ServeServer;

// The bridge sockets of `--serve`: each tab's socket is one page link. Refuses sockets without the token
// or from another origin.
class ServedPages final : public QObject {
    Q_OBJECT
public:
    ServedPages(ServeServer& server, EngineHost& host);
    ~ServedPages() override;
    // Thread-safe: hands a message to the tab behind `key`, if it is still connected.
    void deliver(quint64 key, std::string text);

private:
    void accept();

    ServeServer& m_server;
    EngineHost& m_host;
    std::map<quint64, std::unique_ptr<QWebSocket>> m_sockets;
    quint64 m_nextKey = 1;
};

} // namespace velkor
