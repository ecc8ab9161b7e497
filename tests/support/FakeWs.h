#pragma once

#include "runtime/WebSocket.h"

#include <string>
#include <vector>

namespace velkor::testing {

class FakeWsConnector;

// The test's side of one fake socket: it opens, delivers and drops; the code under test's sends are kept.
struct FakeSocket {
    std::string url;
    WsHandlers handlers;
    std::vector<std::string> sent;
    bool alive = true;        // false once the owner destroyed its connection
    bool closedByClient = false;
    int clientCloseCode = 0;
    bool ended = false;       // onClosed has run

    void open();
    void receive(std::string_view text);
    void drop(int code = 1006, std::string reason = {});
};

class FakeWsConnector final : public WsConnector {
public:
    std::unique_ptr<WsConnection> connect(const std::string& url, WsHandlers handlers) override;
    std::vector<std::shared_ptr<FakeSocket>>& sockets() { return m_sockets; }
    FakeSocket& last() { return *m_sockets.back(); }

private:
    std::vector<std::shared_ptr<FakeSocket>> m_sockets;
};

} // namespace velkor::testing
