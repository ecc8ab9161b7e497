/*
 * Drives PositionAccounting with hand-made order events, trade events and order answers, and
 * checks the position, average price and realized profit that come out. Account is the harness: it
 * owns a virtual clock, an in-memory store and the accounting object, and it keeps the callbacks
 * of position reads in a queue. A read therefore completes when the test says so, which lets a
 * test place fills before, during or after it. Time moves by advancing the clock, so quiet periods
 * and lifetimes are tested to the millisecond. RealizedAcceptance and the fee, stake and outcome
 * functions are called directly, mostly from tables of cases.
 */
#include "diag/DiagLog.h"
#include "exchange/PositionAccounting.h"
#include "exchange/RealizedAcceptance.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <utility>

using namespace velkor;
namespace bj = boost::json;

namespace {

// The raw JSON rows in BadEventsChangeNothing spell out "111" for the main token and "999" for a
// foreign one. Change this value alone and those rows get refused for their token, no longer for
// the field they mean to test.
const std::string kMain = "111";
const std::string kOpp = "222";
const std::string kCond = "0x" + std::string(64, 'c');
const std::string kWallet = "0xabc0000000000000000000000000000000000001";
// Default order id of order(), ack() and takerTrade(), so that without an explicit id all three
// talk about the same order.
const std::string kOrder = "0x" + std::string(64, '1');

// The effects capture this, so an Account has to stay at the address where it was built. Events go
// in through order(), trade() and ack(), which pass back whether the accounting took them.
struct Account {
    explicit Account(std::string wallet = kWallet, std::unique_ptr<KvStore> reuse = {})
    {
        store = reuse ? std::move(reuse) : KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
        storage = std::make_unique<LocalStorage>(*store, vt);
        make(std::move(wallet));
    }
    // Builds a new accounting object over the same store, clock and log, as a reopened window
    // would. The new one is complete before the assignment destroys the old one. The queued reads
    // and the counters are not reset.
    void make(std::string wallet)
    {
        PositionAccounting::Effects fx;
        // The read is not answered here: its callback waits in reads until answer() or the test
        // itself runs it.
        fx.readMarket = [this](const std::string&, const std::string&, PositionAccounting::ReadDone done) {
            reads.push_back(std::move(done));
        };
        fx.changed = [this] { ++changes; };
        fx.fillTone = [this](const std::string&) { ++tones; };
        acc = std::make_unique<PositionAccounting>(vt, vt, diag, *storage,
                                                   PositionAccounting::Market{kMain, kOpp, kCond, std::move(wallet)},
                                                   std::move(fx));
    }
    // matched is the order's running total, not an increment: order(10) after a 10-share answer
    // for the same id adds nothing. Numbers travel as decimal strings, and price is the order's
    // price, which a trade may later correct.
    bool order(double matched, double price = 0.55, const std::string& side = "BUY", const std::string& id = kOrder,
               const std::string& token = kMain)
    {
        return acc->applyOrderEvent(*json::parse(R"({"id":")" + id + R"(","asset_id":")" + token + R"(","side":")" + side
                                                 + R"(","price":")" + json::formatDecimal(price) + R"(","size_matched":")"
                                                 + json::formatDecimal(matched) + R"(","type":"UPDATE"})"));
    }
    // The parse result is dereferenced unchecked, so the text must be valid JSON, even for events
    // meant to be refused.
    bool trade(const std::string& text) { return acc->applyTradeEvent(*json::parse(text)); }
    // For a buy, making is the money given and taking the shares received, so 5.5 and 10 mean 10
    // shares at 0.55. Success and status are fixed, which leaves the amounts and the limit to
    // decide whether it counts as a fill.
    bool ack(bool buy, double making, double taking, double limit = 0.55, double size = 10,
             const std::string& id = kOrder)
    {
        OrderAnswer a;
        a.success = true;
        a.status = "matched";
        a.makingAmount = making;
        a.takingAmount = taking;
        PositionAccounting::Ack k{id, kMain, limit, size, a};
        return buy ? acc->applyBuyAck(k) : acc->applySellAck(k);
    }
    // Answers the oldest pending read with a position of the main token and realized profit.
    void answer(double size, double avg, std::optional<double> realized = 0.0)
    {
        // A fatal assertion in a helper leaves the helper but not the calling test, which goes on
        // with the read unanswered.
        ASSERT_FALSE(reads.empty());
        PositionRead r;
        // Size 0 gives a read with an empty list: the account holds nothing, which is different
        // from a failed read.
        if (size > 0)
            r.positions.push_back({kMain, size, avg});
        r.realized = realized;
        // The callback leaves the queue before it runs, so a read started from inside it can be
        // appended without disturbing the one being executed.
        auto done = std::move(reads.front());
        reads.erase(reads.begin());
        done(r);
    }
    // Seeds a held position through a fill older than the quiet period.
    void hold(double size, double avg)
    {
        // Uses an order id of its own. With kOrder, later events of the test would be measured
        // against the shares already matched by this seed.
        order(size, avg, "BUY", "0x" + std::string(64, '9'));
        vt.advance(PositionAccounting::kHoldMs + 1);
    }

