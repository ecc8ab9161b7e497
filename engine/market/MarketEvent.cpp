/*
 * Turns parsed JSON frames into MarketEvent values along two paths. Exchange frames go through
 * translateMarketMessage to translateOne, which drops messages for other tokens and maps each
 * event type onto an internal kind. Relay frames go through readRelay to readInternal, which reads
 * events already in the internal form and makes no token check. Both append to the caller's batch
 * in input order and keep no state between calls. An unreadable number becomes NaN inside the
 * event rather than an exception, so whoever consumes the event has to test for it.
 */
#include "market/MarketEvent.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace velkor::market {

namespace bj = boost::json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The pointer borrows from `o` and is valid only while that object is alive and unchanged. A
// member holding JSON null gives a non-null pointer, so callers can tell null from absent.
const bj::value* find(const bj::object& o, std::string_view key)
{
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

// The member as the feed's text would read: a string as is, a number as its decimal text.
bool sameId(const bj::value& id, std::string_view token)
{
    if (id.is_string())
        return id.get_string() == token;
    // Boost.JSON stores an integer as int64 when it fits and as uint64 above that, so both kinds
    // need a test.
    if (id.is_int64())
        return std::to_string(id.get_int64()) == token;
    if (id.is_uint64())
        return std::to_string(id.get_uint64()) == token;
    return false; // another kind never equals a token id
}

// A message is for another token when its `asset_id` (else `asset`) is present and differs.
bool otherToken(const bj::object& o, std::string_view token)
{
    // `asset` is consulted only when `asset_id` is absent. A null `asset_id` counts as present and
    // matches no token, while a message with neither member is accepted.
    const bj::value* id = find(o, "asset_id");
    if (!id)
        id = find(o, "asset");
    return id && !sameId(*id, token);
}

void readLevels(const bj::array& list, std::vector<BookLevel>& out)
{
    out.reserve(list.size());
    for (const auto& item : list) {
        const auto* o = item.if_object();
        if (!o) {
            // A malformed entry still takes its place as a NaN pair, so the output gains one level
            // per input item and the consumer can see that one was bad.
            out.push_back({kNaN, kNaN});
            continue;
        }
        const bj::value* p = find(*o, "price");
        const bj::value* s = find(*o, "size");
        out.push_back({p ? decimalOf(*p) : kNaN, s ? decimalOf(*s) : kNaN});
    }
}

// Keeps three cases apart: absent or null gives nothing, "0.01" gives 0.01, and unreadable text
// such as "abc" gives an optional that holds NaN.
std::optional<double> optionalDecimal(const bj::object& o, std::string_view key)
{
    const bj::value* v = find(o, key);
    if (!v || v->is_null())
        return std::nullopt;
    return decimalOf(*v);
}

void translateOne(const bj::object& msg, std::string_view token, MarketBatch& out)
{
    if (otherToken(msg, token))
        return;
    const bj::value* type = find(msg, "event_type");
    if (!type || !type->is_string())
        return;
    const std::string_view t = type->get_string();
    if (t == "book") {
        MarketEvent e;
        e.tipo = MarketEvent::Tipo::Snapshot;
        if (const bj::value* b = find(msg, "bids"); b && b->is_array()) {
            // Set even when the array is empty: a side sent as [] is present with no levels, which
            // differs from a side that was not sent.
            e.temBids = true;
            readLevels(b->get_array(), e.bids);
        }
        if (const bj::value* a = find(msg, "asks"); a && a->is_array()) {
            e.temAsks = true;
            readLevels(a->get_array(), e.asks);
        }
        e.tickSize = optionalDecimal(msg, "tick_size");
        e.lastTradePrice = optionalDecimal(msg, "last_trade_price");
        out.push_back(std::move(e));
    } else if (t == "price_change") {
        const bj::value* changes = find(msg, "price_changes");
        if (!changes)
            changes = find(msg, "changes");
        if (!changes || !changes->is_array())
            return;
        MarketEvent e;
        e.tipo = MarketEvent::Tipo::Delta;
        for (const auto& item : changes->get_array()) {
            const auto* c = item.if_object();
            // Entries are filtered again because each may carry its own id. One without an id is
            // taken as belonging to the message, which already passed the token test.
            if (!c || otherToken(*c, token))
                continue;
            const bj::value* side = find(*c, "side");
            const bj::value* price = find(*c, "price");
            const bj::value* size = find(*c, "size");
            if (!side || !price || !size || !side->is_string())
                continue;
            const BookLevel level{decimalOf(*price), decimalOf(*size)};
            // Side names match exactly, and an entry with any other side is dropped. A BUY at
            // "0.48" with size "0" is kept as the bid level {0.48, 0}; zero sizes are not filtered
            // here.
            if (side->get_string() == "BUY") {
                e.temBids = true;
                e.bids.push_back(level);
            } else if (side->get_string() == "SELL") {
                e.temAsks = true;
                e.asks.push_back(level);
            }
        }
        // When no entry survived the filters, no empty delta is emitted.
        if (e.temBids || e.temAsks)
            out.push_back(std::move(e));
    } else if (t == "last_trade_price") {
        MarketEvent e;
        e.tipo = MarketEvent::Tipo::Trade;
        const bj::value* price = find(msg, "price");
        // A missing price becomes NaN but a missing size stays empty, so a trade is still emitted
        // in both cases.
        e.price = price ? decimalOf(*price) : kNaN;
        e.size = optionalDecimal(msg, "size");
        if (const bj::value* side = find(msg, "side"); side && side->is_string())
            e.side = side->get_string();
        out.push_back(std::move(e));
    } else if (t == "tick_size_change") {
        auto tick = optionalDecimal(msg, "new_tick_size");
        // A null `new_tick_size` also falls back to `tick_size`. An unreadable one does not,
        // because an optional holding NaN counts as set.
        if (!tick)
            tick = optionalDecimal(msg, "tick_size");
        if (!tick)
            return;
        MarketEvent e;
        e.tipo = MarketEvent::Tipo::TickSizeChange;
        e.tickSize = tick;
        out.push_back(std::move(e));
    }
}

void readInternal(const bj::object& ev, MarketBatch& out, bool tradesOnly)
{
    const bj::value* type = find(ev, "type");
    if (!type || !type->is_string())
        return;
    const std::string_view t = type->get_string();
    MarketEvent e;
    // In trades-only mode everything but the three trade types stops here. In the other mode
    // `last_trade_price` passes this test but matches no branch below, so it adds nothing.
    if (tradesOnly && t != "trade" && t != "price_update" && t != "last_trade_price")
        return;
    if (t == "orderbook_update") {
        const bj::value* snap = find(ev, "snapshot");
        // Only a JSON true makes a snapshot; an absent member, or the string "true", gives a
        // delta.
        e.tipo = snap && snap->is_bool() && snap->get_bool() ? MarketEvent::Tipo::Snapshot : MarketEvent::Tipo::Delta;
        if (const bj::value* b = find(ev, "bids"); b && b->is_array()) {
            e.temBids = true;
            readLevels(b->get_array(), e.bids);
        }
        if (const bj::value* a = find(ev, "asks"); a && a->is_array()) {
            e.temAsks = true;
            readLevels(a->get_array(), e.asks);
        }
        // A delta that carries these two members has them ignored.
        if (e.tipo == MarketEvent::Tipo::Snapshot) {
            e.tickSize = optionalDecimal(ev, "tick_size");
            e.lastTradePrice = optionalDecimal(ev, "last_trade_price");
        }
    } else if (t == "trade" || t == "price_update" || (tradesOnly && t == "last_trade_price")) {
        e.tipo = MarketEvent::Tipo::Trade;
        const bj::value* price = find(ev, "price");
        e.price = price ? decimalOf(*price) : kNaN;
        e.size = optionalDecimal(ev, "size");
        if (const bj::value* side = find(ev, "side"); side && side->is_string())
            e.side = side->get_string();
    } else if (t == "tick_size_change") {
        e.tipo = MarketEvent::Tipo::TickSizeChange;
        e.tickSize = optionalDecimal(ev, "tick_size");
        if (!e.tickSize)
            return;
    } else if (t == "error") {
        e.tipo = MarketEvent::Tipo::Error;
        // The error event is appended even without a readable message, which then stays empty.
        if (const bj::value* m = find(ev, "message"); m && m->is_string())
            e.message = m->get_string();
    } else {
        return;
    }
    out.push_back(std::move(e));
}

} // namespace

