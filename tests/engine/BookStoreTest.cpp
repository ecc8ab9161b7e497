/*
 * Tests how BookStore keeps an order book right from two sources: live frames of a link and
 * snapshots it requests. ScriptedFeed replaces the transport and holds each request until the test
 * answers it, so a test decides what arrives while a snapshot is out. live() brings the store to a
 * known book, frame() delivers market messages and vt.advance() fires timers. Results are read
 * from the state, the number of requests and the events in diag. Request indices are part of each
 * script: 0 is the initial snapshot, and later ones follow in the order the store asks.
 */
#include "bridge/SliceHub.h"
#include "diag/DiagLog.h"
#include "market/BookFeed.h"
#include "market/BookStore.h"
#include "market/VolumeCache.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::market;
namespace bj = boost::json;

namespace {

const std::string kToken = "111";

// A feed the test drives by hand: links open, deliver and drop when told; snapshot requests wait for an answer.
struct ScriptedFeed final : BookFeed {
    // Shared by the link and the feed's list, so a test can still look at a link after the store
    // has destroyed it; alive turns false at that moment.
    struct LinkState {
        BookLinkHandlers h;
        bool alive = true;
        int pings = 0;
        bool cured = false;
    };
    struct Link final : BookLink {
        std::shared_ptr<LinkState> s;
        ~Link() override { s->alive = false; }
        void ping() override { ++s->pings; }
        void cure() override
        {
            // Set before the handler runs, because onClosed reaches the store before cure()
            // returns.
            s->cured = true;
            s->h.onClosed(4000, "book mudo", true); // as the hub does: the close comes inside the call
        }
    };
    struct Request {
        bool fresh;
        std::function<void(SnapshotAnswer)> done;
        // Lets the tests that answer in a loop skip requests already served, since a request stays
        // in the list afterwards.
        bool answered = false;
    };

    bool isDirect = true;
    bool failOpen = false;
    std::vector<std::shared_ptr<LinkState>> links;
    // A callback may request another snapshot while it runs; adding at the end of a deque leaves
    // references to its elements valid, which a vector would not promise.
    std::deque<Request> requests;

    bool direct() const override { return isDirect; }
    std::unique_ptr<BookLink> open(const std::string&, BookLinkHandlers handlers) override
    {
        // Throws before anything is recorded, so a failed attempt does not appear in links.
        if (failOpen)
            throw std::runtime_error("sem rede");
        auto link = std::make_unique<Link>();
        link->s = std::make_shared<LinkState>();
        link->s->h = std::move(handlers);
        links.push_back(link->s);
        return link;
    }
    void fetchSnapshot(const std::string&, bool fresh, std::function<void(SnapshotAnswer)> done) override
    {
        requests.push_back({fresh, std::move(done)});
    }
};

struct BookStoreTest : ::testing::Test {
    VirtualTime vt;
    DiagLog diag{vt};
    ScriptedFeed feed;
    std::unique_ptr<KvStore> kv = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
    LocalStorage storage{*kv, vt};
    VolumeCache volumes{storage, vt};
    std::vector<BookNotice> notices;
    int publications = 0;
    // Declared after everything it is built from, so it is destroyed before the feed, the clock
    // and the caches it uses.
    BookStore store{BookStore::Deps{vt, vt, diag, feed, &volumes, [] { return 0.0; }},
                    [this](const BookStore&, const BookChange&) { ++publications; }};

