/*
 * Renders a BookStore's state as JSON for the page, either whole or as a merge patch. The patch
 * reads current values from the store and uses the BookChange only to know which members and
 * prices to look at, so it must be built after the state was updated. Both paths share the same
 * helpers and price keys, so a patch addresses exactly the entries that the full form created.
 */
#include "market/BookSlice.h"

#include "market/BookStore.h"
#include "runtime/Json.h"

namespace velkor::market {

namespace bj = boost::json;

std::string BookSlice::priceKey(double price) { return json::formatDecimal(price); }

namespace {

bj::object side(const PriceMap& m)
{
    bj::object o;
    o.reserve(m.size());
    for (const auto& [p, s] : m)
        o.emplace(BookSlice::priceKey(p), s);
    return o;
}

// A price no longer in the map becomes null, which in a merge patch deletes the key. Assigning
// through operator[] makes repeated prices harmless: after 0.5 is touched twice, the object holds
// one "0.5" with the current size.
bj::object touched(const PriceMap& m, const std::vector<double>& prices)
{
    bj::object o;
    for (const double p : prices) {
        const auto it = m.find(p);
        if (it == m.end())
            o[BookSlice::priceKey(p)] = nullptr;
        else
            o[BookSlice::priceKey(p)] = it->second;
    }
    return o;
}

bj::value lastPrice(const BookState& s)
{
    // Null until a price is known, so the page can tell that apart from a price of 0.
    return s.lastTradePrice ? bj::value(BookSlice::priceKey(*s.lastTradePrice)) : bj::value(nullptr);
}

bj::array history(const BookState& s)
{
    bj::array a;
    a.reserve(s.tradeHistory.size());
    for (const auto& t : s.tradeHistory)
        a.push_back(bj::object{{"price", BookSlice::priceKey(t.price)}, {"dir", t.dir}});
    return a;
}

void status(const BookStore& store, bj::object& o)
{
    o["bookStatus"] = bookStatusName(store.bookStatus());
    o["cruzadoNaFonte"] = store.cruzadoNaFonte();
    o["isConnected"] = store.isConnected();
}

} // namespace

bj::object BookSlice::full(const BookStore& store)
{
    const BookState& s = store.state();
    bj::object o;
    o["bids"] = side(s.bids);
    o["asks"] = side(s.asks);
    o["bestBid"] = priceKey(s.bestBid);
    o["bestAsk"] = priceKey(s.bestAsk);
    o["lastTradePrice"] = lastPrice(s);
    o["tickSize"] = priceKey(s.tickSize);
    status(store, o);
    o["volumeByPrice"] = side(s.volumeByPrice);
    bj::object dirs;
    for (const auto& [p, d] : s.tradeDirByPrice)
        dirs.emplace(priceKey(p), d);
    o["tradeDirByPrice"] = std::move(dirs);
    o["tradeHistory"] = history(s);
    return o;
}

bj::object BookSlice::patch(const BookStore& store, const BookChange& change)
{
    if (change.all)
        return full(store); // the caller replaces the slice with it: a patch cannot drop stale levels
    const BookState& s = store.state();
    bj::object o;
    // An empty list leaves the member out altogether, and the page then keeps what it has for it.
    if (!change.bids.empty())
        o["bids"] = touched(s.bids, change.bids);
    if (!change.asks.empty())
        o["asks"] = touched(s.asks, change.asks);
    if (change.best) {
        o["bestBid"] = priceKey(s.bestBid);
        o["bestAsk"] = priceKey(s.bestAsk);
    }
    if (change.last)
        o["lastTradePrice"] = lastPrice(s);
    if (change.tick)
        o["tickSize"] = priceKey(s.tickSize);
    if (change.status)
        status(store, o);
    if (!change.volume.empty())
        o["volumeByPrice"] = touched(s.volumeByPrice, change.volume);
    if (!change.dir.empty()) {
        bj::object dirs;
        for (const double p : change.dir) {
            const auto it = s.tradeDirByPrice.find(p);
            dirs[priceKey(p)] = it == s.tradeDirByPrice.end() ? bj::value(nullptr) : bj::value(it->second);
        }
        o["tradeDirByPrice"] = std::move(dirs);
    }
    // A merge patch replaces arrays whole, so the complete history goes out even for one new
    // trade.
    if (change.history)
        o["tradeHistory"] = history(s);
    return o;
}

} // namespace velkor::market
