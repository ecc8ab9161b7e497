/*
 * Checks the matching of orders in the book of one two-outcome market, and the exact conversion
 * between text and units. A test creates an OrderBook with a tick, places orders under ids of its
 * own choosing, then compares the returned Placement and level changes with the book that is left.
 * Prices are in pips, 10000 to one unit, and sizes in micros, a million to a share. Both outcomes
 * share one ladder written in terms of outcome 0, where an order for outcome 1 appears on the
 * other side at the mirrored price.
 */
#include "OrderBook.h"

#include <gtest/gtest.h>

using namespace velkor::sim;

namespace {

constexpr Micros kShare = kMicrosPerUnit;

// Takes whole shares and scales them to micros. Orders have owner 1 unless told otherwise, so
// makers and takers here share an owner and are still expected to fill each other.
OrderRequest order(int outcome, Side side, Pips price, Micros shares, std::uint32_t owner = 1)
{
    return OrderRequest{outcome, side, price, shares * kShare, owner};
}

struct Ladder {
    std::vector<std::pair<Pips, Micros>> bids, asks;
};

// Sizes come back in whole shares; the integer division would cut a fraction, so use it with
// whole-share orders only.
Ladder ladderOf(const OrderBook& book)
{
    Ladder l;
    book.forEachLevel(Side::Buy, [&](Pips p, Micros s) { l.bids.emplace_back(p, s / kShare); });
    book.forEachLevel(Side::Sell, [&](Pips p, Micros s) { l.asks.emplace_back(p, s / kShare); });
    return l;
}

} // namespace

TEST(OrderBook, FillsByPriceThenTimeAtTheRestingPrice)
{
    OrderBook book(100);
    book.place(order(0, Side::Sell, 5500, 10), 1, 0);
    book.place(order(0, Side::Sell, 5500, 10), 2, 1);
    book.place(order(0, Side::Sell, 5400, 10), 3, 2);

    // Takes all 10 of id 3 at 5400, then 5 of id 1 at 5500. Id 2 is untouched, so 5 + 10 = 15
    // shares stay at 5500.
    const Placement p = book.place(order(0, Side::Buy, 5600, 15), 4, 3);

    ASSERT_EQ(p.fills.size(), 2u);
    EXPECT_EQ(p.fills[0].maker.id, 3u); // better price first
    EXPECT_EQ(p.fills[0].takerPrice, 5400);
    EXPECT_EQ(p.fills[1].maker.id, 1u); // then the older order at 0.55
    EXPECT_EQ(p.fills[1].size, 5 * kShare);
    EXPECT_EQ(p.fills[1].takerPrice, 5500); // the taker gets the resting price, not its limit
    EXPECT_EQ(p.resting, 0);
    EXPECT_EQ(book.find(1)->remaining(), 5 * kShare);
    EXPECT_EQ(book.find(2)->remaining(), 10 * kShare);
    // A fully filled order leaves the book, and find then returns null.
    EXPECT_EQ(book.find(3), nullptr);
    const Ladder l = ladderOf(book);
    EXPECT_EQ(l.asks, (std::vector<std::pair<Pips, Micros>>{{5500, 15}}));
    // One change per touched level, with the level's final total.
    ASSERT_EQ(p.changes.size(), 2u);
    EXPECT_EQ(p.changes[0].price, 5400);
    // Size 0 tells a listener that the level is gone.
    EXPECT_EQ(p.changes[0].size, 0);
    EXPECT_EQ(p.changes[1].size, 15 * kShare);
}

TEST(OrderBook, PartialFillRestsTheRemainder)
{
    OrderBook book(100);
    book.place(order(0, Side::Buy, 4000, 10), 1, 0);
    // The limit of 3900 crosses the bid at 4000, so 10 of the 25 shares trade. The other 15 rest
    // at the order's own limit, not at the price just traded.
    const Placement p = book.place(order(0, Side::Sell, 3900, 25), 2, 1);
    EXPECT_EQ(p.matched, 10 * kShare);
    EXPECT_EQ(p.resting, 15 * kShare);
    const Ladder l = ladderOf(book);
    EXPECT_TRUE(l.bids.empty());
    EXPECT_EQ(l.asks, (std::vector<std::pair<Pips, Micros>>{{3900, 15}}));
    // The resting order keeps count of what it filled as a taker before it came to rest.
    EXPECT_EQ(book.find(2)->matched, 10 * kShare);
}