    void connect() { store.connect(kToken, [this](const BookNotice& n) { notices.push_back(n); }); }
    // The newest link, which after a reconnection is no longer the one the test began with.
    ScriptedFeed::LinkState& link() { return *feed.links.back(); }
    void open()
    {
        link().h.onOpen();
    }
    // Passes the text through the real translation for kToken, so the tests speak in feed messages
    // and not in the store's internal batches.
    void frame(const std::string& text)
    {
        MarketBatch batch;
        translateMarketMessage(bj::parse(text), kToken, batch);
        link().h.onBatch(batch);
    }
    static std::string levels(const std::vector<std::pair<const char*, const char*>>& l)
    {
        // The size is still 1 for the first level, when s holds only the bracket, so no comma
        // comes before it; an empty list gives "[]".
        std::string s = "[";
        for (const auto& [p, z] : l)
            s += std::string(s.size() > 1 ? "," : "") + R"({"price":")" + p + R"(","size":")" + z + "\"}";
        return s + "]";
    }
    static SnapshotAnswer snapshot(const std::string& bids, const std::string& asks, const char* ltp = "0.41",
                                   const char* tick = "0.01")
    {
        // Uses the real reader and dereferences its result, so the pieces passed in must form text
        // that it can read.
        return SnapshotAnswer{true, *readSnapshot(R"({"bids":)" + bids + R"(,"asks":)" + asks + R"(,"last_trade_price":")" + ltp
                                                  + R"(","tick_size":")" + tick + "\"}"),
                              200, {}};
    }
    void answer(std::size_t i, SnapshotAnswer a)
    {
        // Answering a request the store never made fails here before the list is indexed out of
        // range.
        ASSERT_LT(i, feed.requests.size());
        feed.requests[i].answered = true;
        feed.requests[i].done(std::move(a));
    }
    // The standard book of these tests: bid 0.40 with 100, ask 0.42 with 50 and last trade 0.41,
    // so a bid of 0.43 is enough to cross it.
    SnapshotAnswer plain() { return snapshot(levels({{"0.40", "100"}}), levels({{"0.42", "50"}})); }
    std::vector<std::string> tags(std::string_view prefix = "book.") const
    {
        std::vector<std::string> out;
        for (const auto& e : diag.events())
            if (e.tag.rfind(prefix, 0) == 0)
                out.push_back(e.tag);
        return out;
    }
    std::vector<const DiagEvent*> events(std::string_view tag) const
    {
        std::vector<const DiagEvent*> out;
        for (const auto& e : diag.events())
            if (e.tag == tag)
                out.push_back(&e);
        return out;
    }
    // Events carry wall time while the tests count elapsed time. With the wall clock at 1'000'150
    // and the monotonic one at 150, an event stamped 1'000'020 happened at 20.
    Millis at(const DiagEvent* e) const { return e->t - vt.wallMs() + vt.monotonicMs(); }
    // Connected, initial snapshot applied, live.
    void live()
    {
        connect();
        open();
        // Answers request 0, so the request list must be empty before this helper is used again.
        answer(0, plain());
        ASSERT_EQ(store.bookStatus(), BookStatus::Live);
    }
};

TEST_F(BookStoreTest, ABookDuringTheInitialSnapshotWinsAndTheAnswerIsDropped)
{
    connect();
    open();
    ASSERT_EQ(feed.requests.size(), 1u);
    EXPECT_FALSE(feed.requests[0].fresh);
    // A change alone cannot make the book live: without a base there is nothing complete to apply
    // it to.
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.30","size":"4"}]})");
    EXPECT_EQ(store.bookStatus(), BookStatus::Connecting);
    frame(R"({"event_type":"book","bids":[{"price":"0.35","size":"7"}],"asks":[{"price":"0.36","size":"8"}],"last_trade_price":"0.35"})");
    EXPECT_EQ(store.bookStatus(), BookStatus::Live);
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.34","size":"1"}]})");
    answer(0, plain()); // superseded
    // The book replaced the earlier 0.30 and the later change added 0.34 to it. The bid of 0.40
    // from the late answer must not show up.
    EXPECT_EQ(store.state().bids, (PriceMap{{0.34, 1}, {0.35, 7}}));
    EXPECT_EQ(store.state().bestAsk, 0.36);
    EXPECT_EQ(store.state().lastTradePrice, 0.35);
    // Two changes and one book; the dropped answer does not count as an event.
    EXPECT_EQ(store.eventos(), 3u);
    EXPECT_TRUE(events("book.snapshot").empty());
}

TEST_F(BookStoreTest, DeltasDuringASnapshotLandOnTopInArrivalOrder)
{
    connect();
    open();
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.40","size":"5"}]})");
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.40","size":"7"},{"side":"SELL","price":"0.42","size":"0"}]})");
    // The changes are held back, not applied to an empty book, until the snapshot gives them a
    // base.
    EXPECT_TRUE(store.state().bids.empty());
    const int before = publications;
    answer(0, plain());
    // Bid 0.40 goes from 100 in the snapshot to 5 and then 7. Replaying in another order would
    // leave 5.
    EXPECT_EQ(store.state().bids, (PriceMap{{0.40, 7}}));
    EXPECT_TRUE(store.state().asks.empty());
    EXPECT_EQ(store.bookStatus(), BookStatus::Live);
    const auto snap = events("book.snapshot");
    ASSERT_EQ(snap.size(), 1u);
    // foto shows the snapshot as it came and topo the book after the replay. The held SELL with
    // size 0 removed the only ask, so topo has an ask of 1, the value shown for an empty side.
    // despejados is 2 because it counts messages, not the three changes in them.
    EXPECT_EQ(json::write(*snap[0]->data),
              R"({"motivo":"inicial","falhou":false,"bids":1,"asks":1,"conectado":true,"foto":{"bid":0.4,"ask":0.42,"cruzado":false,"vao":0,"cotas":0},"despejados":2,"topo":{"bid":0.4,"ask":1,"cruzado":false,"vao":0,"cotas":0},"desdeAnteriorMs":-1})");
    EXPECT_LE(publications - before, 3) << "snapshot, replay and status: no publication per buffered event";
}