    // Declaration order matters: acc is built from the clock, the log and the storage, and the
    // storage from the store, so each is destroyed before what it was given.
    VirtualTime vt;
    DiagLog diag{vt};
    std::unique_ptr<KvStore> store;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<PositionAccounting> acc;
    std::vector<PositionAccounting::ReadDone> reads;
    int changes = 0, tones = 0;
};

// The trade id defaults to "t1", so calls that differ just in status are successive reports of one
// trade. With makers empty the fill is priced at price; otherwise the prices in the maker entries
// count.
std::string takerTrade(const std::string& status, double size, double price, const std::string& side = "BUY",
                       const std::string& tradeId = "t1", const std::string& makers = "[]")
{
    return R"({"id":")" + tradeId + R"(","status":")" + status + R"(","trader_side":"TAKER","taker_order_id":")"
        + kOrder + R"(","asset_id":")" + kMain + R"(","side":")" + side + R"(","size":")" + json::formatDecimal(size)
        + R"(","price":")" + json::formatDecimal(price) + R"(","transaction_hash":"0xh","maker_orders":)" + makers + "}";
}

bool hasTag(const DiagLog& log, std::string_view tag)
{
    for (const auto& e : log.events())
        if (e.tag == tag)
            return true;
    return false;
}

} // namespace

// The answer, the order event and the trade event report one fill; whichever comes first counts it.
TEST(PositionAccounting, OneFillFromThreeSourcesCountsOnce)
{
    using Step = std::function<void(Account&)>;
    // The same fill in two scales: 5'500'000 / 10'000'000 and 5.5 / 10 both give 0.55, and both
    // must come out as 10 shares.
    const Step ackScaled = [](Account& a) { a.ack(true, 5'500'000, 10'000'000); };
    const Step ackPlain = [](Account& a) { a.ack(true, 5.5, 10); };
    const Step order = [](Account& a) { a.order(10); };
    const Step trade = [](Account& a) { a.trade(takerTrade("MATCHED", 10, 0.55)); };
    const std::vector<std::pair<const char*, std::vector<Step>>> orders = {
        {"answer, order, trade", {ackScaled, order, trade}},
        {"plain-scale answer, trade, order", {ackPlain, trade, order}},
        {"order, trade, answer", {order, trade, ackScaled}},
        {"trade, answer, order", {trade, ackScaled, order}},
        {"trade twice (duplicated event)", {trade, trade, order}},
    };
    for (const auto& [name, steps] : orders) {
        SCOPED_TRACE(name);
        Account a;
        for (const auto& step : steps)
            step(a);
        // A source counted twice would show 20 here.
        EXPECT_NEAR(a.acc->position().size, 10, 1e-9);
        EXPECT_NEAR(a.acc->position().avgPrice, 0.55, 1e-9);
        EXPECT_TRUE(a.acc->hasPosition());
    }
}

