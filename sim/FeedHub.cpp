/*
 * Turns book, trade and tick changes of the exchange into JSON text for subscribed sockets. The
 * observer callbacks build the text once per token and queue it on each subscriber; flush() later
 * joins a socket's queue into one frame. Two indexes describe the same subscriptions, tokens per
 * connection and sockets per token, and must change together, which subscribe() and unsubscribe()
 * do. A new subscription is answered directly with the current book, without waiting for the next
 * flush. The exchange and the sink are held by reference, so both must outlive the hub.
 */
#include "FeedHub.h"

#include "Wire.h"

#include "runtime/Json.h"

#include <algorithm>

namespace velkor::sim {

namespace {

// Appends one quoted key and quoted value. The leading comma is the default, so the first field of
// an object has to pass false. Prices, sizes and times go through here too and therefore leave as
// JSON strings, not numbers.
void field(std::string& out, std::string_view key, std::string_view text, bool comma = true)
{
    if (comma)
        out += ',';
    json::writeString(out, key);
    out += ':';
    json::writeString(out, text);
}

// A level change in the terms of one token of the pair.
std::pair<Side, Pips> inToken(int outcome, Side primarySide, Pips primaryPrice)
{
    // Changes arrive in outcome 0's terms. A BUY level of outcome 0 at 0.60 is, for outcome 1, a
    // SELL level at 0.40.
    if (outcome == 0)
        return {primarySide, primaryPrice};
    return {opposite(primarySide), OrderBook::mirror(primaryPrice)};
}

} // namespace

FeedHub::FeedHub(Exchange& exchange, FeedSink& sink) : m_exchange(exchange), m_sink(sink)
{
    m_exchange.addObserver(this);
}

// Without this the exchange would go on calling a destroyed observer.
FeedHub::~FeedHub() { m_exchange.removeObserver(this); }

const std::vector<SocketId>& FeedHub::subscribers(TokenRef ref) const
{
    // Gives a token without subscribers something to return by reference, and the lookup leaves no
    // empty entry in the map. The reference stays good only until the token's list is erased, so
    // callers must not unsubscribe anybody while looping over it.
    static const std::vector<SocketId> kNone;
    const auto found = m_subscribers.find(key(ref));
    return found == m_subscribers.end() ? kNone : found->second;
}

void FeedHub::opened(SocketId socket, Channel channel, std::string_view relayToken)
{
    Conn& conn = m_conns[socket];
    conn.channel = channel;
    // A market socket starts with no tokens and names them later in a message handled by
    // received().
    if (channel != Channel::Relay)
        return;
    const auto ref = m_exchange.token(relayToken);
    if (!ref) {
        // The connection's entry stays, with no tokens, until closed() is called for it.
        m_sink.sendText(socket, R"({"events":[{"type":"error","message":"token desconhecido"}]})");
        m_sink.close(socket, 1008, "token desconhecido");
        return;
    }
    subscribe(socket, conn, {*ref});
}

void FeedHub::closed(SocketId socket)
{
    const auto found = m_conns.find(socket);
    if (found == m_conns.end())
        return;
    // Copied out first, because unsubscribe() erases from the very set that is being read here.
    std::vector<TokenRef> refs;
    // Reverses key(), which is market * 2 + outcome: key 7 is market 3, outcome 1.
    for (const auto k : found->second.tokens)
        refs.push_back(TokenRef{k / 2, static_cast<int>(k % 2)});
    // Has to come before the erase: a socket id left in a subscriber list would make the next book
    // change recreate its connection through m_conns[socket].
    unsubscribe(socket, found->second, refs);
    m_conns.erase(found);
}

void FeedHub::subscribe(SocketId socket, Conn& conn, const std::vector<TokenRef>& refs)
{
    std::vector<std::string> books;
    for (const TokenRef ref : refs) {
        // The insert result keeps a socket from entering the subscriber list twice and getting its
        // events doubled. A repeated subscription is still answered with a fresh book.
        if (conn.tokens.insert(key(ref)).second)
            m_subscribers[key(ref)].push_back(socket);
        // A frozen socket is subscribed all the same but gets no book, neither now nor when it is
        // unfrozen.
        if (conn.frozen)
            continue;
        books.push_back(conn.channel == Channel::Market ? wire::bookEvent(m_exchange, ref)
                                                        : wire::relaySnapshot(m_exchange, ref));
    }
    // Happens when no id was known or the socket is frozen; the queues are then left as they are.
    if (books.empty())
        return;
    // What was queued before goes first, then the books as one frame (an array, as the exchange sends them).
    if (!conn.pending.empty())
        flush();
    // A market frame is an array here even for a single book, unlike flush(), which sends a lone
    // event bare.
    std::string frame = conn.channel == Channel::Market ? "[" : "{\"events\":[";
    for (std::size_t i = 0; i < books.size(); ++i) {
        if (i)
            frame += ',';
        frame += books[i];
    }
    frame += conn.channel == Channel::Market ? "]" : "]}";
    m_sink.sendText(socket, frame);
}

void FeedHub::unsubscribe(SocketId socket, Conn& conn, const std::vector<TokenRef>& refs)
{
    for (const TokenRef ref : refs) {
        // Skips tokens the socket does not hold; going on would create an empty subscriber list
        // through operator[].
        if (conn.tokens.erase(key(ref)) == 0)
            continue;
        auto& list = m_subscribers[key(ref)];
        list.erase(std::remove(list.begin(), list.end(), socket), list.end());
        // Dropping the empty list lets bookChanged() and the other callbacks skip the token
        // without building text. Events already queued for the token are still sent.
        if (list.empty())
            m_subscribers.erase(key(ref));
    }
}

void FeedHub::received(SocketId socket, std::string_view text)
{
    const auto found = m_conns.find(socket);
    if (found == m_conns.end())
        return;
    Conn& conn = found->second;
    // A relay socket's token was fixed when it opened, so a ping is the one message that gets an
    // answer.
    if (conn.channel == Channel::Relay) {
        const auto msg = json::parse(text);
        if (msg && json::stringOf(*msg, "action") == "ping")
            m_sink.sendText(socket, R"({"type":"pong"})");
        return;
    }
    // The market channel's ping is bare text and not JSON, so it is tested before parsing.
    if (text == "PING") {
        m_sink.sendText(socket, "PONG");
        return;
    }
    const auto msg = json::parse(text);
    const auto* ids = msg ? json::member(*msg, "assets_ids") : nullptr;
    const auto operation = msg ? json::stringOf(*msg, "operation") : std::nullopt;
    const auto type = msg ? json::stringOf(*msg, "type") : std::nullopt;
    // Accepts a list of ids with an explicit operation, or without one when the type is market,
    // which is the first subscription. A message with an unknown operation is refused even if its
    // type is market.
    const bool knownShape = ids && ids->is_array()
        && (operation == "subscribe" || operation == "unsubscribe"
            || (!operation && type && (*type == "market" || *type == "MARKET")));
    // The socket stays open and keeps the subscriptions it has.
    if (!knownShape) {
        m_sink.sendText(socket, "INVALID OPERATION");
        return;
    }
    std::vector<TokenRef> refs;
    for (const auto& id : ids->get_array()) {
        if (!id.is_string())
            continue;
        if (const auto ref = m_exchange.token(std::string_view(id.get_string())))
            refs.push_back(*ref); // unknown ids are ignored, as the exchange does
    }
    // The other branch takes both an explicit subscribe and the first message without an
    // operation.
    if (operation == "unsubscribe")
        unsubscribe(socket, conn, refs);
    else
        subscribe(socket, conn, refs);
}

void FeedHub::queue(SocketId socket, Conn& conn, std::string event)
{
    // Events for a frozen socket are lost, not kept for later.
    if (conn.frozen)
        return;
    // Only the first waiting event marks the socket, so it is normally listed once. If freeze()
    // empties the queue in between, the id can be listed twice; flush() then finds nothing waiting
    // the second time and skips it.
    if (conn.pending.empty())
        m_dirty.push_back(socket);
    conn.pending.push_back(std::move(event));
}

void FeedHub::flush()
{
    std::vector<SocketId> dirty;
    // Takes the list away before sending, so whatever is queued during the sends is marked for the
    // next flush.
    dirty.swap(m_dirty);
    std::string frame;
    for (const SocketId socket : dirty) {
        // The socket may have closed, or lost its queue to a freeze, since it was marked.
        const auto found = m_conns.find(socket);
        if (found == m_conns.end() || found->second.pending.empty())
            continue;
        auto& pending = found->second.pending;
        frame.clear();
        if (found->second.channel == Channel::Relay) {
            frame = "{\"events\":[";
        } else if (pending.size() > 1) {
            frame = "[";
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (i)
                frame += ',';
            frame += pending[i];
        }
        if (found->second.channel == Channel::Relay)
            frame += "]}";
        else if (pending.size() > 1)
            frame += ']';
        // Cleared before the send, and the entry is not touched afterwards, so the sink may call
        // back into the hub from sendText().
        pending.clear();
        m_sink.sendText(socket, frame);
    }
}

std::size_t FeedHub::drop(std::optional<Channel> channel, std::optional<TokenRef> token)
{
    // Ids are gathered first, since an abort may lead to closed(), which erases from the map being
    // walked.
    std::vector<SocketId> victims;
    for (const auto& [id, conn] : m_conns)
        if ((!channel || conn.channel == *channel) && (!token || conn.tokens.count(key(*token))))
            victims.push_back(id);
    for (const SocketId id : victims)
        m_sink.abort(id);
    return victims.size();
}

std::size_t FeedHub::freeze(Channel channel, std::size_t count, std::optional<TokenRef> token)
{
    std::vector<SocketId> ids;
    for (const auto& [id, conn] : m_conns)
        if (conn.channel == channel && (!token || conn.tokens.count(key(*token))))
            ids.push_back(id);
    // The map has no fixed order; sorting makes a limited freeze pick the lowest ids.
    std::sort(ids.begin(), ids.end());
    std::size_t frozen = 0;
    for (const SocketId id : ids) {
        Conn& conn = m_conns[id];
        // Sockets frozen earlier use up the limit as the loop reaches them. With sockets 1, 2 and
        // 3, socket 1 already frozen and a count of 2, only socket 2 is newly frozen and the
        // result is 2.
        if (!conn.frozen && (count == 0 || frozen < count)) {
            conn.frozen = true;
            conn.pending.clear();
        }
        frozen += conn.frozen ? 1 : 0;
    }
    return frozen;
}

void FeedHub::unfreezeAll()
{
    // Subscriptions were kept, so events flow again from the next change on; what was missed is
    // not replayed.
    for (auto& [id, conn] : m_conns)
        conn.frozen = false;
}

std::size_t FeedHub::socketCount(Channel channel) const
{
    return static_cast<std::size_t>(
        std::count_if(m_conns.begin(), m_conns.end(), [&](const auto& c) { return c.second.channel == channel; }));
}

std::size_t FeedHub::subscriptionCount(SocketId socket) const
{
    const auto found = m_conns.find(socket);
    return found == m_conns.end() ? 0 : found->second.tokens.size();
}

void FeedHub::bookChanged(std::size_t market, const std::vector<LevelChange>& changes)
{
    const std::array<TokenRef, 2> refs = {TokenRef{market, 0}, TokenRef{market, 1}};
    // Pointers into m_subscribers, valid through the whole method because queue() does not touch
    // that map.
    const std::array<const std::vector<SocketId>*, 2> subs = {&subscribers(refs[0]), &subscribers(refs[1])};
    if (subs[0]->empty() && subs[1]->empty())
        return;
    const MarketInfo& m = m_exchange.market(market);
    // Per token: the market channel's entries and the relay's level lists, built once for all sockets.
    std::array<std::string, 2> entries;
    std::array<std::string, 2> relay;
    for (int o = 0; o < 2; ++o) {
        if (subs[static_cast<std::size_t>(o)]->empty())
            continue;
        const std::string bid = pipsText(m_exchange.bestBid(refs[static_cast<std::size_t>(o)]));
        const Pips askPips = m_exchange.bestAsk(refs[static_cast<std::size_t>(o)]);
        // A best ask of 0 is taken as an empty side and sent as the price of one full unit.
        const std::string ask = pipsText(askPips == 0 ? kPipsPerUnit : askPips);
        std::string& e = entries[static_cast<std::size_t>(o)];
        std::string bids;
        std::string asks;
        for (const LevelChange& c : changes) {
            // The mirrored side also decides the relay list below: a BUY change at 0.60 lands in
            // the asks of outcome 1, at 0.40.
            const auto [side, price] = inToken(o, c.side, c.price);
            if (!e.empty())
                e += ',';
            e += '{';
            field(e, "asset_id", m.tokenIds[static_cast<std::size_t>(o)], false);
            field(e, "price", pipsText(price));
            field(e, "size", microsText(c.size));
            field(e, "side", sideText(side));
            field(e, "best_bid", bid);
            field(e, "best_ask", ask);
            e += '}';
            std::string& list = side == Side::Buy ? bids : asks;
            if (!list.empty())
                list += ',';
            wire::appendLevel(list, price, c.size);
        }
        relay[static_cast<std::size_t>(o)] = "{\"type\":\"orderbook_update\",\"bids\":[" + bids + "],\"asks\":[" + asks + "]}";
    }
    const std::string head = "{\"market\":\"" + m.conditionId + "\",\"price_changes\":[";
    const std::string tail = "],\"timestamp\":\"" + std::to_string(m_exchange.nowMs()) + "\",\"event_type\":\"price_change\"}";
    for (int o = 0; o < 2; ++o) {
        for (const SocketId socket : *subs[static_cast<std::size_t>(o)]) {
            // Finds an existing entry, since closed() unsubscribes a socket before erasing it.
            Conn& conn = m_conns[socket];
            if (conn.channel == Channel::Relay) {
                queue(socket, conn, relay[static_cast<std::size_t>(o)]);
                continue;
            }
            // A socket holding both tokens stands in both lists. It gets one event in the first
            // pass with the entries of both and is skipped in the second.
            const bool both = conn.tokens.count(key(refs[0])) && conn.tokens.count(key(refs[1]));
            if (both && o == 1)
                continue; // already given both tokens' entries
            std::string event = head;
            event += entries[static_cast<std::size_t>(o)];
            // The second token's entries are filled here, because this socket is itself one of its
            // subscribers.
            if (both) {
                event += ',';
                event += entries[1];
            }
            event += tail;
            queue(socket, conn, std::move(event));
        }
    }
}

void FeedHub::traded(const Trade& trade)
{
    const MarketInfo& m = m_exchange.market(trade.market);
    // Queues one trade print to the subscribers of one token, in the form of each socket's
    // channel. The relay form names no token, as a relay socket has just one.
    auto print = [&](int outcome, Pips price, Side side) {
        const TokenRef ref{trade.market, outcome};
        const auto& subs = subscribers(ref);
        if (subs.empty())
            return;
        std::string event = "{";
        field(event, "asset_id", m.tokenIds[static_cast<std::size_t>(outcome)], false);
        field(event, "event_type", "last_trade_price");
        field(event, "fee_rate_bps", "0");
        field(event, "market", m.conditionId);
        field(event, "price", pipsText(price));
        field(event, "side", sideText(side));
        field(event, "size", microsText(trade.size));
        field(event, "timestamp", std::to_string(trade.timeMs));
        event += '}';
        std::string relay = "{";
        field(relay, "type", "trade", false);
        field(relay, "price", pipsText(price));
        field(relay, "size", microsText(trade.size));
        field(relay, "side", sideText(side));
        relay += '}';
        for (const SocketId socket : subs) {
            Conn& conn = m_conns[socket];
            queue(socket, conn, conn.channel == Channel::Relay ? relay : event);
        }
    };
    print(trade.outcome, trade.price, trade.side);
    // A Transfer is printed once, from the taker's side. Other kinds also print the maker's
    // outcome at the maker's own price and side, so a socket holding both tokens gets two events.
    if (trade.kind != FillKind::Transfer)
        print(trade.makerOutcome, trade.makerPrice, trade.makerSide);
}

void FeedHub::tickChanged(std::size_t market, Pips oldTick, Pips newTick)
{
    const MarketInfo& m = m_exchange.market(market);
    for (int o = 0; o < 2; ++o) {
        const TokenRef ref{market, o};
        const auto& subs = subscribers(ref);
        if (subs.empty())
            continue;
        std::string event = "{";
        field(event, "event_type", "tick_size_change", false);
        field(event, "asset_id", m.tokenIds[static_cast<std::size_t>(o)]);
        field(event, "market", m.conditionId);
        field(event, "old_tick_size", pipsText(oldTick));
        field(event, "new_tick_size", pipsText(newTick));
        field(event, "timestamp", std::to_string(m_exchange.nowMs()));
        event += '}';
        // Read from the exchange during the callback, so it shows the book as it stands at that
        // moment.
        const std::string book = wire::bookEvent(m_exchange, ref);
        const std::string relayTick = "{\"type\":\"tick_size_change\",\"tick_size\":\"" + pipsText(newTick) + "\"}";
        const std::string relayBook = wire::relaySnapshot(m_exchange, ref);
        for (const SocketId socket : subs) {
            Conn& conn = m_conns[socket];
            const bool relayConn = conn.channel == Channel::Relay;
            // The order of these two matters: the book must follow the tick change, or the client
            // would discard it.
            queue(socket, conn, relayConn ? relayTick : event);
            queue(socket, conn, relayConn ? relayBook : book); // the client empties its book on the change
        }
    }
}

} // namespace velkor::sim
