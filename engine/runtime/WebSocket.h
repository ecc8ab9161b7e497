#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

struct WsHandlers {
    std::function<void()> onOpen;
    std::function<void(std::string_view text)> onText;
    // Runs once when the connection ends for any reason (failed to open, dropped, closed by either side);
    // 1006 when no close frame arrived.
    std::function<void(int code, std::string reason)> onClosed;
};

// One client WebSocket. Destroying it closes the socket without running any handler.
class WsConnection {
public:
    virtual ~WsConnection() = default;
    virtual void sendText(std::string_view text) = 0;
    virtual void close(int code = 1000, std::string_view reason = {}) = 0;
};

// Opens client WebSockets on the engine thread; handlers run there, never inside connect().
class WsConnector {
public:
    virtual ~WsConnector() = default;
    virtual std::unique_ptr<WsConnection> connect(const std::string& url, WsHandlers handlers) = 0;
};

} // namespace velkor
