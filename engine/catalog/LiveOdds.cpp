/*
 * Keeps a websocket subscribed to the tokens on show and turns its messages into price patches for
 * the hub. setTokens starts or replaces the connection, its opening sends the subscription and
 * starts the pings, and its closing schedules a retry that connects again. The token list stays
 * sorted and unique, because incoming prices are matched against it by binary search. The socket
 * handlers hold a weak reference to a shared flag and do nothing once the object is gone.
 */
#include "catalog/LiveOdds.h"

#include "bridge/SliceHub.h"
#include "runtime/Json.h"

#include <algorithm>

namespace velkor::catalog {

namespace bj = boost::json;

LiveOdds::LiveOdds(Runtime runtime, std::string marketWsUrl, SliceHub& hub)
    : m_runtime(runtime), m_url(std::move(marketWsUrl)), m_hub(hub), m_ping(runtime.timers), m_retry(runtime.timers)
{
    m_hub.set(kSlice, bj::object());
}

LiveOdds::~LiveOdds() { *m_alive = false; }

void LiveOdds::setTokens(std::vector<std::string> tokens)
{
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    std::erase(tokens, std::string());
    if (tokens.size() > kMaxTokens)
        tokens.resize(kMaxTokens);
    // The same set in another order keeps the connection, or the pending retry, and the prices
    // gathered so far.
    if (tokens == m_tokens && (m_ws || m_retry.active()))
        return;
    m_tokens = std::move(tokens);
    m_ws.reset();
    m_open = false;
    m_ping.cancel();
    m_retry.cancel();
    m_retries = 0;
    m_hub.set(kSlice, bj::object());
    if (!m_tokens.empty())
        connect();
}

void LiveOdds::connect()
{
    std::weak_ptr<bool> alive = m_alive;
    WsHandlers handlers;
    handlers.onOpen = [this, alive] {
        if (!alive.lock())
            return;
        m_open = true;
        m_retries = 0;
        bj::array ids;
        for (const auto& t : m_tokens)
            ids.push_back(bj::string(t));
        m_ws->sendText(json::write(bj::object{{"assets_ids", std::move(ids)}, {"type", "market"}}));
        m_ping.startRepeating(kPingMs, [this] {
            if (m_ws)
                m_ws->sendText("PING");
        });
    };
    handlers.onText = [this, alive](std::string_view text) {
        if (alive.lock())
            heard(text);
    };
    handlers.onClosed = [this, alive](int, std::string) {
        if (alive.lock())
            closed();
    };
    m_ws = m_runtime.ws.connect(m_url, std::move(handlers));
}

void LiveOdds::closed()
{
    m_open = false;
    m_ping.cancel();
    m_ws.reset();
    // Capping the shift at 20 keeps it from overflowing. The delays run 500, 1000, 2000, 4000,
    // 8000 and then 10000 ms, before jitter.
    const Millis backoff = std::min<Millis>(kBackoffMaxMs, kBackoffBaseMs << std::min(m_retries, 20));
    ++m_retries;
    const Millis jitter = static_cast<Millis>(m_random() % (kJitterMs + 1));
    m_retry.start(backoff + jitter, [this] { connect(); });
}

void LiveOdds::take(const bj::value& event, bj::object& patch) const
{
    const auto type = json::stringOf(event, "event_type").value_or("");
    if (type != "price_change" && type != "last_trade_price")
        return;
    const auto one = [&](const bj::value& item) {
        const auto token = json::stringOf(item, "asset_id");
        const auto price = json::stringOf(item, "price");
        // The price goes out as the text received; numberOf only checks that it reads as a number.
        if (token && price && json::numberOf(item, "price")
            && std::binary_search(m_tokens.begin(), m_tokens.end(), *token))
            patch[*token] = *price;
    };
    // A price may sit on the event or in its price_changes; a later one for the same token
    // replaces the earlier.
    one(event);
    if (const auto* changes = json::member(event, "price_changes"); changes && changes->is_array())
        for (const auto& c : changes->as_array())
            one(c);
}

void LiveOdds::heard(std::string_view text)
{
    const auto message = json::parse(text);
    if (!message)
        return; // "PONG" and anything else that is not JSON
    bj::object patch;
    if (message->is_array())
        for (const auto& e : message->as_array())
            take(e, patch);
    else
        take(*message, patch);
    if (!patch.empty())
        m_hub.update(kSlice, patch);
}

} // namespace velkor::catalog