TEST(PositionAccounting, AnAnswerPricedWorseThanTheLimitIsNoFill)
{
    Account a;
    EXPECT_FALSE(a.ack(true, 6'000'000, 10'000'000)); // 0.60 for a buy limited at 0.55
    // Zero amounts have no price to compute (0 / 0), so they must be refused before any division
    // matters.
    EXPECT_FALSE(a.ack(true, 0, 0));
    EXPECT_TRUE(a.acc->position().empty());
    // 5.54 / 10 = 0.554 is 0.004 over the limit. The average takes the price paid, not the limit,
    // and the two refused answers for this same order id leave nothing behind that blocks this
    // one.
    EXPECT_TRUE(a.ack(true, 5'540'000, 10'000'000)); // within half a cent
    EXPECT_NEAR(a.acc->position().avgPrice, 0.554, 1e-9);
}

TEST(PositionAccounting, ATradeBelowTheLimitCorrectsTheAverage)
{
    Account a;
    a.order(10, 0.55);
    EXPECT_NEAR(a.acc->position().avgPrice, 0.55, 1e-9);
    // The trade's own price repeats 0.55; the maker entry carries the 0.53 really paid. The order
    // event has already counted the 10 shares, so the trade changes the average and leaves the
    // size alone.
    const std::string makers = R"([{"order_id":"m1","asset_id":")" + kMain
        + R"(","side":"SELL","matched_amount":"10","price":"0.53"}])";
    EXPECT_TRUE(a.trade(takerTrade("MATCHED", 10, 0.55, "BUY", "t1", makers)));
    EXPECT_NEAR(a.acc->position().size, 10, 1e-9);
    EXPECT_NEAR(a.acc->position().avgPrice, 0.53, 1e-9);
    EXPECT_TRUE(hasTag(a.diag, "preco.corrigido"));
}

TEST(PositionAccounting, AFailedTradeIsUndoneExactly)
{
    struct Case {
        const char* name;
        std::string side;
        double leg, price;
        Position after;  // once matched
        double realized; // once matched
    };
    // Buy: (5 + 2.4) / 14 is about 0.5286. Sell: 4 * (0.6 - 0.5) = 0.4 realized, with the average
    // of the rest unchanged. Selling 15 with 10 held realizes 10 * 0.1 = 1.0.
    const Case cases[] = {
        {"buy", "BUY", 4, 0.6, {14, (10 * 0.5 + 4 * 0.6) / 14, 0, 0}, 0},
        {"sell", "SELL", 4, 0.6, {6, 0.5, 0, 0}, 0.4},
        // The sale could take only the 10 held: undoing it gives back 10, not 15.
        {"sell of more than held", "SELL", 15, 0.6, {0, 0, 0, 0}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account a;
        a.hold(10, 0.5);
        // Drops any read queued during the seeding, so none is left over in this case.
        a.reads.clear();
        ASSERT_TRUE(a.trade(takerTrade("MATCHED", c.leg, c.price, c.side)));
        EXPECT_NEAR(a.acc->position().size, c.after.size, 1e-9);
        EXPECT_NEAR(a.acc->position().avgPrice, c.after.avgPrice, 1e-9);
        EXPECT_NEAR(a.acc->realized(), c.realized, 1e-9);
        // tones is not reset after hold(), so the seeding order event and this trade together must
        // ring exactly once.
        EXPECT_EQ(a.tones, 1);
        a.trade(takerTrade("MINED", c.leg, c.price, c.side)); // the same leg again counts nothing
        EXPECT_NEAR(a.acc->position().size, c.after.size, 1e-9);

        // The undo must restore size, average and realized profit together. The average cannot be
        // worked out from the remaining size alone: after the oversized sale nothing is left to
        // average.
        ASSERT_TRUE(a.trade(takerTrade("FAILED", c.leg, c.price, c.side)));
        EXPECT_NEAR(a.acc->position().size, 10, 1e-9);
        EXPECT_NEAR(a.acc->position().avgPrice, 0.5, 1e-9);
        EXPECT_NEAR(a.acc->realized(), 0, 1e-9);
        // A late order event reports the full match; the failed shares are taken off it.
        a.order(c.leg, c.price, c.side);
        // A confirmation arriving after the failure must not bring the fill back to life.
        a.trade(takerTrade("CONFIRMED", c.leg, c.price, c.side));
        EXPECT_NEAR(a.acc->position().size, 10, 1e-9);
        // Either outcome is accepted for the undone fill: gone from the list, or kept there and
        // marked as not live.
        EXPECT_TRUE(a.acc->myFills().empty() || !a.acc->myFills().back().live);
    }
}

TEST(PositionAccounting, AMakerTradeCountsOnlyOrdersTheWindowKnows)
{
    Account a;
    // Must come before the event: a maker entry is matched against the order ids already noted
    // when the trade arrives.
    a.acc->noteKnownOrder("mine");
    const std::string event = R"({"id":"t9","status":"MATCHED","trader_side":"MAKER","taker_order_id":"x","asset_id":")"
        + kOpp + R"(","side":"SELL","size":"8","price":"0.4","maker_orders":[
        {"order_id":"mine","asset_id":")" + kMain + R"(","side":"BUY","matched_amount":"5","price":"0.6"},
        {"order_id":"theirs","asset_id":")" + kMain + R"(","side":"BUY","matched_amount":"3","price":"0.6"}]})";
    EXPECT_TRUE(a.trade(event));
    // The top-level fields describe the taker: 8 shares of the other token at 0.4. The position
    // has to come from the "mine" entry alone, 5 at 0.6, without the 3 of "theirs".
    EXPECT_NEAR(a.acc->position().size, 5, 1e-9);
    EXPECT_NEAR(a.acc->position().avgPrice, 0.6, 1e-9);
}

