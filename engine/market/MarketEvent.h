#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::market {

// A number from the feed's decimal text ("0.50" and "0.5" give the same key); NaN when the text is not a
// finite decimal. Surrounding blanks are allowed, nothing else.
double parseDecimal(std::string_view text);
// A JSON string read as parseDecimal, or a JSON number; NaN for anything else (null included).
double decimalOf(const boost::json::value& value);

// One price level as the feed gave it; either number is NaN when its text is not a number.
struct BookLevel {
    double price;
    double size;
};

// An event in the store's internal form.
struct MarketEvent {
    enum class Tipo { Snapshot, Delta, Trade, TickSizeChange, Error };

    Tipo tipo = Tipo::Delta;
    bool temBids = false; // Snapshot: the side is present (and replaces the book's side)
    bool temAsks = false;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::optional<double> tickSize;       // Snapshot (optional) and TickSizeChange; NaN when not a number
    std::optional<double> lastTradePrice; // Snapshot, optional
    double price = 0;                     // Trade; NaN when not a number
    std::optional<double> size;           // Trade: nothing when absent or null
    std::string side;                     // Trade
    std::string message;                  // Error
};

using MarketBatch = std::vector<MarketEvent>;

// Appends the internal events of one exchange market-channel frame for `token` (a message object or a list
// of them). Anything else, and messages of other tokens, add nothing.
void translateMarketMessage(const boost::json::value& frame, std::string_view token, MarketBatch& out);

// Appends the events of a relay frame (`events` holds them in the internal form; absent counts as empty).
void readRelayEvents(const boost::json::value& frame, MarketBatch& out);
// Appends the trades of a relay frame: its `events` of type `trade`, `price_update` or `last_trade_price`.
void readRelayTrades(const boost::json::value& frame, MarketBatch& out);

} // namespace velkor::market
