/*
 * Turns order changes reported by the ledger and fills reported by the exchange into JSON events,
 * and delivers them to the sockets entitled to hear them. Construction hooks the object into both
 * sources, so the ledger then reaches orderEvent and the exchange reaches matched. Both paths end
 * in send, which picks the receivers from m_sockets. A socket registered through opened hears
 * nothing until received accepts its credentials, while one from openedFor listens at once. The
 * later stages of a trade run from timers tracked in m_pending.
 */
#include "UserChannel.h"

#include "runtime/Json.h"

#include <algorithm>
#include <memory>

namespace velkor::sim {

namespace {

// The comma depends on the length of `out`: "{" alone has size 1 and gets none, anything longer
// does. The object must therefore begin with its brace before the first call. Values go out as
// quoted text, numbers included.
void field(std::string& out, std::string_view key, std::string_view text)
{
    if (out.size() > 1)
        out += ',';
    json::writeString(out, key);
    out += ':';
    json::writeString(out, text);
}

std::string_view stateText(OrderState state)
{
    switch (state) {
    case OrderState::Live: return "LIVE";
    case OrderState::Matched: return "MATCHED";
    case OrderState::Canceled: return "CANCELED";
    }
    // A state outside the three cases is reported as LIVE.
    return "LIVE";
}

} // namespace

UserChannel::UserChannel(Exchange& exchange, Ledger& ledger, const Accounts& accounts, Faults& faults, FeedSink& sink,
                         Timers& timers, const SimConfig& config)
    : m_exchange(exchange)
    , m_ledger(ledger)
    , m_accounts(accounts)
    , m_faults(faults)
    , m_sink(sink)
    , m_timers(timers)
    , m_minedAfterMs(config.minedAfterMs)
    , m_confirmedAfterMs(config.confirmedAfterMs)
{
    m_exchange.addObserver(this);
    m_ledger.setOrderListener([this](const WalletOrder& order, std::string_view type) { orderEvent(order, type); });
}

UserChannel::~UserChannel()
{
    // The timers go first: their callbacks capture `this` and would otherwise run on a destroyed
    // object.
    for (const auto handle : m_pending)
        m_timers.cancel(handle);
    // An empty function replaces the listener, which also captures `this`.
    m_ledger.setOrderListener({});
    m_exchange.removeObserver(this);
}

// Indexing creates a listener with an empty key and no wallet. For an id already in the map it
// leaves the entry unchanged, whereas openedFor overwrites it.
void UserChannel::opened(SocketId socket) { m_sockets[socket]; }

void UserChannel::openedFor(SocketId socket, std::uint32_t wallet) { m_sockets[socket] = Listener{{}, wallet}; }

void UserChannel::closed(SocketId socket) { m_sockets.erase(socket); }

std::size_t UserChannel::drop()
{
    // The ids are copied before aborting, because an abort that led back into closed would erase
    // from m_sockets and invalidate the loop's iterator. Entries are not removed here; that is
    // left to closed.
    std::vector<SocketId> all;
    for (const auto& [id, key] : m_sockets)
        all.push_back(id);
    for (const SocketId id : all)
        m_sink.abort(id);
    return all.size();
}

void UserChannel::received(SocketId socket, std::string_view text)
{
    const auto found = m_sockets.find(socket);
    if (found == m_sockets.end())
        return;
    // Answered before any parsing, so a ping works on a socket that has not subscribed yet.
    if (text == "PING") {
        m_sink.sendText(socket, "PONG");
        return;
    }
    const auto msg = json::parse(text);
    const auto* auth = msg ? json::member(*msg, "auth") : nullptr;
    // Text that is not JSON, has no `auth` object, or comes from a socket bound to a wallet ends
    // here. A wallet listener thus never gains an API key as well.
    if (!auth || !auth->is_object() || found->second.wallet) {
        m_sink.sendText(socket, "INVALID OPERATION");
        return;
    }
    const ApiKey* creds = m_accounts.byKey(json::stringOf(*auth, "apiKey").value_or(""));
    // A missing field is an empty optional, which differs from any stored text and so counts as a
    // mismatch.
    if (!creds || json::stringOf(*auth, "secret") != creds->secret || json::stringOf(*auth, "passphrase") != creds->passphrase) {
        m_sink.close(socket, 1008, "invalid auth");
        return;
    }
    // Success sends no reply. Subscribing again with other valid credentials replaces the earlier
    // key.
    found->second.apiKey = creds->key;
}

void UserChannel::send(const std::string& apiKey, std::optional<std::uint32_t> wallet, const std::string& event)
{
    if (m_faults.takeTrading(Faults::TradingMode::FreezeUser))
        return;
    // Asked once per event rather than per socket, so either all receivers get the event twice or
    // none does.
    const bool twice = m_faults.takeTrading(Faults::TradingMode::DuplicateUserEvent).has_value();
    for (const auto& [socket, listener] : m_sockets) {
        // An unset `wallet` never equals a listener's set one, so it reaches no wallet socket. The
        // check for an empty key matters because sockets that have not subscribed also hold "",
        // and would otherwise match orders without a key.
        const bool hears = listener.wallet ? wallet == listener.wallet : !apiKey.empty() && listener.apiKey == apiKey;
        if (!hears)
            continue;
        m_sink.sendText(socket, event);
        if (twice)
            m_sink.sendText(socket, event);
    }
}

void UserChannel::later(Millis delayMs, std::function<void()> fn)
{
    // The callback has to erase its own handle, which is known only once start has returned. Both
    // sides therefore share this cell, which start's result fills; the callback must not run
    // before that.
    auto handle = std::make_shared<Timers::Handle>(0);
    *handle = m_timers.start(delayMs, [this, handle, fn = std::move(fn)] {
        // Removed before `fn` runs, so m_pending holds just timers still to fire, and `fn` may
        // itself call later.
        m_pending.erase(*handle);
        fn();
    });
    m_pending.insert(*handle);
}

// Builds one event for an order and offers it both to its API key and to its wallet. A price of
// 5500 pips is written as "0.55" and an original size of 10,000,000 micros as "10".
void UserChannel::orderEvent(const WalletOrder& o, std::string_view type)
{
    const MarketInfo& m = m_exchange.market(o.ref.market);
    std::string e = "{";
    field(e, "event_type", "order");
    field(e, "id", m_exchange.orderIdText(o.id));
    field(e, "asset_id", m_exchange.tokenId(o.ref));
    field(e, "market", m.conditionId);
    field(e, "outcome", m.outcomes[static_cast<std::size_t>(o.ref.outcome)]);
    field(e, "owner", o.apiKey);
    field(e, "order_owner", o.apiKey);
    field(e, "side", sideText(o.side));
    field(e, "price", pipsText(o.price));
    field(e, "original_size", microsText(o.original));
    field(e, "size_matched", microsText(o.matched));
    field(e, "status", stateText(o.state));
    field(e, "type", type);
    field(e, "timestamp", std::to_string(m_exchange.nowMs()));
    // Written by hand because field can only add text values. An order without trades gives an
    // empty array.
    e += ",\"associate_trades\":[";
    for (std::size_t i = 0; i < o.trades.size(); ++i) {
        if (i)
            e += ',';
        json::writeString(e, m_exchange.tradeIdText(o.trades[i]));
    }
    e += "]}";
    send(o.apiKey, o.wallet, e);
}

void UserChannel::matched(const std::vector<Trade>& fills)
{
    // Fills in which the ledger knows neither order are ignored. An empty list also yields false,
    // so the code below can rely on fills.front().
    const bool ours = std::any_of(fills.begin(), fills.end(), [this](const Trade& t) {
        return m_ledger.order(t.takerOrder) || m_ledger.order(t.makerOrder);
    });
    if (!ours)
        return;
    tradeEvent(fills, "MATCHED");
    // Decided once at match time and captured, so that both later stages follow the same branch:
    // RETRYING then FAILED, or MINED then CONFIRMED.
    const bool fail = m_faults.takeTrading(Faults::TradingMode::FailTrade).has_value();
    // The fills are captured by value, since the caller's vector may be gone when the timer fires.
    later(m_minedAfterMs, [this, fills, fail] {
        tradeEvent(fills, fail ? "RETRYING" : "MINED");
        // Both settings count from the match, so the second timer waits for the difference: with
        // 2000 and 5000 ms it starts at 2000 and runs 3000. The confirmed delay must not be the
        // smaller one.
        later(m_confirmedAfterMs - m_minedAfterMs, [this, fills, fail] {
            // The ledger is updated before the event goes out, so a listener that reacts to it
            // finds the final state. The first fill's match id stands for the whole list.
            if (fail)
                m_ledger.undoTrade(fills.front().match);
            else
                m_ledger.settled(fills.front().match);
            tradeEvent(fills, fail ? "FAILED" : "CONFIRMED");
        });
    });
}

// Sums the fills into one trade: fills of 3 and 2 shares give size "5", with the price taken from
// the first. The list must not be empty.
void UserChannel::tradeEvent(const std::vector<Trade>& fills, std::string_view status)
{
    const Trade& first = fills.front();
    const MarketInfo& m = m_exchange.market(first.market);
    Micros size = 0;
    std::string legs;
    for (const Trade& t : fills) {
        size += t.size;
        const WalletOrder* maker = m_ledger.order(t.makerOrder);
        std::string leg = "{";
        field(leg, "order_id", m_exchange.orderIdText(t.makerOrder));
        field(leg, "asset_id", m_exchange.tokenId({t.market, t.makerOutcome}));
        field(leg, "outcome", m.outcomes[t.makerOutcome]);
        field(leg, "side", sideText(t.makerSide));
        field(leg, "price", pipsText(t.makerPrice));
        field(leg, "matched_amount", microsText(t.size));
        // A maker order the ledger does not know still gets a leg, with an empty owner.
        field(leg, "owner", maker ? maker->apiKey : std::string());
        legs += (legs.empty() ? "" : ",") + leg + "}";
    }
    // The taker's token, side and the price of its first fill; each maker leg in its own token's terms.
    std::string body = "{";
    field(body, "event_type", "trade");
    field(body, "type", "TRADE");
    field(body, "id", m_exchange.tradeIdText(first.match));
    field(body, "status", status);
    field(body, "market", m.conditionId);
    field(body, "asset_id", m_exchange.tokenId({first.market, first.outcome}));
    field(body, "outcome", m.outcomes[first.outcome]);
    field(body, "side", sideText(first.side));
    field(body, "size", microsText(size));
    field(body, "price", pipsText(first.price));
    field(body, "taker_order_id", m_exchange.orderIdText(first.takerOrder));
    field(body, "transaction_hash", m_exchange.txHashText(first.match));
    // These two fields are in whole seconds, while `timestamp` is in milliseconds.
    field(body, "matchtime", std::to_string(first.timeMs / 1000));
    field(body, "last_update", std::to_string(m_exchange.nowMs() / 1000));
    field(body, "timestamp", std::to_string(m_exchange.nowMs()));
    // The closing brace is left off, because owner and role are added for each receiver below.
    body += ",\"maker_orders\":[" + legs + "]";

    // One event per owner and role: the taker's owner as TAKER, every maker's owner once as MAKER; the
    // same for the wallets' sockets.
    std::vector<std::pair<const WalletOrder*, std::string_view>> audience;
    audience.emplace_back(m_ledger.order(first.takerOrder), "TAKER");
    for (const Trade& t : fills)
        audience.emplace_back(m_ledger.order(t.makerOrder), "MAKER");
    for (std::size_t i = 0; i < audience.size(); ++i) {
        const auto& [order, role] = audience[i];
        if (!order)
            continue;
        // Key and wallet are judged separately against earlier entries of the same role. If wallet
        // 7 has two maker orders under keys A and B, the second is new by key but not by wallet,
        // so it goes to B's sockets and not to the wallet's again. Someone on both sides of the
        // trade still hears it once per role.
        bool newKey = true;
        bool newWallet = true;
        for (std::size_t j = 0; j < i; ++j) {
            if (!audience[j].first || audience[j].second != role)
                continue;
            newKey = newKey && audience[j].first->apiKey != order->apiKey;
            newWallet = newWallet && audience[j].first->wallet != order->wallet;
        }
        if (!newKey && !newWallet)
            continue;
        std::string e = body;
        field(e, "owner", order->apiKey);
        field(e, "trader_side", role);
        // The empty key and the empty optional stand for a receiver already served; send matches
        // neither to any socket.
        send(newKey ? order->apiKey : std::string(), newWallet ? std::optional<std::uint32_t>(order->wallet) : std::nullopt,
             e + "}");
    }
}

} // namespace velkor::sim