// The two tokens share one ladder; what meets what decides whether shares move, are minted or merged.
TEST(OrderBook, OppositeTokensMeetAsMirrorImages)
{
    struct Case {
        const char* name;
        OrderRequest resting;
        OrderRequest taker;
        FillKind kind;
        Pips takerPrice;
    };
    // A buy of outcome 1 at 4000 sits in the ladder as a sell at 10000 - 4000 = 6000, so a buy of
    // outcome 0 at 6000 meets it. Two buys together pay one full unit and mint a pair, two sells
    // merge one, and a buy and a sell of the same token just transfer shares.
    const Case cases[] = {
        {"buy meets sell of the same token", order(0, Side::Sell, 6000, 10), order(0, Side::Buy, 6000, 10),
         FillKind::Transfer, 6000},
        {"buy meets buy of the opposite token: mint", order(1, Side::Buy, 4000, 10), order(0, Side::Buy, 6000, 10),
         FillKind::Mint, 6000},
        {"sell meets sell of the opposite token: merge", order(1, Side::Sell, 4500, 10),
         order(0, Side::Sell, 5500, 10), FillKind::Merge, 5500},
        {"opposite-token taker buys through the mirror", order(0, Side::Buy, 6000, 10), order(1, Side::Buy, 4000, 10),
         FillKind::Mint, 4000},
        {"opposite-token sell takes a mirrored sell: transfer", order(1, Side::Buy, 3000, 10),
         order(1, Side::Sell, 3000, 10), FillKind::Transfer, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderBook book(100);
        ASSERT_FALSE(book.check(c.resting));
        book.place(c.resting, 1, 0);
        const Placement p = book.place(c.taker, 2, 1);
        ASSERT_EQ(p.fills.size(), 1u);
        EXPECT_EQ(p.fills[0].kind, c.kind);
        // Given in the taker's own token: the outcome 1 buyer sees 4000 although the maker bid
        // 6000 for outcome 0.
        EXPECT_EQ(p.fills[0].takerPrice, c.takerPrice);
        EXPECT_EQ(p.fills[0].maker.price, c.resting.price); // the maker's own price, in its own token
        // Both sides have 10 shares, so neither may leave a remainder.
        EXPECT_EQ(book.orderCount(), 0u);
    }
}

TEST(OrderBook, BuyOfTheOppositeTokenRestsAsSellOfThisOne)
{
    OrderBook book(100);
    const Placement p = book.place(order(1, Side::Buy, 4000, 10), 1, 0);
    ASSERT_EQ(p.changes.size(), 1u);
    EXPECT_EQ(p.changes[0].side, Side::Sell);
    EXPECT_EQ(p.changes[0].price, 6000);
    EXPECT_EQ(book.bestAsk(), 6000);
    // 0 stands for no bid at all; the order shows on the ask side only.
    EXPECT_EQ(book.bestBid(), 0);
}

TEST(OrderBook, RefusesWhatTheExchangeRefusesAndKeepsTheBook)
{
    struct Case {
        const char* name;
        Pips tick;
        OrderRequest request;
        const char* refusal;
    };
    // The price bounds follow the tick: 100 gives 0.01 to 0.99, and 10 gives 0.001 to 0.999. The
    // order of the checks shows too, since a price of 0 also makes the amount 0, yet the price is
    // what gets reported. In the row under $1, 9 shares pass the share minimum but cost only 0.9.
    const Case cases[] = {
        {"off tick", 100, order(0, Side::Buy, 5050, 10), "invalid price (0.505), min: 0.01 - max: 0.99"},
        {"price 0", 100, order(0, Side::Buy, 0, 10), "invalid price (0), min: 0.01 - max: 0.99"},
        {"price 1", 100, order(0, Side::Sell, 10000, 10), "invalid price (1), min: 0.01 - max: 0.99"},
        {"below the tick", 10, order(0, Side::Buy, 5, 500), "invalid price (0.0005), min: 0.001 - max: 0.999"},
        {"under 5 shares", 100, OrderRequest{0, Side::Buy, 5000, 4'990'000, 1}, "Size (4.99) lower than the minimum: 5"},
        {"under $1", 100, order(0, Side::Buy, 1000, 9), "order amount (0.9) lower than the minimum: 1"},
        {"three decimals", 100, OrderRequest{0, Side::Buy, 5000, 10'001'000, 1}, "invalid size (10.001): at most 2 decimals"},
        {"absurd size", 100, order(0, Side::Buy, 5000, 20'000'000), "Size (20000000) higher than the maximum: 10000000"},
        {"no such token", 100, order(2, Side::Buy, 5000, 10), "invalid token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderBook book(c.tick);
        // With one order resting, the count of 1 below shows that check neither adds nor removes
        // anything.
        book.place(order(0, Side::Sell, 9000, 10), 1, 0);
        const auto refusal = book.check(c.request);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, c.refusal);
        EXPECT_EQ(book.orderCount(), 1u);
    }
    EXPECT_FALSE(OrderBook(100).check(order(0, Side::Buy, 2000, 5))); // exactly 5 shares and $1
}

TEST(OrderBook, CancelRemovesWhatIsLeftAndOnlyOnce)
{
    OrderBook book(100);
    book.place(order(0, Side::Buy, 4000, 10), 1, 0);
    book.place(order(0, Side::Buy, 4000, 7), 2, 0);
    // Orders 1 and 2 have equal price and time arguments, so the one placed first is hit. It keeps
    // 5 of its 10 shares.
    book.place(order(0, Side::Sell, 4000, 4 + 1), 3, 1); // partly fills order 1
    std::vector<LevelChange> changes;
    const auto gone = book.cancel(1, changes);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->remaining(), 5 * kShare);
    ASSERT_EQ(changes.size(), 1u);
    // The level held 5 + 7 shares; the change reports the 7 that remain, not the 5 taken away.
    EXPECT_EQ(changes[0].size, 7 * kShare);
    // Cleared so that the last check covers the two failed calls alone.
    changes.clear();
    EXPECT_FALSE(book.cancel(1, changes));
    EXPECT_FALSE(book.cancel(99, changes));
    EXPECT_TRUE(changes.empty());
}

