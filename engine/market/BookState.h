#pragma once

#include "market/MarketEvent.h"

#include <boost/json/object.hpp>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor::market {

using PriceMap = std::map<double, double>; // price -> size (or shares); only sizes > 0 are kept

struct TradeMark {
    double price;
    int dir; // +1, -1 or 0
};

// What one update changed, for the page's slice and the trade listeners. Prices may repeat.
struct BookChange {
    std::vector<double> bids;     // prices whose level may have changed
    std::vector<double> asks;
    std::vector<double> volume;   // prices of volumeByPrice that changed
    std::vector<double> dir;      // prices of tradeDirByPrice that changed
    bool all = false;             // everything may have changed (connect, disconnect)
    bool best = false;
    bool last = false;
    bool tick = false;
    bool history = false;
    bool status = false;          // bookStatus, isConnected or cruzadoNaFonte
    bool semBase = false;         // a tick size change emptied the book and no full snapshot came after it
    std::vector<std::pair<double, double>> trades; // (price, size) of trades that added volume
    std::vector<std::string> avisos;               // relay notices ("Aviso do Mercado")

    bool empty() const;
};

// The public book of one token: levels, best prices, trades. Pure data plus the batch rules.
struct BookState {
    static constexpr std::size_t kHistoryMax = 60;
    static constexpr double kDefaultTick = 0.01;

    PriceMap bids;
    PriceMap asks;
    double bestBid = 0;
    double bestAsk = 1;
    std::optional<double> lastTradePrice;
    double tickSize = kDefaultTick;
    PriceMap volumeByPrice;
    std::map<double, int> tradeDirByPrice;
    std::deque<TradeMark> tradeHistory;

    // Applies the events in order; best prices are recomputed only for sides that changed.
    void apply(const MarketBatch& batch, BookChange& change);
    void recomputeBest(bool bidSide, bool askSide);

    bool crossed() const { return crossedBook(bids, asks); }
    static bool crossedAt(double bid, double ask) { return bid > 0 && ask > 0 && ask <= bid; }
    // Both sides hold levels and the best ask is at or below the best bid: a book with an empty side is never
    // crossed, whatever price its other side shows.
    static bool crossedBook(const PriceMap& bids, const PriceMap& asks);
    // The levels with a number price and a size > 0.
    static PriceMap buildSide(const std::vector<BookLevel>& levels);
};

// round(x / tick) × tick cut to 6 decimals (a tick that is not > 0 counts as 0.01).
double roundToTick(double x, double tick);
double roundTo(double x, int decimals);

// The top summary logged with several tags: bid, ask, cruzado and, when crossed, vao and cotas (else 0).
boost::json::object topo(const PriceMap& bids, const PriceMap& asks);

} // namespace velkor::market
