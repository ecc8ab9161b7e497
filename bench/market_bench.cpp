// Market data in a ladder's book store: parse + translate + apply of the common 5-change `price_change` frame
// and of a 200-level `book` frame, each beside a bare Boost.JSON parse of the same frame (baseline); and the
// "book" slice's publication under a 1,000 events/s burst through the whole engine (hub, store, SliceHub on
// a virtual clock), counting slice messages per 16 ms.
#include "Engine.h"
#include "bridge/PageLink.h"
#include "diag/DiagLog.h"
#include "market/BookFeed.h"
#include "market/BookStore.h"
#include "market/MarketEvent.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velkor;
using namespace velkor::market;

// The frames, the store's connect and the window's open call all name this token, so the changes
// reach the book that is open.
const std::string kToken = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
// The store benches and the bare parse use the same size, so neither gains from its memory. A
// frame that outgrows it would still parse, but with heap blocks in the figure.
constexpr std::size_t kArenaBytes = 64 * 1024; // the hub's per-frame arena

// Prices stay whole thousandths until this point, so stepping through levels adds up no rounding
// error: 301 becomes 0.301.
std::string priceText(int mils) { return json::formatDecimal(mils / 1000.0); }

// Five level changes of the token (about 1.3 KB), as the market channel sends them.
std::string priceChangeFrame(int variant = 0)
{
    std::string out = R"({"market":"0x5f65177b394277fd294cd75650044e32ba009a95022d88a0c1d565897d72f8f1","price_changes":[)";
    for (int i = 0; i < 5; ++i) {
        if (i)
            out += ',';
        // Indexes 0 to 2 are bids at 0.400, 0.390 and 0.380; 3 and 4 are asks at 0.450 and 0.460.
        // LiveStore seeds all five prices on those sides, so the frames touch levels the book
        // already has.
        const bool bid = i < 3;
        // The variant moves only the sizes: variant 0 sends 100.25 to 104.25, variant 1 sends
        // 101.25 to 105.25. Neighbouring variants thus differ at every level, and the cycle
        // repeats after 50.
        out += R"({"asset_id":")" + kToken + R"(","price":")" + priceText(bid ? 400 - 10 * i : 420 + 10 * i) + R"(","size":")"
            + std::to_string(100 + (variant + i) % 50) + R"(.25","side":")" + (bid ? "BUY" : "SELL")
            + R"(","hash":"0x7c1d4ef5c0b6a8f1e2d3c4b5a6978877665544332211","best_bid":"0.4","best_ask":"0.42"})";
    }
    out += R"(],"timestamp":"1767225600123","event_type":"price_change"})";
    return out;
}

// A full book of 100 bids and 100 asks on a 0.001 tick (about 9 KB).
std::string bookFrame()
{
    std::string out = R"({"event_type":"book","asset_id":")" + kToken
        + R"(","market":"0x5f65177b394277fd294cd75650044e32ba009a95022d88a0c1d565897d72f8f1","bids":[)";
    // Bids climb from 0.301 to 0.400 and the asks below fall from 0.500 to 0.401, so the best
    // level comes last on each side.
    for (int i = 0; i < 100; ++i)
        out += std::string(i ? "," : "") + R"({"price":")" + priceText(301 + i) + R"(","size":")" + std::to_string(10 + i * 7) + R"(.5"})";
    out += R"(],"asks":[)";
    for (int i = 0; i < 100; ++i)
        out += std::string(i ? "," : "") + R"({"price":")" + priceText(500 - i) + R"(","size":")" + std::to_string(12 + i * 5) + R"("})";
    out += R"(],"tick_size":"0.001","last_trade_price":"0.405","timestamp":"1767225600123","hash":"0x1a2b3c"})";
    return out;
}

// A feed whose link the bench plays: frames are handed to the store as the hub's link would.
class BenchFeed final : public BookFeed {
public:
    // Pings and cures do nothing here; the link exists to hold the handlers through which
    // LiveStore plays the connection.
    struct Link final : BookLink {
        void ping() override {}
        void cure() override {}
        BookLinkHandlers handlers;
    };
    bool direct() const override { return true; }
    std::unique_ptr<BookLink> open(const std::string&, BookLinkHandlers handlers) override
    {
        auto l = std::make_unique<Link>();
        l->handlers = std::move(handlers);
        // The store owns the link; this raw pointer is good only while the store keeps it.
        link = l.get();
        return l;
    }
    void fetchSnapshot(const std::string&, bool, std::function<void(SnapshotAnswer)> done) override
    {
        // The request is parked rather than answered, so LiveStore decides when the snapshot
        // arrives.
        pending.push_back(std::move(done));
    }
    Link* link = nullptr;
    std::deque<std::function<void(SnapshotAnswer)>> pending;
};

