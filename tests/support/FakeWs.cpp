/*
 * Gives the code under test a connection and the test a socket, both sharing one FakeSocket.
 * connect() reports nothing by itself: the test calls open(), receive() and drop() to run the
 * handlers. The connector keeps its own reference, so a test can still inspect a socket whose
 * connection is gone.
 */
#include "support/FakeWs.h"

namespace velkor::testing {

namespace {

class FakeConnection final : public WsConnection {
public:
    explicit FakeConnection(std::shared_ptr<FakeSocket> socket) : m_socket(std::move(socket)) {}
    ~FakeConnection() override { m_socket->alive = false; }
    void sendText(std::string_view text) override { m_socket->sent.emplace_back(text); }
    // Only notes the request; onClosed runs when the test calls drop().
    void close(int code, std::string_view) override
    {
        m_socket->closedByClient = true;
        m_socket->clientCloseCode = code;
    }

private:
    std::shared_ptr<FakeSocket> m_socket;
};

} // namespace

void FakeSocket::open()
{
    if (alive && !ended && handlers.onOpen)
        handlers.onOpen();
}

void FakeSocket::receive(std::string_view text)
{
    if (alive && !ended && handlers.onText)
        handlers.onText(text);
}

void FakeSocket::drop(int code, std::string reason)
{
    if (!alive || ended)
        return;
    // Set before the handler, so a nested drop() from inside it returns at once.
    ended = true;
    if (handlers.onClosed)
        handlers.onClosed(code, std::move(reason));
}

std::unique_ptr<WsConnection> FakeWsConnector::connect(const std::string& url, WsHandlers handlers)
{
    auto socket = std::make_shared<FakeSocket>();
    socket->url = url;
    socket->handlers = std::move(handlers);
    m_sockets.push_back(socket);
    return std::make_unique<FakeConnection>(socket);
}

} // namespace velkor::testing
