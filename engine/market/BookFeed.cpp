/*
 * Turns the exchange's snapshot text into a BookSnapshot without judging its levels. Only text
 * that is not a JSON object fails as a whole; missing or malformed members fall back to empty
 * sides or default texts, and the numbers are checked later, when the sides are built.
 */
#include "market/BookFeed.h"

#include "runtime/Json.h"

#include <cmath>

namespace velkor::market {

namespace bj = boost::json;

namespace {

void levels(const bj::object& o, std::string_view key, std::vector<BookLevel>& out)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->value().is_array())
        return;
    for (const auto& item : it->value().get_array()) {
        const auto* l = item.if_object();
        const bj::value* p = l ? l->if_contains("price") : nullptr;
        const bj::value* s = l ? l->if_contains("size") : nullptr;
        // A malformed entry still yields a level, with NaN where a member is missing;
        // BookState::buildSide drops it later.
        out.push_back({p ? decimalOf(*p) : std::nan(""), s ? decimalOf(*s) : std::nan("")});
    }
}

// The member as text ("0.5" from a string or a number); `fallback` when absent or null.
std::string text(const bj::object& o, std::string_view key, std::string fallback)
{
    const auto it = o.find(key);
    if (it == o.end() || it->value().is_null())
        return fallback;
    if (it->value().is_string())
        return std::string(it->value().get_string());
    return json::write(it->value());
}

} // namespace

std::optional<BookSnapshot> readSnapshot(std::string_view body)
{
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const bj::object& o = parsed->get_object();
    BookSnapshot s;
    // A side that is absent or not an array stays empty, which looks the same as an empty side.
    levels(o, "bids", s.bids);
    levels(o, "asks", s.asks);
    s.lastTradePrice = text(o, "last_trade_price", "0");
    s.tickSize = text(o, "tick_size", "0.01");
    return s;
}

} // namespace velkor::market