// A live store of the token seeded with 100 levels a side.
struct LiveStore {
    // The order matters: connect makes the store open its link, which sets feed.link, and the
    // snapshot request must be waiting in feed.pending before its front is taken.
    LiveStore()
    {
        store.connect(kToken);
        feed.link->handlers.onOpen();
        SnapshotAnswer a;
        a.ok = true;
        for (int i = 0; i < 100; ++i) {
            a.foto.bids.push_back({(301 + i) / 1000.0, 50});
            a.foto.asks.push_back({(500 - i) / 1000.0, 50});
        }
        a.foto.tickSize = "0.001";
        // The callback leaves the queue before it runs, so a fetch made from inside it would not
        // be mixed up with the one being answered.
        auto done = std::move(feed.pending.front());
        feed.pending.pop_front();
        done(std::move(a));
    }
    // What the hub and the link do with one frame: parse into the reused arena, translate, apply.
    void frame(const std::string& text)
    {
        // The batch is declared outside the block because it must outlive the parsed value, which
        // is gone before the store gets the batch.
        MarketBatch batch;
        {
            // A new resource for each frame starts again at the beginning of the same buffer, so
            // nothing piles up between frames. It is declared before the value that allocates from
            // it, and so is destroyed after it.
            boost::json::monotonic_resource mr(arena.get(), kArenaBytes);
            boost::json::error_code ec;
            const boost::json::value v = boost::json::parse(text, ec, &mr);
            translateMarketMessage(v, kToken, batch);
        }
        feed.link->handlers.onBatch(batch);
    }
    // Keep this order: the store is built from the clock, the log and the feed, and as a later
    // member it is destroyed before them.
    VirtualTime vt;
    DiagLog diag{vt};
    BenchFeed feed;
    BookStore store{BookStore::Deps{vt, vt, diag, feed}};
    std::unique_ptr<unsigned char[]> arena{new unsigned char[kArenaBytes]};
};

// Runs the frames in rotation through one live store, set up outside the timed loop.
void applyFrames(benchmark::State& state, const std::vector<std::string>& frames)
{
    LiveStore live;
    if (live.store.bookStatus() != BookStatus::Live) {
        state.SkipWithError("the store did not go live");
        return;
    }
    const auto before = live.store.eventos();
    std::size_t i = 0;
    for (auto _ : state)
        live.frame(frames[i++ % frames.size()]);
    // Each frame must raise eventos by exactly one, however many levels it carries. Without this
    // check a frame that was dropped early would show up as a very good time.
    if (live.store.eventos() - before != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("a frame was not applied");
    state.counters["frame_bytes"] = static_cast<double>(frames[0].size());
}

// Parses as LiveStore::frame does, with the same arena and a new resource each time, so the
// difference from the apply benches is translation and the store's work.
void bareParse(benchmark::State& state, const std::string& frame)
{
    std::unique_ptr<unsigned char[]> arena(new unsigned char[kArenaBytes]);
    for (auto _ : state) {
        boost::json::monotonic_resource mr(arena.get(), kArenaBytes);
        boost::json::error_code ec;
        auto v = boost::json::parse(frame, ec, &mr);
        benchmark::DoNotOptimize(v);
    }
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

// Two variants alternate so that each frame brings sizes other than the ones just applied.
void BM_PriceChangeApply(benchmark::State& state) { applyFrames(state, {priceChangeFrame(0), priceChangeFrame(1)}); }
void BM_PriceChangeParseBaseline(benchmark::State& state) { bareParse(state, priceChangeFrame()); }
void BM_BookApply(benchmark::State& state) { applyFrames(state, {bookFrame()}); }
void BM_BookParseBaseline(benchmark::State& state) { bareParse(state, bookFrame()); }

constexpr int kRepetitions = 7;
BENCHMARK(BM_PriceChangeApply)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_PriceChangeParseBaseline)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_BookApply)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_BookParseBaseline)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// ---- publication under a burst, through the whole engine ----

