#pragma once

#include "market/MarketEvent.h"
#include "runtime/Clock.h"

#include <functional>
#include <memory>
#include <string>

namespace velkor::market {

// A full book as a snapshot source answers it, levels unfiltered.
struct BookSnapshot {
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::string lastTradePrice = "0";
    std::string tickSize = "0.01";
};

struct SnapshotAnswer {
    bool ok = false;
    BookSnapshot foto;
    int status = 0;     // failure: the HTTP status, 0 when there was no answer
    std::string erro;   // failure: the reason
};

// Reads the exchange's snapshot form; nothing when the text is not a JSON object.
std::optional<BookSnapshot> readSnapshot(std::string_view body);

// What a link tells its store. Handlers never run inside BookFeed::open().
struct BookLinkHandlers {
    std::function<void()> onOpen;
    // One feed frame's events (possibly none).
    std::function<void(MarketBatch& batch)> onBatch;
    std::function<void(int code, std::string reason, bool clean)> onClosed;
};

// One live market-data link for one token. Destroying it releases the link without running any handler.
class BookLink {
public:
    virtual ~BookLink() = default;
    // The store's 10 s keep-alive; a link whose carrier keeps itself alive ignores it.
    virtual void ping() = 0;
    // Ends the link as a silent feed (code 4000, "book mudo"); onClosed follows, possibly inside this call.
    virtual void cure() = 0;
    // A silent link whose carrier also serves other tokens: when the carrier forwarded a feed frame within
    // `janelaMs`, only this link's token is subscribed again and true is returned (the link stays open);
    // false when the carrier is silent too, or the link has a carrier of its own, and then only cure() helps.
    virtual bool renew(Millis janelaMs)
    {
        (void)janelaMs;
        return false;
    }
};

// A market-data source: live links and snapshots for one transport.
class BookFeed {
public:
    virtual ~BookFeed() = default;
    virtual bool direct() const = 0;
    // May throw std::exception when the link cannot even be built.
    virtual std::unique_ptr<BookLink> open(const std::string& token, BookLinkHandlers handlers) = 0;
    // A link whose batches need only carry the token's trades (`trade`, `price_update`, `last_trade_price`);
    // its owner never pings it.
    virtual std::unique_ptr<BookLink> openTrades(const std::string& token, BookLinkHandlers handlers)
    {
        return open(token, std::move(handlers));
    }
    // `done` runs once, never inside this call. `fresh` asks the relay for a fresh book; direct ignores it.
    virtual void fetchSnapshot(const std::string& token, bool fresh, std::function<void(SnapshotAnswer)> done) = 0;
};

} // namespace velkor::market