// Nothing that is not a believable event of this market moves the position.
TEST(PositionAccounting, BadEventsChangeNothing)
{
    const std::string other = R"({"id":"t1","status":"MATCHED","trader_side":"TAKER","taker_order_id":"o","asset_id":"999","side":"BUY","size":"5","price":"0.5"})";
    // After two values that are not trades at all, the rows share one shape and each spoils a
    // single field, so a failing row points to one check.
    const char* const trades[] = {
        "{}",
        "[1,2]",
        R"({"id":"t1","status":"MATCHED","trader_side":"TAKER","asset_id":"111","side":"BUY","size":"5","price":"0.5"})",
        R"({"id":"t1","status":"MATCHED","trader_side":"TAKER","taker_order_id":"o","asset_id":"111","side":"HOLD","size":"5","price":"0.5"})",
        R"({"id":"t1","status":"MATCHED","trader_side":"TAKER","taker_order_id":"o","asset_id":"111","side":"BUY","size":"1e12","price":"0.5"})",
        R"({"id":"t1","status":"MATCHED","trader_side":"TAKER","taker_order_id":"o","asset_id":"111","side":"BUY","size":"5","price":"1.5"})",
        R"({"id":"t1","status":"MATCHED","trader_side":"TAKER","taker_order_id":"o","asset_id":"111","side":"BUY","size":"-5","price":"0.5"})",
        R"({"id":"t1","status":"MATCHED","trader_side":"TAKER","taker_order_id":"o","asset_id":"111","side":"BUY","size":"5","price":"abc"})",
        R"({"id":"t1","status":"RETRYING","trader_side":"TAKER","taker_order_id":"o","asset_id":"111","side":"BUY","size":"5","price":"0.5"})",
        other.c_str(),
    };
    // One account takes all the rows, so the final checks also catch a bad event that left
    // something behind without being reported as accepted.
    Account a;
    for (const char* t : trades) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(a.trade(t));
    }
    const char* const orders[] = {
        R"({"asset_id":"111","side":"BUY","price":"0.5","size_matched":"5"})",
        R"({"id":"o","asset_id":"999","side":"BUY","price":"0.5","size_matched":"5"})",
        R"({"id":"o","asset_id":"111","side":"BUY","price":"0","size_matched":"5"})",
        R"({"id":"o","asset_id":"111","side":"BUY","price":"0.5","size_matched":"1e15"})",
        R"({"id":"o","asset_id":"111","side":"buy?","price":"0.5","size_matched":"5"})",
    };
    for (const char* o : orders) {
        SCOPED_TRACE(o);
        EXPECT_FALSE(a.acc->applyOrderEvent(*json::parse(o)));
    }
    EXPECT_TRUE(a.acc->position().empty());
    EXPECT_EQ(a.acc->realized(), 0);
    // A refused event must not announce a change either; its trace is the log entry checked below.
    EXPECT_EQ(a.changes, 0);
    EXPECT_TRUE(hasTag(a.diag, "trade.ignorado"));
    EXPECT_TRUE(hasTag(a.diag, "ws.order.ignorada"));
}