struct StubWs final : WsConnector {
    struct Connection final : WsConnection {
        void sendText(std::string_view) override {}
        void close(int, std::string_view) override {}
    };
    // Connecting raises no event by itself; the bench must call onOpen. A later connect replaces
    // the handlers, so frames go to the newest connection.
    std::unique_ptr<WsConnection> connect(const std::string&, WsHandlers h) override
    {
        handlers = std::move(h);
        return std::make_unique<Connection>();
    }
    WsHandlers handlers;
};

// Answers every request (book_foto) with one book on the next turn of the virtual clock.
struct SnapshotHttp final : Http {
    explicit SnapshotHttp(Timers& timers) : m_timers(timers) {}
    void send(HttpRequest, Done done) override
    {
        m_timers.start(0, [done = std::move(done)] {
            HttpResponse r;
            r.status = 200;
            r.body = R"({"bids":[{"price":"0.4","size":"100"}],"asks":[{"price":"0.42","size":"50"}],"tick_size":"0.001","last_trade_price":"0.41"})";
            done(std::move(r));
        });
    }
    Timers& m_timers;
};

// The page's end: the virtual time of every "book" slice message.
struct CountingLink final : PageLink {
    explicit CountingLink(const Clock& clock) : m_clock(clock) {}
    void deliver(std::string text) override
    {
        // Both marks must be in the text, so replies and other slices are not counted.
        if (text.find(R"("t":"slice")") != std::string::npos && text.find(R"("slice":"book")") != std::string::npos)
            times.push_back(m_clock.monotonicMs());
    }
    const Clock& m_clock;
    std::vector<Millis> times;
};

// The most messages inside any 16 ms span [t, t + 16).
std::size_t maxPerFrame(const std::vector<Millis>& times)
{
    std::size_t best = 0;
    // The times are in ascending order, so j only moves forward and the scan is linear. With 0,
    // 10, 16 and 20, the span from 0 holds two messages and the one from 10 holds three, so the
    // result is 3.
    for (std::size_t i = 0, j = 0; i < times.size(); ++i) {
        while (j < times.size() && times[j] < times[i] + 16)
            ++j;
        best = std::max(best, j - i);
    }
    return best;
}

void BM_BurstPublication(benchmark::State& state)
{
    VirtualTime vt;
    SnapshotHttp http(vt);
    StubWs ws;
    EngineConfig config;
    config.endpoints.marketWs = "wss://market.test/ws/market";
    config.endpoints.clob = "https://clob.test";
    QString error;
    auto engine = Engine::create(Runtime{vt, vt, http, ws}, config, &error);
    if (!engine) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    auto link = std::make_shared<CountingLink>(vt);
    const auto id = engine->bridge().openLink(link, "ladder-1");
    engine->bridge().receive(id, R"({"t":"hello","route":"/ladder"})");
    engine->bridge().receive(id, R"({"t":"sub","slice":"book"})");
    engine->bridge().receive(id, R"({"t":"call","id":1,"cmd":"ladder_book_abrir","args":{"token":")" + kToken + R"("}})");
    // The handlers are filled in when the engine connects, so the call that opens the book has to
    // come before this.
    ws.handlers.onOpen();
    // Time moves only by advance: these 100 ms let the snapshot's timer fire and the opening
    // traffic pass before anything is counted.
    vt.advance(100);
    std::vector<std::string> frames;
    for (int i = 0; i < 50; ++i)
        frames.push_back(priceChangeFrame(i));

    std::size_t worst = 0;
    std::size_t messages = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        link->times.clear();
        // One frame per virtual millisecond makes the 1,000 events a second. Nothing sleeps, so
        // the measured time is the work done for that second.
        for (int ms = 0; ms < 1000; ++ms) {
            ws.handlers.onText(frames[static_cast<std::size_t>(ms) % frames.size()]);
            ++events;
            vt.advance(1);
        }
        // Two more 16 ms spans without events let a publication still due go out and be counted in
        // this iteration.
        vt.advance(32);
        worst = std::max(worst, maxPerFrame(link->times));
        messages += link->times.size();
    }
    engine->bridge().closeLink(id);
    if (messages == 0)
        state.SkipWithError("no book slice was published");
    state.counters["max_msgs_per_16ms"] = static_cast<double>(worst);
    // An event is one frame, not one level change. Five iterations send 5,000 frames, so 310
    // messages would read as 62.
    state.counters["msgs_per_1000_events"] = static_cast<double>(messages) * 1000.0 / static_cast<double>(events);
}
BENCHMARK(BM_BurstPublication)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the in-memory store's SQL driver is a plugin
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv; anything left, such as a mistyped flag,
    // ends the run before a bench starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
