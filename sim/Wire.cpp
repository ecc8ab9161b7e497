/*
 * Renders the current order book of one token as JSON text in three shapes: a REST reply, a
 * market-channel event and a relay snapshot. They share sides for the bids and asks and lastPrice
 * for the last trade, so the three agree on one state of the exchange. Nothing is kept between
 * calls, and the exchange is only read.
 */
#include "Wire.h"

#include "runtime/Json.h"

#include <QCryptographicHash>

namespace velkor::sim::wire {

namespace {

using Levels = std::vector<Exchange::Level>;

// Walks the levels forwards or backwards without copying them. An empty side becomes "[]".
void appendLevels(std::string& out, const Levels& levels, bool reverse)
{
    out += '[';
    bool first = true;
    auto one = [&](const Exchange::Level& l) {
        if (!first)
            out += ',';
        first = false;
        appendLevel(out, l.price, l.size);
    };
    if (reverse)
        for (auto it = levels.rbegin(); it != levels.rend(); ++it)
            one(*it);
    else
        for (const auto& l : levels)
            one(l);
    out += ']';
}

// The first member of an object must pass `comma` as false; later ones rely on the default, also
// after raw text such as the levels.
void field(std::string& out, std::string_view key, std::string_view text, bool comma = true)
{
    if (comma)
        out += ',';
    json::writeString(out, key);
    out += ':';
    json::writeString(out, text);
}

std::string lastPrice(const Exchange& exchange, TokenRef ref)
{
    if (const auto last = exchange.lastTrade(ref))
        return pipsText(*last);
    // Before the first trade the market's fair price stands in. It is stated for outcome 0, so the
    // other outcome gets its mirrored value.
    const Pips fair = exchange.market(ref.market).fair;
    return pipsText(ref.outcome == 0 ? fair : OrderBook::mirror(fair));
}

// Bids ascending and asks descending, the best of each side last, as the exchange lists them.
std::string sides(const Exchange& exchange, TokenRef ref, bool crossed)
{
    // The code takes both lists as best first and writes them reversed. `bids` is a copy of its
    // own, so the extra level below never enters the real book.
    Levels bids = exchange.levels(ref, Side::Buy);
    const Levels asks = exchange.levels(ref, Side::Sell);
    if (crossed) {
        const Pips tick = exchange.book(ref.market).tick();
        // One tick above the best ask, capped one tick under 1: with tick 100 and a best ask of
        // 5600 the bid is 5700, and no bid goes beyond 9900. With no asks, the cap itself is used.
        const Pips top = asks.empty() ? kPipsPerUnit - tick : std::min(asks.front().price + tick, kPipsPerUnit - tick);
        // Inserted at the front, as the best bid, so that the reversal puts it last. Its size is
        // 100 shares.
        bids.insert(bids.begin(), {top, 100 * kMicrosPerUnit});
    }
    std::string out = "\"bids\":";
    appendLevels(out, bids, true);
    out += ",\"asks\":";
    appendLevels(out, asks, true);
    return out;
}

// SHA-1 as 40 hex digits. The callers pass just the bids and asks, so the hash changes with the
// levels and not with the timestamp.
std::string hashOf(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex().toStdString();
}

} // namespace

void appendLevel(std::string& out, Pips price, Micros size)
{
    out += "{\"price\":\"";
    out += pipsText(price);
    out += "\",\"size\":\"";
    out += microsText(size);
    out += "\"}";
}

std::string restBook(const Exchange& exchange, TokenRef ref, bool crossed)
{
    const MarketInfo& m = exchange.market(ref.market);
    // Rendered once and used for both the hash and the body, so the hash covers exactly the text
    // that is sent.
    const std::string levels = sides(exchange, ref, crossed);
    std::string out = "{";
    field(out, "market", m.conditionId, false);
    field(out, "asset_id", exchange.tokenId(ref));
    field(out, "timestamp", std::to_string(exchange.nowMs()));
    field(out, "hash", hashOf(levels));
    // The levels text begins with no comma of its own, so one is added here.
    out += ',';
    out += levels;
    field(out, "min_order_size", "5");
    field(out, "tick_size", pipsText(exchange.book(ref.market).tick()));
    out += ",\"neg_risk\":";
    out += m.negRisk ? "true" : "false";
    field(out, "last_trade_price", lastPrice(exchange, ref));
    out += '}';
    return out;
}

std::string bookEvent(const Exchange& exchange, TokenRef ref)
{
    const MarketInfo& m = exchange.market(ref.market);
    const std::string levels = sides(exchange, ref, false);
    std::string out = "{";
    field(out, "event_type", "book", false);
    field(out, "asset_id", exchange.tokenId(ref));
    field(out, "market", m.conditionId);
    out += ',';
    out += levels;
    field(out, "tick_size", pipsText(exchange.book(ref.market).tick()));
    field(out, "last_trade_price", lastPrice(exchange, ref));
    field(out, "timestamp", std::to_string(exchange.nowMs()));
    field(out, "hash", hashOf(levels));
    out += '}';
    return out;
}

std::string relaySnapshot(const Exchange& exchange, TokenRef ref)
{
    std::string out = "{\"type\":\"orderbook_update\",\"snapshot\":true,";
    // The literal above already ends in a comma, which the levels need before them. This shape
    // carries no token id, market, timestamp or hash.
    out += sides(exchange, ref, false);
    field(out, "tick_size", pipsText(exchange.book(ref.market).tick()));
    field(out, "last_trade_price", lastPrice(exchange, ref));
    out += '}';
    return out;
}

} // namespace velkor::sim::wire
