#pragma once

#include "Exchange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velkor::sim {

using SocketId = std::uint64_t;

// The market channel (`/ws/market`, the exchange's events) and the Velkor server's relay (`/ws/orderbook`,
// the internal event form for one token).
enum class Channel { Market, Relay };

// What the feed asks of the sockets. Calls come on the feed's thread.
class FeedSink {
public:
    virtual ~FeedSink() = default;
    virtual void sendText(SocketId socket, const std::string& text) = 0;
    // Ends the connection without a close frame.
    virtual void abort(SocketId socket) = 0;
    virtual void close(SocketId socket, int code, std::string_view reason) = 0;
};

// Subscriptions and framing of both market-data channels. Exchange changes are queued per socket and go out
// at flush(): one event as an object, several as one JSON array (market channel) or one `events` list (relay).
// A frozen socket still answers its pings and gets nothing else.
class FeedHub final : public ExchangeObserver {
public:
    FeedHub(Exchange& exchange, FeedSink& sink);
    ~FeedHub() override;
    FeedHub(const FeedHub&) = delete;
    FeedHub& operator=(const FeedHub&) = delete;

    // A relay socket names its token when it opens; an unknown token gets an `error` event and a close.
    void opened(SocketId socket, Channel channel, std::string_view relayToken = {});
    void closed(SocketId socket);
    void received(SocketId socket, std::string_view text);
    void flush();

    // With `token`, only the sockets subscribed to it.
    std::size_t drop(std::optional<Channel> channel, std::optional<TokenRef> token = std::nullopt);
    // Freezes up to `count` sockets of the channel (0: all), with `token` only those subscribed to it;
    // returns how many of those sockets are frozen now.
    std::size_t freeze(Channel channel, std::size_t count, std::optional<TokenRef> token = std::nullopt);
    void unfreezeAll();
    std::size_t socketCount(Channel channel) const;
    std::size_t subscriptionCount(SocketId socket) const;

    void bookChanged(std::size_t market, const std::vector<LevelChange>& changes) override;
    void traded(const Trade& trade) override;
    void tickChanged(std::size_t market, Pips oldTick, Pips newTick) override;

private:
    struct Conn {
        Channel channel = Channel::Market;
        std::unordered_set<std::uint64_t> tokens; // keys of TokenRef
        bool frozen = false;
        std::vector<std::string> pending;
    };
    static std::uint64_t key(TokenRef ref) { return ref.market * 2 + static_cast<std::uint64_t>(ref.outcome); }
    void subscribe(SocketId socket, Conn& conn, const std::vector<TokenRef>& refs);
    void unsubscribe(SocketId socket, Conn& conn, const std::vector<TokenRef>& refs);
    void queue(SocketId socket, Conn& conn, std::string event);
    const std::vector<SocketId>& subscribers(TokenRef ref) const;

    Exchange& m_exchange;
    FeedSink& m_sink;
    std::unordered_map<SocketId, Conn> m_conns;
    std::unordered_map<std::uint64_t, std::vector<SocketId>> m_subscribers;
    std::vector<SocketId> m_dirty;
};

} // namespace velkor::sim