TEST_F(BookStoreTest, StaleLastTradeGivesTheMidOnInitialAndKeepsTheCurrentOnResync)
{
    connect();
    open();
    answer(0, snapshot(levels({{"0.40", "10"}}), levels({{"0.42", "10"}}), "0.02"));
    // The reported 0.02 is far from a book of 0.40 and 0.42, so the middle, 0.41, is used instead.
    EXPECT_DOUBLE_EQ(*store.state().lastTradePrice, 0.41);
    // Puts the current price at 0.40, away from the middle, so the check after the resync can tell
    // keeping it from computing 0.41 again.
    frame(R"({"event_type":"last_trade_price","price":"0.40","size":"1"})");
    store.ressincronizar();
    ASSERT_EQ(feed.requests.size(), 2u);
    EXPECT_TRUE(feed.requests[1].fresh);
    EXPECT_EQ(store.bookStatus(), BookStatus::Resync);
    answer(1, snapshot(levels({{"0.40", "10"}}), levels({{"0.42", "10"}}), "0.02"));
    EXPECT_DOUBLE_EQ(*store.state().lastTradePrice, 0.40);
}

TEST_F(BookStoreTest, ConferirBookThreeTimesInOneSecondComparesOnce)
{
    live();
    store.conferirBook();
    vt.advance(400);
    store.conferirBook();
    vt.advance(500);
    // The calls at 400 and 900 ms fall in the wait and the guard opened by the first, so they add
    // no request.
    store.conferirBook();
    vt.advance(100);
    ASSERT_EQ(feed.requests.size(), 2u);
    answer(1, snapshot(levels({{"0.40", "90"}}), levels({{"0.42", "50"}})));
    EXPECT_EQ(store.state().bids.at(0.40), 90);
    const auto conf = events("book.conferencia");
    ASSERT_EQ(conf.size(), 1u);
    // One level differs, bid 0.40 with 90 instead of 100. The fetch went out at 300 ms and was
    // answered at 1'000 ms, which gives 700.
    EXPECT_EQ(json::write(*conf[0]->data), R"({"motivo":"ordem","niveis":1,"ms":700,"transporte":"direto"})");
    vt.advance(1000); // 1.9 s after the accepted call
    // The clock is at 400 + 500 + 100 + 1'000 = 2'000 ms from the first call, late enough to be
    // accepted; the fetch goes out 300 ms later.
    store.conferirBook();
    vt.advance(300);
    EXPECT_EQ(feed.requests.size(), 3u);
}