TEST(PositionAccounting, ReadsWaitForTheQuietPeriodAndLagsAreHeld)
{
    Account a;
    a.order(10, 0.5);
    a.vt.advance(3'000);
    a.acc->refreshPosition();
    EXPECT_TRUE(a.reads.empty()); // deferred to 8.5 s after the fill
    // 3'000 + 5'499 = 8'499 ms, the last millisecond before the deferred read may go out.
    a.vt.advance(5'499);
    EXPECT_TRUE(a.reads.empty());
    a.vt.advance(1);
    ASSERT_EQ(a.reads.size(), 1u);

    // 20 s after the fill the read still has nothing: the promised 10 stay.
    a.vt.advanceTo(20'000);
    a.answer(0, 0);
    EXPECT_NEAR(a.acc->position().size, 10, 1e-9);
    a.acc->refreshPosition();
    a.answer(10, 0.5); // caught up: the hold ends
    EXPECT_NEAR(a.acc->position().size, 10, 1e-9);
    // The next answer is the same empty read that was held back above. What differs is that a read
    // has since shown the 10 shares, so nothing is promised any more and the empty read can be a
    // real exit.
    a.acc->refreshPosition();
    a.answer(0, 0); // a later read is believed
    EXPECT_TRUE(a.acc->position().empty());

    // A read that never catches up is believed after 90 s.
    Account b;
    // b has its own clock starting at 0, so the fill is at 0 and 89'000 and 90'001 lie on either
    // side of the 90 s limit.
    b.order(10, 0.5);
    b.vt.advanceTo(89'000);
    b.acc->refreshPosition();
    b.answer(0, 0);
    EXPECT_NEAR(b.acc->position().size, 10, 1e-9);
    b.vt.advanceTo(90'001);
    b.acc->refreshPosition();
    b.answer(0, 0);
    EXPECT_TRUE(b.acc->position().empty());
}

TEST(PositionAccounting, AnOlderReadIsDroppedAndOneArrivingAfterAFillIsDeferred)
{
    Account a;
    a.acc->refreshPosition();
    a.acc->refreshPosition();
    // Both requests go out. Asking for the second makes the first obsolete, whichever answer
    // arrives first.
    ASSERT_EQ(a.reads.size(), 2u);
    auto first = std::move(a.reads.front());
    a.reads.erase(a.reads.begin());
    PositionRead stale;
    stale.positions.push_back({kMain, 50, 0.5});
    // Had the older read been accepted, its 50 shares would show.
    first(stale);
    EXPECT_TRUE(a.acc->position().empty());
    a.order(10, 0.5); // a fill while the newest read is out
    a.answer(0, 0);
    EXPECT_NEAR(a.acc->position().size, 10, 1e-9);
    a.vt.advance(PositionAccounting::kQuietMs + PositionAccounting::kQuietSlackMs);
    // answer() emptied the queue, so this entry is a new read: the answer overtaken by the fill
    // was asked for again after the quiet period, not simply lost.
    EXPECT_EQ(a.reads.size(), 1u);
}

TEST(RealizedAcceptance, HoldsBackLoneZerosJumpsAndReadsOlderThanASale)
{
    // One read put before the filter: the value read, the locally computed profit at that moment
    // and the time. An empty shown means the read is held back.
    struct Offer {
        Millis at;
        double read, local;
        std::optional<double> shown; // nothing: the local value stays
    };
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        Millis saleAt = -1; // a local sale moved the profit then
        Millis mergeAt = -1;
    };
    // The jump wait is counted from the first read of the new value: seen at 1'000, still held at
    // 5'999, taken at 6'000. A difference of 0.004 counts as unchanged, while going from 15 to 16
    // at 4'000 moves the end to 9'000. For the pending sale, 40'001 is 30'001 ms after the sale at
    // 10'000.
    const Case cases[] = {
        {"first read seeds", {{0, 3.2, 0, 3.2}}},
        {"a zero after a non-zero needs a second zero", {{0, 3, 0, 3}, {1000, 0, 3, {}}, {2000, 0, 3, 0}}},
        {"a zero then a non-zero resets the count", {{0, 3, 0, 3}, {1000, 0, 3, {}}, {2000, 3, 3, 3}, {3000, 0, 3, {}}}},
        {"a $12 jump waits 5 s unchanged",
         {{0, 3, 0, 3}, {1000, 15, 3, {}}, {4000, 15, 3, {}}, {5999, 15.004, 3, {}}, {6000, 15, 3, 15}}},
        {"a moving jump restarts its wait", {{0, 3, 0, 3}, {1000, 15, 3, {}}, {4000, 16, 3, {}}, {8000, 16, 3, {}}, {9000, 16, 3, 16}}},
        {"a jump right after a merge", {{0, 3, 0, 3}, {1000, 15, 3, 15}}, -1, 500},
        {"a small change is taken at once", {{0, 3, 0, 3}, {1000, 3.4, 3, 3.4}}},
        // A sale at 10 s moved local profit from 3 to 5.
        {"a read that has not seen the sale is held", {{0, 3, 0, 3}, {11000, 3, 5, {}}, {12000, 4.999, 5, 4.999}}, 10000},
        {"a read moving the other way is held", {{0, 3, 0, 3}, {11000, 1, 5, {}}}, 10000},
        {"the sale pending over 30 s no longer holds", {{0, 3, 0, 3}, {40001, 3, 5, 3}}, 10000},
        {"a zero while a sale is pending is held", {{0, 3, 0, 3}, {11000, 0, 5, {}}, {12000, 0, 5, {}}}, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealizedAcceptance acc;
        bool sold = false, merged = false;
        for (const auto& o : c.offers) {
            // Marks the sale once, just before the first offer later than it. The exchange stands
            // last in the condition so that the flag is not used up by earlier offers.
            if (c.saleAt >= 0 && o.at > c.saleAt && !std::exchange(sold, true))
                acc.markLocalChange(c.saleAt);
            if (c.mergeAt >= 0 && o.at > c.mergeAt && !std::exchange(merged, true))
                acc.openJumpWindow(c.mergeAt);
            const auto got = acc.offer(o.read, o.local, o.at);
            // Whether a value came out is checked first; the values are compared when both exist,
            // so a wrong hold fails here without reading an empty optional.
            EXPECT_EQ(got.has_value(), o.shown.has_value()) << "at " << o.at;
            if (got && o.shown) {
                EXPECT_NEAR(*got, *o.shown, 1e-12);
            }
        }
    }
}

TEST(PositionAccounting, FeesOfMakerAndTakerFills)
{
    const FeeDescriptor takersOnly{0.02, 1, true};
    const FeeDescriptor both{0.02, 2, false};
    // The fee is size * rate * (p * (1 - p)) raised to the exponent. At 0.4 the product is 0.24,
    // so exponent 1 gives 100 * 0.02 * 0.24 = 0.48 and exponent 2 gives 0.1152. The last argument
    // marks a maker fill.
    EXPECT_NEAR(fillFee(takersOnly, 100, 0.4, false), 100 * 0.02 * 0.24, 1e-12);
    EXPECT_EQ(fillFee(takersOnly, 100, 0.4, true), 0);
    EXPECT_NEAR(fillFee(both, 100, 0.4, true), 100 * 0.02 * 0.24 * 0.24, 1e-12);
    EXPECT_EQ(fillFee(std::nullopt, 100, 0.4, false), 0);
    // At price 1 the product p * (1 - p) is zero, so there is no fee.
    EXPECT_EQ(fillFee(takersOnly, 100, 1, false), 0);
    EXPECT_EQ(fillFee(takersOnly, 0, 0.4, false), 0);

    // A window that saw its market from the start counts the fees of the fills it saw: the taker's only.
    Account a;
    a.acc->setShowFees(true);
    a.acc->setFeeDescriptor(takersOnly);
    // The read has to be answered before the trades: the first realized value decides whether the
    // fills seen here are the whole history.
    a.acc->refreshPosition();
    a.answer(0, 0, 0.0); // first realized value zero: the market's history is known
    a.acc->noteKnownOrder("mk");
    a.trade(takerTrade("MATCHED", 10, 0.5));
    a.trade(R"({"id":"t2","status":"MATCHED","trader_side":"MAKER","taker_order_id":"x","asset_id":")" + kMain
            + R"(","side":"SELL","size":"10","price":"0.5","maker_orders":[{"order_id":"mk","asset_id":")" + kMain
            + R"(","side":"BUY","matched_amount":"10","price":"0.5"}]})");
    EXPECT_NEAR(a.acc->position().size, 20, 1e-9);
    // Both fills enter the position, but just the taker's 10 * 0.02 * 0.25 = 0.05 is charged.
    // Nothing has been sold, so the profit below is that fee with a minus sign.
    EXPECT_NEAR(a.acc->feeTotal(), 10 * 0.02 * 0.25, 1e-12);
    EXPECT_NEAR(a.acc->realizedPnl(), -10 * 0.02 * 0.25, 1e-12);
    EXPECT_FALSE(a.acc->pnlApprox());

    // Without knowing the market's history, fees count nothing and the figure is approximate.
    Account b;
    b.acc->setShowFees(true);
    b.acc->setFeeDescriptor(takersOnly);
    b.acc->refreshPosition();
    // A first realized value of 4 means there was trading before this window, whose fees it cannot
    // know.
    b.answer(0, 0, 4.0);
    b.trade(takerTrade("MATCHED", 10, 0.5));
    EXPECT_EQ(b.acc->feeTotal(), 0);
    EXPECT_TRUE(b.acc->pnlApprox());
}

TEST(PositionAccounting, StoredRecordsKeepTheirWalletLifetimeAndCap)
{
    Account a;
    a.acc->refreshPosition();
    a.answer(7, 0.4, 2.5);
    // Raises the live position to 10 after the read. The reloaded position is still 7, because the
    // stored one is what the last read said.
    a.trade(takerTrade("MATCHED", 3, 0.45, "BUY", "tA"));
    a.acc->flushFillsSeen();
    const Millis wroteAt = a.vt.wallMs();

    struct Case {
        const char* name;
        std::string wallet;
        Millis age;
        bool position, fills;
    };
    // An age equal to the lifetime already counts as expired. The second row also relies on the
    // position's lifetime being shorter than that of the fills.
    const Case cases[] = {
        {"same wallet, fresh", kWallet, 1000, true, true},
        {"same wallet, position expired", kWallet, PositionAccounting::kPnlCacheTtlMs, false, true},
        {"same wallet, fills expired", kWallet, PositionAccounting::kFillSeenTtlMs, false, false},
        {"another wallet", "0xdef0000000000000000000000000000000000002", 1000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is set before make() because the records are judged while the new object loads
        // them. The rows share one store, so a load that altered a record would show in the rows
        // after it.
        a.vt.setWallMs(wroteAt + c.age);
        a.make(c.wallet);
        EXPECT_EQ(a.acc->pnlConhecido(), c.position);
        EXPECT_EQ(a.acc->hasPosition(), c.position);
        if (c.position) {
            EXPECT_NEAR(a.acc->position().size, 7, 1e-9); // as last read
            EXPECT_NEAR(a.acc->position().avgPrice, 0.4, 1e-9);
            EXPECT_NEAR(a.acc->realized(), 2.5, 1e-9);
        }
        EXPECT_EQ(a.acc->feeCoverage(), c.fills);
    }

    // At most the newest 2000 fills are kept, written at most once a second.
    Account b;
    // The clock stands still through the loop, so the full list can reach the store no later than
    // the spaced write released by the advance below.
    for (int i = 0; i < 2100; ++i)
        b.trade(takerTrade("MATCHED", 1, 0.5, "BUY", "t" + std::to_string(i)));
    b.vt.advance(PositionAccounting::kFillSeenWriteSpacingMs);
    // The key holds the condition and no wallet, so another wallet finds the same record and has
    // to refuse it when loading.
    const auto text = b.store->get("velkor_fillseen_" + kCond);
    ASSERT_TRUE(text);
    const auto record = json::parse(*text);
    ASSERT_TRUE(record);
    const auto& fills = json::member(*record, "fills")->get_array();
    EXPECT_EQ(fills.size(), PositionAccounting::kFillSeenMax);
    // Of t0 to t2099 the oldest 100 are dropped, which leaves t100 in front. An entry is keyed by
    // trade id and order id, since one trade can fill several orders.
    EXPECT_EQ(fills.front().get_array()[0].get_string(), "t100:" + kOrder);
}

TEST(PositionAccounting, ProjectionsStakesAndFillValues)
{
    const Position p{10, 0.4, 4, 0.5};
    const Outcomes o = outcomes(p, 1.0);
    // Winning pays 1 + 6 - 2 = 5 and losing 1 - 4 + 2 = -1. With 10 shares on each side, as in the
    // locked case, both results are 1: 6 - 5 and -4 + 5.
    EXPECT_NEAR(o.ifWins, 1 + 10 * 0.6 - 4 * 0.5, 1e-12);
    EXPECT_NEAR(o.ifLoses, 1 - 10 * 0.4 + 4 * 0.5, 1e-12);
    EXPECT_FALSE(o.locked());
    EXPECT_TRUE(outcomes({10, 0.4, 10, 0.5}, 0).locked());

    const FeeDescriptor fd{0.02, 1, true};
    EXPECT_NEAR(stakeShares(10, StakeMode::Stake, LadderSide::Back, 0.5), 20, 1e-12);
    // A lay risks 1 - 0.8 = 0.2 a share, so a liability of 10 buys 50 shares; as a plain stake, 10
    // / 0.8 = 12.5. Cotas takes the number as shares already.
    EXPECT_NEAR(stakeShares(10, StakeMode::Liability, LadderSide::Lay, 0.8), 50, 1e-9);
    EXPECT_NEAR(stakeShares(10, StakeMode::Stake, LadderSide::Lay, 0.8), 12.5, 1e-12);
    EXPECT_EQ(stakeShares(7, StakeMode::Cotas, LadderSide::Lay, 0.8), 7);
    // The fee of 0.05 is added to what a buy costs (5.05) and taken from what a sale brings
    // (4.95).
    EXPECT_NEAR(fillValue(10, 0.5, true, fd, true), 5 + 10 * 0.02 * 0.25, 1e-12);
    EXPECT_NEAR(fillValue(10, 0.5, false, fd, true), 5 - 10 * 0.02 * 0.25, 1e-12);
}