double parseDecimal(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return kNaN;
    // Only plain decimals: from_chars would also take "inf", "nan" and hexadecimal forms.
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
            return kNaN;
    // from_chars rejects a leading plus, so "+0.5" is read as "0.5". A lone "+" becomes empty text
    // and fails the conversion below.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end-pointer test rejects text that is only partly a number: "0.5-1" passes the character
    // filter, but conversion stops after "0.5", so the result is NaN. "1e999" is out of range and
    // gives NaN too.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(value))
        return kNaN;
    return value;
}

double decimalOf(const bj::value& value)
{
    switch (value.kind()) {
    case bj::kind::string: return parseDecimal(value.get_string());
    case bj::kind::double_: return std::isfinite(value.get_double()) ? value.get_double() : kNaN;
    case bj::kind::int64: return static_cast<double>(value.get_int64());
    case bj::kind::uint64: return static_cast<double>(value.get_uint64());
    default: return kNaN;
    }
}

void translateMarketMessage(const bj::value& frame, std::string_view token, MarketBatch& out)
{
    // Only objects directly inside the list are read; other items, nested lists included, are
    // skipped.
    if (const auto* list = frame.if_array()) {
        for (const auto& item : *list)
            if (const auto* o = item.if_object())
                translateOne(*o, token, out);
        return;
    }
    if (const auto* o = frame.if_object())
        translateOne(*o, token, out);
}

namespace {

void readRelay(const bj::value& frame, MarketBatch& out, bool tradesOnly)
{
    const auto* o = frame.if_object();
    if (!o)
        return;
    const bj::value* events = find(*o, "events");
    if (!events || !events->is_array())
        return;
    for (const auto& item : events->get_array())
        if (const auto* ev = item.if_object())
            readInternal(*ev, out, tradesOnly);
}

} // namespace

void readRelayEvents(const bj::value& frame, MarketBatch& out) { readRelay(frame, out, false); }

void readRelayTrades(const bj::value& frame, MarketBatch& out) { readRelay(frame, out, true); }

} // namespace velkor::market