TEST_F(BookStoreTest, ATickSizeChangeThatEmptiesTheBookLoadsTheRefillOnTheRelay)
{
    struct Case {
        const char* name;
        bool direct;
        const char* events;
        // emptied and loads are separate because a single side coming back makes the book no
        // longer empty but still incomplete, so it has to be loaded.
        bool emptied;
        bool loads;
    } cases[] = {
        {"the current tick", false, R"([{"type":"tick_size_change","tick_size":"0.01"}])", false, false},
        {"a new tick and then a full book", false,
         R"([{"type":"tick_size_change","tick_size":"0.001"},{"type":"orderbook_update","snapshot":true,"bids":[{"price":"0.401","size":"3"}],"asks":[{"price":"0.402","size":"4"}]}])",
         false, false},
        {"a new tick alone", false, R"([{"type":"tick_size_change","tick_size":"0.001"}])", true, true},
        {"a new tick and then one side", false,
         R"([{"type":"tick_size_change","tick_size":"0.001"},{"type":"orderbook_update","snapshot":true,"bids":[{"price":"0.401","size":"3"}]}])",
         false, true},
        {"a new tick alone on the direct transport (its comparison clock refills)", true,
         R"([{"type":"tick_size_change","tick_size":"0.001"}])", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.disconnect();
        // live() answers request 0, which must belong to this case and not to the one before.
        feed.requests.clear();
        feed.isDirect = c.direct;
        live();
        MarketBatch batch;
        readRelayEvents(bj::parse(std::string(R"({"events":)") + c.events + "}"), batch);
        // The whole batch arrives in one call. A full book that follows the tick change in the
        // same batch must prevent the load, so the need for it can only be judged at the end.
        link().h.onBatch(batch);
        EXPECT_EQ(store.state().bids.empty() && store.state().asks.empty(), c.emptied);
        // Runs what is already due without moving the clock; waiting would let other timers add
        // requests of their own.
        vt.runDue();
        // One request is the initial snapshot, two mean that a refill was asked for.
        ASSERT_EQ(feed.requests.size(), c.loads ? 2u : 1u);
        if (!c.loads)
            continue;
        EXPECT_TRUE(feed.requests[1].fresh);
        EXPECT_EQ(store.bookStatus(), BookStatus::Resync);
        answer(1, snapshot(levels({{"0.401", "9"}}), levels({{"0.403", "2"}}), "0.401", "0.001"));
        EXPECT_EQ(store.state().bids, (PriceMap{{0.401, 9}}));
        EXPECT_EQ(store.state().tickSize, 0.001);
        EXPECT_EQ(store.bookStatus(), BookStatus::Live);
    }
}

TEST_F(BookStoreTest, APendingResyncThatMayGiveUpGivesWayToTheRefillAfterATickChange)
{
    feed.isDirect = false;
    live();
    // A crossed book schedules a resync that gives up if the book uncrosses before it fires.
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.45","size":"1"}]})");
    // The bid of 0.45 is above the ask of 0.42, so the conditional resync is now pending.
    ASSERT_TRUE(store.state().crossed());
    MarketBatch batch;
    readRelayEvents(bj::parse(R"({"events":[{"type":"tick_size_change","tick_size":"0.001"}]})"), batch);
    link().h.onBatch(batch); // empty now, so no longer crossed
    // If the pending resync kept its place, it would find the book uncrossed, give up at this
    // moment and leave the book empty.
    vt.advance(BookStore::kCruzadoAtrasoMs);
    EXPECT_EQ(feed.requests.size(), 2u) << "the emptied book is refilled";
}