TEST(OrderBook, CoarserTickDropsOrdersOffIt)
{
    OrderBook book(10);
    book.place(order(0, Side::Buy, 4010, 10), 1, 0);
    book.place(order(0, Side::Buy, 4000, 10), 2, 0);
    std::vector<LevelChange> changes;
    // 4010 is not a multiple of 100, so that order is removed and handed back, while 4000 still
    // fits.
    const auto removed = book.setTick(100, changes);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].id, 1u);
    EXPECT_EQ(book.bestBid(), 4000);
    EXPECT_EQ(book.tick(), 100);
}

TEST(Units, DecimalTextIsExact)
{
    EXPECT_EQ(parsePips("0.55"), 5500);
    EXPECT_EQ(parsePips(".5"), 5000);
    // Digits past the fourth decimal are accepted only when they are zeros. 0.12345 would need
    // half a pip and is refused instead of rounded.
    EXPECT_EQ(parsePips("0.12340"), 1234);
    EXPECT_FALSE(parsePips("0.12345"));
    EXPECT_FALSE(parsePips("-0.5"));
    EXPECT_FALSE(parsePips("1e-2"));
    EXPECT_FALSE(parsePips(""));
    // Twenty nines do not fit in 64 bits even before scaling to micros, so the parser must refuse
    // them rather than wrap around.
    EXPECT_FALSE(parseMicros("99999999999999999999"));
    EXPECT_EQ(pipsText(5500), "0.55");
    EXPECT_EQ(pipsText(10), "0.001");
    EXPECT_EQ(microsText(12'500'000), "12.5");
    EXPECT_EQ(microsText(0), "0");
}
