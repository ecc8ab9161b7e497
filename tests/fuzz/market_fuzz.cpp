// Arbitrary market-data frames: the market channel's translation, the relay's events and the REST snapshot
// reader, applied to a book and through a whole book store (live, buffered while a snapshot is in flight,
// replayed), must never crash, never keep a level whose size is not > 0, and never let bestBid/bestAsk
// disagree with the maps.
#include "diag/DiagLog.h"
#include "market/BookFeed.h"
#include "market/BookState.h"
#include "market/BookStore.h"
#include "market/MarketEvent.h"
#include "runtime/VirtualTime.h"

#include <QtGlobal>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

namespace {

using namespace velkor;
using namespace velkor::market;

const std::string kToken = "71321045679252212594626385532706912750332728571942532289631379312455583992563";

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void checkSide(const PriceMap& side)
{
    for (const auto& [price, size] : side) {
        check(!std::isnan(price));
        check(size > 0);
    }
}

void checkBook(const BookState& s)
{
    checkSide(s.bids);
    checkSide(s.asks);
    check(s.bestBid == (s.bids.empty() ? 0.0 : s.bids.rbegin()->first));
    check(s.bestAsk == (s.asks.empty() ? 1.0 : s.asks.begin()->first));
    check(s.tickSize > 0);
    check(s.tradeHistory.size() <= BookState::kHistoryMax);
    for (const auto& [price, volume] : s.volumeByPrice)
        check(volume > 0);
}

// A book to act on: deltas and trades in the corpus touch these prices.
MarketBatch seedBook()
{
    MarketEvent e;
    e.tipo = MarketEvent::Tipo::Snapshot;
    e.temBids = true;
    e.temAsks = true;
    for (int i = 0; i < 8; ++i) {
        e.bids.push_back({0.40 - 0.01 * i, 100.0 + i});
        e.asks.push_back({0.42 + 0.01 * i, 50.0 + i});
    }
    e.lastTradePrice = 0.41;
    return {e};
}

// A feed whose link and snapshots the fuzzer plays by hand.
class ScriptedFeed final : public BookFeed {
public:
    struct Link final : BookLink {
        explicit Link(ScriptedFeed& owner) : feed(owner) {}
        ~Link() override
        {
            if (feed.link == this)
                feed.link = nullptr;
        }
        void ping() override {}
        void cure() override
        {
            if (auto closed = handlers.onClosed)
                closed(4000, "book mudo", true);
        }
        ScriptedFeed& feed;
        BookLinkHandlers handlers;
    };

    bool direct() const override { return true; }
    std::unique_ptr<BookLink> open(const std::string&, BookLinkHandlers handlers) override
    {
        auto l = std::make_unique<Link>(*this);
        l->handlers = std::move(handlers);
        link = l.get();
        return l;
    }
    void fetchSnapshot(const std::string&, bool, std::function<void(SnapshotAnswer)> done) override
    {
        pending.push_back(std::move(done));
    }
    // Answers the oldest pending snapshot request.
    void answer(SnapshotAnswer a)
    {
        if (pending.empty())
            return;
        auto done = std::move(pending.front());
        pending.pop_front();
        done(std::move(a));
    }

    Link* link = nullptr;
    std::deque<std::function<void(SnapshotAnswer)>> pending;
};

SnapshotAnswer seedAnswer()
{
    SnapshotAnswer a;
    a.ok = true;
    a.foto.bids = {{0.40, 100}, {0.39, 20}};
    a.foto.asks = {{0.42, 50}, {0.43, 10}};
    a.foto.lastTradePrice = "0.41";
    return a;
}

void deliver(ScriptedFeed& feed, const MarketBatch& batch)
{
    if (!feed.link || !feed.link->handlers.onBatch)
        return;
    MarketBatch copy = batch;
    feed.link->handlers.onBatch(copy);
}

void throughStore(const std::string& text, const MarketBatch& market, const MarketBatch& relay)
{
    VirtualTime vt;
    DiagLog diag(vt);
    ScriptedFeed feed;
    BookStore store(BookStore::Deps{vt, vt, diag, feed, nullptr, [] { return 0.5; }},
                    [](const BookStore& s, const BookChange&) { checkBook(s.state()); });
    store.connect(kToken);
    check(feed.link != nullptr);
    feed.link->handlers.onOpen();
    // Live events while the initial snapshot is in flight are buffered (or, holding a book, win).
    deliver(feed, market);
    if (auto foto = readSnapshot(text)) {
        SnapshotAnswer a;
        a.ok = true;
        a.foto = std::move(*foto);
        feed.answer(std::move(a));
    } else {
        SnapshotAnswer a;
        a.erro = "snapshot ilegível";
        feed.answer(std::move(a));
    }
    checkBook(store.state());
    deliver(feed, market);
    deliver(feed, relay);
    checkBook(store.state());
    // Timers (crossed-book and failure resyncs, comparisons, silence) with seed answers to whatever they ask.
    for (int step = 0; step < 8; ++step) {
        vt.advance(7'000);
        while (!feed.pending.empty())
            feed.answer(seedAnswer());
        deliver(feed, market);
        checkBook(store.state());
    }
    store.disconnect();
    checkBook(store.state());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}); // the store's console lines
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static unsigned char buffer[64 * 1024];
    MarketBatch market;
    MarketBatch relay;
    {
        boost::json::monotonic_resource arena(buffer, sizeof buffer);
        boost::json::error_code ec;
        const boost::json::value frame = boost::json::parse(text, ec, &arena);
        if (!ec) {
            translateMarketMessage(frame, kToken, market);
            readRelayEvents(frame, relay);
        }
    }
    for (const MarketBatch* batch : {&market, &relay}) {
        BookState state;
        BookChange change;
        state.apply(seedBook(), change);
        state.apply(*batch, change);
        checkBook(state);
        state.apply(*batch, change);
        checkBook(state);
    }
    throughStore(text, market, relay);
    return 0;
}