TEST_F(BookStoreTest, RelayRunsNoComparisonClockButConferirBookCompares)
{
    feed.isDirect = false;
    live();
    vt.advance(60'000);
    // Only the initial snapshot: a minute passes without the store comparing by itself on this
    // transport.
    EXPECT_EQ(feed.requests.size(), 1u);
    EXPECT_GE(link().pings, 6) << "the relay's keep-alive is the store's own";
    store.conferirBook();
    vt.advance(300);
    EXPECT_EQ(feed.requests.size(), 2u);
}

TEST_F(BookStoreTest, DirectComparisonClockComparesOnceTheConfirmationIsTenSecondsOld)
{
    live();
    // The initial snapshot at 0 counts as the last confirmation, so the first comparison is due 10
    // s later.
    vt.advance(10'000);
    ASSERT_EQ(feed.requests.size(), 2u);
    answer(1, snapshot(levels({{"0.40", "100"}, {"0.39", "5"}}), levels({{"0.42", "50"}, {"0.43", "1"}})));
    EXPECT_EQ(store.state().bids.size(), 2u);
    EXPECT_EQ(events("book.conferencia").size(), 1u);
    vt.advance(10'000); // confirmed at 10 s: exactly 10 s old at 20 s
    EXPECT_EQ(feed.requests.size(), 3u);
    answer(2, snapshot(levels({{"0.40", "5"}}), levels({{"0.39", "5"}}))); // crossed at the source: unused
    // Had the crossed answer been applied, a single bid would be left.
    EXPECT_EQ(store.state().bids.size(), 2u);
}

TEST_F(BookStoreTest, SilenceIsReportedAt20sRepeatedEvery60sAndCuredAt45sAtMostEvery120s)
{
    live();
    frame(R"({"event_type":"last_trade_price","price":"0.41","size":"1"})"); // last feed frame at t=0
    // The comparison clock keeps correcting the book; its snapshots are no feed frames.
    for (int i = 0; i < 30; ++i) {
        vt.advance(5'000);
        for (std::size_t r = 0; r < feed.requests.size(); ++r)
            if (!feed.requests[r].answered)
                answer(r, snapshot(levels({{"0.40", std::to_string(200 + i).c_str()}}), levels({{"0.42", "50"}})));
    }
    const auto silencio = events("book.silencio");
    ASSERT_FALSE(silencio.empty());
    EXPECT_EQ(json::write(silencio[0]->data->at("tipo")), "\"comecou\"");
    EXPECT_EQ(at(silencio[0]), 20'000);
    const auto cura = events("book.silencio.cura");
    ASSERT_GE(cura.size(), 1u);
    // 25 s after the first report, still counted from the frame at 0 although the snapshots kept
    // changing the book.
    EXPECT_EQ(at(cura[0]), 45'000);
    EXPECT_TRUE(feed.links[0]->cured);
    // The cure closed the first link. The test never opens the next one, so there is no second
    // close to log.
    EXPECT_EQ(events("book.fechou").size(), 1u);
    // The first retry after a cure uses the shortest delay, as any first retry does.
    EXPECT_EQ(json::write(*events("book.reconecta.em")[0]->data), R"({"tentativa":0,"emMs":500})");
}

TEST_F(BookStoreTest, SilenceRepeatsWhileConnectedAndCuresOncePer120s)
{
    live();
    frame(R"({"event_type":"last_trade_price","price":"0.41","size":"1"})");
    // A feed that reopens at once after each cure but never carries data again.
    for (int i = 0; i < 60; ++i) {
        vt.advance(5'000);
        // live() already opened the first link, so only replacements are opened here, and only
        // while the store still holds them.
        if (!store.isConnected() && link().alive && feed.links.size() > 1)
            open();
        for (std::size_t r = 0; r < feed.requests.size(); ++r)
            if (!feed.requests[r].answered)
                answer(r, plain());
    }
    const auto cura = events("book.silencio.cura");
    ASSERT_GE(cura.size(), 2u);
    // Each reopened link is silent too and would reach 45 s well before this; the spacing between
    // cures is what holds the second one back.
    EXPECT_GE(at(cura[1]) - at(cura[0]), 120'000);
    std::vector<Millis> segue;
    for (const auto* e : events("book.silencio"))
        if (e->data->at("tipo") == "segue")
            segue.push_back(at(e));
    ASSERT_FALSE(segue.empty());
}

TEST_F(BookStoreTest, ReconnectDelaysDoubleToTenSecondsAndTheNoticeComesFromTheFourthAttempt)
{
    live();
    // live() already produced the notice of being connected.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].tituloKey, "book.conectado");
    std::vector<std::string> delays;
    // The delay is 500 doubled at each failure: 8000 for the fifth, then 16000 cut to 10000 for
    // the sixth and seventh.
    for (int i = 0; i < 7; ++i) {
        link().h.onClosed(1006, "conexão terminou", false);
        const auto e = events("book.reconecta.em").back();
        delays.push_back(json::write(e->data->at("emMs")));
        EXPECT_EQ(notices.size(), i < 3 ? 1u : 2u) << i;
        // As long as the longest delay, so the next link exists before the loop closes it.
        vt.advance(10'000);
    }
    EXPECT_EQ(delays, (std::vector<std::string>{"500", "1000", "2000", "4000", "8000", "10000", "10000"}));
    EXPECT_EQ(notices[1].tituloKey, "book.desconectado");
    EXPECT_TRUE(notices[1].destrutivo);
    open(); // the eighth socket opens: a resync, counters reset, no second "Conectado"
    EXPECT_TRUE(feed.requests.back().fresh);
    EXPECT_EQ(notices.size(), 2u);
    // A successful opening resets the count; without that, this close would wait 10 s again.
    link().h.onClosed(1006, "", false);
    EXPECT_EQ(json::write(events("book.reconecta.em").back()->data->at("emMs")), "500");
}

TEST_F(BookStoreTest, ACrossedBookResyncsAfter1200msNoMoreOftenThanEvery5s)
{
    live();
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.43","size":"1"}]})");
    EXPECT_EQ(events("book.cruzou").size(), 1u);
    // The crossing gets 1'200 ms to clear up by itself; the snapshot goes out on the last
    // millisecond of the wait, not before.
    vt.advance(1'199);
    EXPECT_EQ(feed.requests.size(), 1u);
    vt.advance(1);
    ASSERT_EQ(feed.requests.size(), 2u);
    answer(1, plain());
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.43","size":"1"}]})");
    // The new crossing has lasted its 1'200 ms at 2'400, but the previous resync started at 1'200,
    // so the next may start at 6'200.
    vt.advance(1'200);
    EXPECT_EQ(feed.requests.size(), 2u) << "5 s from the previous start";
    // 2'400 + 3'799 = 6'199, one millisecond before the spacing ends.
    vt.advance(3'799);
    EXPECT_EQ(feed.requests.size(), 2u);
    vt.advance(1);
    EXPECT_EQ(feed.requests.size(), 3u);
}

TEST_F(BookStoreTest, ACrossedSnapshotIsInstalledAndRetriedNoMoreOftenThanEvery30s)
{
    feed.isDirect = false; // no comparison clock in the way
    live();
    store.ressincronizar();
    answer(1, snapshot(levels({{"0.45", "1"}}), levels({{"0.44", "1"}})));
    EXPECT_TRUE(store.cruzadoNaFonte());
    // The crossed answer is used all the same, since the source has nothing better at the moment.
    EXPECT_EQ(store.state().bestBid, 0.45);
    EXPECT_EQ(json::write(events("book.cruzadoNaFonte")[0]->data->at("estado")), "\"comecou\"");
    // Each change makes the store look at the crossing again. None of the 29 may bring the retry
    // forward, which would happen if the usual 5 s spacing applied.
    for (int i = 0; i < 29; ++i) {
        frame(R"({"event_type":"price_change","changes":[{"side":"SELL","price":"0.50","size":"1"}]})");
        vt.advance(1'000);
    }
    EXPECT_EQ(feed.requests.size(), 2u);
    // 30 s after the resync at 0.
    vt.advance(1'000);
    ASSERT_EQ(feed.requests.size(), 3u);
    answer(2, plain());
    EXPECT_FALSE(store.cruzadoNaFonte());
    EXPECT_EQ(json::write(events("book.cruzadoNaFonte")[1]->data->at("estado")), "\"acabou\"");
}

TEST_F(BookStoreTest, AComparisonKeepsWhatLiveEventsSetWhileItsFetchWasOutAndYieldsToALiveBook)
{
    feed.isDirect = false;
    live();
    store.conferirBook();
    vt.advance(BookStore::kConferirAtrasoMs);
    ASSERT_EQ(feed.requests.size(), 2u);
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.40","size":"90"}]})");
    // The answer was taken before that delta: 0.40 is older there; 0.39 is a level the book missed.
    answer(1, snapshot(levels({{"0.40", "100"}, {"0.39", "7"}}), levels({{"0.42", "50"}})));
    // 0.40 keeps the 90 set while the request was out, and 0.39, which no live event touched, is
    // taken from the answer.
    EXPECT_EQ(store.state().bids, (PriceMap{{0.39, 7}, {0.40, 90}}));
    ASSERT_EQ(events("book.conferencia").size(), 1u);
    // Only 0.39 was corrected; 0.40 differed as well but does not count, because the live value
    // was kept.
    EXPECT_EQ(json::write(events("book.conferencia")[0]->data->at("niveis")), "1");

    // A full book on the feed while the fetch is out is newer than any answer: the answer is dropped.
    vt.advance(BookStore::kConferirGuardaMs);
    store.conferirBook();
    vt.advance(BookStore::kConferirAtrasoMs);
    ASSERT_EQ(feed.requests.size(), 3u);
    frame(R"({"event_type":"book","bids":[{"price":"0.41","size":"5"}],"asks":[{"price":"0.43","size":"6"}]})");
    answer(2, plain());
    EXPECT_EQ(store.state().bids, (PriceMap{{0.41, 5}}));
    // Still one: the dropped answer leaves no comparison in the log.
    EXPECT_EQ(events("book.conferencia").size(), 1u);
}

TEST_F(BookStoreTest, ACrossedBaseUncrossedByDeltasIsStillReplacedAt30sUnlessAFreshBookCameFirst)
{
    feed.isDirect = false;
    live();
    // Installs a base with bid 0.45 over ask 0.44, then removes that ask. The best ask becomes
    // 0.47, so the book looks normal while the bid of 0.45 from the crossed source remains. The
    // store has to remember where its base came from, because the book no longer shows it.
    const auto crossedBase = [&](std::size_t request) {
        answer(request, snapshot(levels({{"0.45", "1"}, {"0.40", "100"}}), levels({{"0.44", "1"}, {"0.47", "5"}})));
        ASSERT_TRUE(store.cruzadoNaFonte());
        frame(R"({"event_type":"price_change","changes":[{"side":"SELL","price":"0.44","size":"0"}]})");
        ASSERT_FALSE(store.state().crossed());
        EXPECT_FALSE(store.cruzadoNaFonte());
        EXPECT_EQ(store.state().bestBid, 0.45) << "the source's stale bid is still in the book";
    };
    store.ressincronizar(); // t = 0
    crossedBase(1);
    // Stops 1 ms short of the 30 s counted from the resync at 0.
    vt.advance(BookStore::kEspacoCruzadoNaFonteMs - 1);
    EXPECT_EQ(feed.requests.size(), 2u) << "not before the crossed source's spacing";
    vt.advance(1);
    ASSERT_EQ(feed.requests.size(), 3u);
    answer(2, plain());
    EXPECT_EQ(store.state().bestBid, 0.40);
    // The replacement removed the bid that no live change would have taken away.
    EXPECT_EQ(store.state().bids.count(0.45), 0u);
    vt.advance(BookStore::kEspacoCruzadoNaFonteMs * 2);
    EXPECT_EQ(feed.requests.size(), 3u) << "an uncrossed base ends the retries";

    // A comparison's fresh book is an uncrossed base too: no resync follows it.
    store.ressincronizar();
    crossedBase(3);
    store.conferirBook();
    vt.advance(BookStore::kConferirAtrasoMs);
    ASSERT_EQ(feed.requests.size(), 5u);
    answer(4, plain());
    EXPECT_EQ(store.state().bestBid, 0.40);
    // Twice the spacing, enough time for a leftover retry to show itself.
    vt.advance(BookStore::kEspacoCruzadoNaFonteMs * 2);
    EXPECT_EQ(feed.requests.size(), 5u);

    // So is a comparison that finds the book already equal to a fresh uncrossed one.
    store.ressincronizar();
    crossedBase(5);
    // Removes the stale bid through the feed, leaving 0.40 with 100 against 0.47 with 5, exactly
    // what the comparison will bring.
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.45","size":"0"}]})");
    store.conferirBook();
    vt.advance(BookStore::kConferirAtrasoMs);
    ASSERT_EQ(feed.requests.size(), 7u);
    answer(6, snapshot(levels({{"0.40", "100"}}), levels({{"0.47", "5"}})));
    vt.advance(BookStore::kEspacoCruzadoNaFonteMs * 2);
    // Nothing had to be corrected, yet the equal answer still confirmed the base; a store that
    // only noted corrections would resync here.
    EXPECT_EQ(feed.requests.size(), 7u);
}

TEST_F(BookStoreTest, ABookWithAnEmptySideIsNeverCrossedWhateverTheOtherSideShows)
{
    // A bid at or above 1 against no readable ask once read past the end of the empty side.
    feed.isDirect = false;
    live();
    store.ressincronizar();
    // The ask has no size field, so it cannot be read and that side is empty.
    answer(1, snapshot(levels({{"1.01", "1000"}}), R"([{"price":"0.99","rize":"1"}])"));
    EXPECT_EQ(store.state().bestBid, 1.01);
    EXPECT_EQ(store.state().bestAsk, 1);
    // The best ask of 1 is only the value for an empty side. Comparing 1.01 with it would call the
    // book crossed, so an empty side has to be ruled out first.
    EXPECT_FALSE(store.state().crossed());
    EXPECT_FALSE(store.cruzadoNaFonte());
    EXPECT_EQ(json::write(events("book.snapshot").back()->data->at("foto").at("cruzado")), "false");
    frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"1.02","size":"1"}]})");
    // Covers both the crossing delay and the normal spacing, so a resync wrongly scheduled would
    // have gone out by now.
    vt.advance(BookStore::kCruzadoAtrasoMs + BookStore::kEspacoMs);
    EXPECT_EQ(feed.requests.size(), 2u) << "no resync for a book that is not crossed";
    EXPECT_TRUE(events("book.cruzou").empty());
}

TEST_F(BookStoreTest, AFailedSnapshotKeepsTheBookAndRetriesForcedAfter2sWithinTheSpacing)
{
    live();
    store.ressincronizar(); // resync started at t=0
    answer(1, SnapshotAnswer{false, {}, 503, "Service Unavailable"});
    EXPECT_EQ(store.state().bids.size(), 1u);
    // A failed resync returns to live with the old book, since the link still works and the levels
    // are still there.
    EXPECT_EQ(store.bookStatus(), BookStatus::Live);
    EXPECT_EQ(json::write(*events("book.snapshot.falhou")[0]->data), R"({"motivo":"ressync","erro":"Service Unavailable"})");
    vt.advance(2'000);
    EXPECT_EQ(feed.requests.size(), 2u) << "2 s after the failure is inside the 5 s spacing";
    // The retry was due at 2 s but has to wait for the spacing, counted from the start of the
    // failed attempt at 0, so it goes out at 5 s.
    vt.advance(3'000);
    EXPECT_EQ(feed.requests.size(), 3u);
}

TEST_F(BookStoreTest, TimersAndAnswersOfAnEndedSessionDoNothing)
{
    live();
    // Leaves a comparison waiting on its timer when the session ends.
    store.conferirBook();
    store.disconnect();
    EXPECT_EQ(store.bookStatus(), BookStatus::Offline);
    EXPECT_FALSE(feed.links[0]->alive);
    vt.advance(60'000);
    // Neither the pending comparison nor the 10 s clock of the direct transport may act after the
    // disconnection.
    EXPECT_EQ(feed.requests.size(), 1u);
    // An empty token starts no session, so the store stays offline.
    store.connect("");
    EXPECT_EQ(store.bookStatus(), BookStatus::Offline);
}

TEST_F(BookStoreTest, AFailingLinkConstructorIsLoggedAndRetried)
{
    feed.failOpen = true;
    connect();
    // The text of the exception ends up in the log, and connect() itself does not throw.
    EXPECT_EQ(json::write(*events("book.falhou.construtor")[0]->data), R"({"erro":"sem rede"})");
    feed.failOpen = false;
    // The first retry delay, the same as after a link that closed. The failed attempt recorded no
    // link, so the retry's link is the only one.
    vt.advance(500);
    EXPECT_EQ(feed.links.size(), 1u);
}

TEST_F(BookStoreTest, VolumeCacheIsReadAtConnectUnless12hOldAndWrittenAtMostEvery2s)
{
    for (const auto& [ageH, expected] : std::vector<std::pair<int, std::size_t>>{{1, 1}, {13, 0}}) {
        // Stores a volume of 12 at 0.5 with an age of 1 or 13 hours, one on each side of the 12
        // hour limit.
        kv->set(VolumeCache::key(kToken), R"({"ts":)" + std::to_string(vt.wallMs() - ageH * 3'600'000LL) + R"(,"v":[[0.5,12]]})");
        connect();
        EXPECT_EQ(store.state().volumeByPrice.size(), expected) << ageH << " h";
        store.disconnect();
    }
    // Besides text that is no number, these are times too large for a 64-bit integer, such as
    // 9.3e18, a hugely negative one and one just 1 ms in the future. Each must be rejected without
    // a wrong age being computed from it.
    for (const std::string& ts : {std::string("1e300"), std::string("-1e300"), std::string("\"NaN\""), std::string("9.3e18"),
                                  std::to_string(vt.wallMs() + 1)}) {
        kv->set(VolumeCache::key(kToken), R"({"ts":)" + ts + R"(,"v":[[0.5,12]]})");
        connect();
        EXPECT_TRUE(store.state().volumeByPrice.empty()) << "a stored time out of range: " << ts;
        store.disconnect();
    }
    kv->set(VolumeCache::key(kToken), "not json");
    live();
    EXPECT_TRUE(store.state().volumeByPrice.empty());
    frame(R"({"event_type":"last_trade_price","price":"0.5","size":"3"})");
    // The first trade is written at once, as nothing was written before it.
    EXPECT_NE(kv->get(VolumeCache::key(kToken))->find("[0.5,3]"), std::string::npos);
    vt.advance(1'000);
    frame(R"({"event_type":"last_trade_price","price":"0.5","size":"3"})");
    EXPECT_NE(kv->get(VolumeCache::key(kToken))->find("[0.5,3]"), std::string::npos) << "not within 2 s";
    vt.advance(1'000);
    frame(R"({"event_type":"last_trade_price","price":"0.5","size":"3"})");
    // 3 + 3 + 3 = 9: the trade at 1 s was not written then, but it was kept in memory and reaches
    // the store with this write.
    EXPECT_NE(kv->get(VolumeCache::key(kToken))->find("[0.5,9]"), std::string::npos);
}

TEST_F(BookStoreTest, TheVolumeCacheIsRewrittenOnlyWhenATradeChangedTheVolume)
{
    live();
    const std::string key = VolumeCache::key(kToken);
    EXPECT_FALSE(kv->get(key)) << "nothing traded yet";
    frame(R"({"event_type":"last_trade_price","price":"0.5","size":"3"})");
    const auto written = kv->get(key);
    ASSERT_TRUE(written);
    // Ten seconds of level changes and a trade without a size: the volume is what was written.
    for (int i = 0; i < 10; ++i) {
        vt.advance(1'000);
        frame(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.39","size":")" + std::to_string(i + 1) + R"("}]})");
        frame(R"({"event_type":"last_trade_price","price":"0.41"})");
    }
    // The whole entry is compared, time included, so even a rewrite with the same volume would be
    // noticed.
    EXPECT_EQ(kv->get(key), written) << "not rewritten while nothing traded";
    frame(R"({"event_type":"last_trade_price","price":"0.5","size":"2"})");
    // 3 + 2 = 5; the trade without a size in the loop added nothing.
    EXPECT_NE(kv->get(key)->find("[0.5,5]"), std::string::npos);
    vt.advance(2'000);
    // This volume does not come through a feed frame, so the call itself has to mark the change
    // and write it.
    store.somarVolumeOposto(0.6, 1);
    EXPECT_NE(kv->get(key)->find("[0.6,1]"), std::string::npos) << "a mirrored opposite trade changes it too";
}

} // namespace
