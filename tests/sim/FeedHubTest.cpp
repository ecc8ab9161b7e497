/*
 * Drives the simulator's feed through a SimFixture and checks the frames it sends to its sockets.
 * The tests open numbered sockets, hand them client text through received, change a book through
 * the exchange, call flush, and read what f.sink collected under the socket's number. Subscription
 * answers and pongs arrive at once, while book changes wait for flush, so a check on them has to
 * come after it. Tests that care only about later traffic clear the sink once the opening answers
 * are in.
 */
#include "SimFixture.h"

#include <gtest/gtest.h>

using namespace velkor;
using namespace velkor::sim;
using velkor::sim::testing::SimFixture;

namespace {

// Builds a client message; tail is the raw JSON that follows the id list, so a caller can put an
// operation in place of the type. Tokens 7 and 8 give {"assets_ids":["7","8"],"type":"market"}.
// Ids are pasted in without escaping, so they must not contain quotes or backslashes.
std::string subscribe(const std::vector<std::string>& tokens, const char* tail = R"("type":"market")")
{
    std::string ids;
    for (const auto& t : tokens)
        ids += (ids.empty() ? "\"" : ",\"") + t + "\"";
    return "{\"assets_ids\":[" + ids + "]," + tail + "}";
}

// Evens out the two frame shapes: an array yields its elements and a lone object becomes a list of
// one. Text that does not parse yields an empty list, so check the size before indexing.
std::vector<json::bj::value> eventsOf(const std::string& frame)
{
    auto v = json::parse(frame);
    if (!v)
        return {};
    if (v->is_array())
        return {v->as_array().begin(), v->as_array().end()};
    return {*v};
}

} // namespace

TEST(FeedHub, SubscribeAnswersWithBooksAsOneArrayAndIgnoresUnknownTokens)
{
    SimFixture f;
    const MarketInfo& m = f.exchange().market(f.plainMarket("politics"));
    f.sim->feed().opened(1, Channel::Market);
    // The unknown id stands between two real ones, so a hub that stopped reading at it would lose
    // the second book.
    f.sim->feed().received(1, subscribe({m.tokenIds[0], "123", m.tokenIds[1]}));
    // One request gets one frame; the books are array elements inside it, in the order of the ids
    // asked for.
    ASSERT_EQ(f.sink.frames[1].size(), 1u);
    const auto events = eventsOf(f.sink.frames[1][0]);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(json::stringOf(events[0], "event_type"), "book");
    EXPECT_EQ(json::stringOf(events[0], "asset_id"), m.tokenIds[0]);
    EXPECT_EQ(json::stringOf(events[1], "asset_id"), m.tokenIds[1]);
    EXPECT_EQ(json::stringOf(events[0], "tick_size"), "0.01");
    EXPECT_EQ(f.sim->feed().subscriptionCount(1), 2u);
}

TEST(FeedHub, AnswersPingAndRefusesUnknownMessages)
{
    SimFixture f;
    f.sim->feed().opened(1, Channel::Market);
    // In order: the ping, text that is not JSON, an id list that is a string, and an empty list
    // without a type. The expected replies line up one to one, so a silent drop or a double answer
    // would fail.
    for (const char* text : {"PING", "not json", R"({"assets_ids":"x","type":"market"})", R"({"assets_ids":[]})"})
        f.sim->feed().received(1, text);
    EXPECT_EQ(f.sink.frames[1], (std::vector<std::string>{"PONG", "INVALID OPERATION", "INVALID OPERATION", "INVALID OPERATION"}));
}

TEST(FeedHub, ChangesOfOneOperationGoOutAsOneFrameWithBothTokens)
{
    SimFixture f;
    const std::size_t mi = f.plainMarket("politics");
    const MarketInfo& m = f.exchange().market(mi);
    f.sim->feed().opened(1, Channel::Market);
    f.sim->feed().opened(2, Channel::Market);
    f.sim->feed().received(1, subscribe({m.tokenIds[0], m.tokenIds[1]}));
    f.sim->feed().received(2, subscribe({m.tokenIds[1]}));
    // Drops the books sent on subscribing, so that index 0 below is the first frame caused by the
    // orders.
    f.sink.frames.clear();

    const Pips p = m.fair;
    // Both sells rest at the same price, so the level grows from 20 to 25 shares. The second event
    // must carry the new total of 25, not the 5 that were added.
    ASSERT_TRUE(f.exchange().place(TokenRef{mi, 0}, Side::Sell, p, 20 * kMicrosPerUnit, 0).ok());
    ASSERT_TRUE(f.exchange().place(TokenRef{mi, 0}, Side::Sell, p, 5 * kMicrosPerUnit, 0).ok());
    EXPECT_TRUE(f.sink.frames.empty()); // nothing before the flush
    f.sim->feed().flush();

    ASSERT_EQ(f.sink.frames[1].size(), 1u);
    const auto batch = eventsOf(f.sink.frames[1][0]);
    ASSERT_EQ(batch.size(), 2u); // two operations, two events, one array frame
    const auto& changes = json::member(batch[1], "price_changes")->as_array();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(json::stringOf(changes[0], "asset_id"), m.tokenIds[0]);
    EXPECT_EQ(json::stringOf(changes[0], "price"), pipsText(p));
    EXPECT_EQ(json::stringOf(changes[0], "side"), "SELL");
    EXPECT_EQ(json::stringOf(changes[0], "size"), "25");
    EXPECT_EQ(json::stringOf(changes[0], "best_ask"), pipsText(p));
    EXPECT_EQ(json::stringOf(changes[1], "asset_id"), m.tokenIds[1]);
    // The same order seen from token 1. A sell of token 0 at p is a bid for token 1 at the
    // mirrored price, so the side flips and best_bid takes the place of best_ask; 6000 pips would
    // show as 4000.
    EXPECT_EQ(json::stringOf(changes[1], "price"), pipsText(OrderBook::mirror(p)));
    EXPECT_EQ(json::stringOf(changes[1], "side"), "BUY");
    EXPECT_EQ(json::stringOf(changes[1], "best_bid"), pipsText(OrderBook::mirror(p)));

    // The socket that holds only the opposite token hears only its side of the change.
    const auto other = eventsOf(f.sink.frames[2].at(0));
    const auto& only = json::member(other[0], "price_changes")->as_array();
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(json::stringOf(only[0], "asset_id"), m.tokenIds[1]);
}

TEST(FeedHub, FrozenSocketAnswersPingsAndGetsNothingElse)
{
    SimFixture f;
    const std::size_t mi = f.plainMarket("crypto");
    const MarketInfo& m = f.exchange().market(mi);
    f.sim->feed().opened(1, Channel::Market);
    f.sim->feed().received(1, subscribe({m.tokenIds[0]}));
    // A relay socket names its token when it opens and needs no subscribe message.
    f.sim->feed().opened(2, Channel::Relay, m.tokenIds[0]);
    // freeze returns how many sockets it froze; one is open on each channel.
    EXPECT_EQ(f.sim->feed().freeze(Channel::Market, 0), 1u);
    EXPECT_EQ(f.sim->feed().freeze(Channel::Relay, 0), 1u);
    f.sink.frames.clear();
    // Touches the token both sockets follow, so without the freeze each would get a frame at the
    // flush.
    f.exchange().place(TokenRef{mi, 0}, Side::Buy, m.fair, 10 * kMicrosPerUnit, 0);
    f.sim->feed().flush();
    f.sim->feed().received(1, "PING");
    f.sim->feed().received(2, R"({"action":"ping"})");
    // The comparison covers the whole list, so it also proves that the order sent nothing. The
    // ping has two forms: bare text on the market channel, a JSON object on the relay.
    EXPECT_EQ(f.sink.frames[1], std::vector<std::string>{"PONG"});
    EXPECT_EQ(f.sink.frames[2], std::vector<std::string>{R"({"type":"pong"})"});
    f.sim->feed().unfreezeAll();
    f.exchange().place(TokenRef{mi, 0}, Side::Buy, m.fair, 10 * kMicrosPerUnit, 0);
    f.sim->feed().flush();
    // The earlier PONG plus one frame for the order placed after the thaw. The change made while
    // frozen does not turn up as a further frame.
    EXPECT_EQ(f.sink.frames[1].size(), 2u);
}

TEST(FeedHub, UnsubscribeStopsTheToken)
{
    SimFixture f;
    const std::size_t mi = f.plainMarket("science");
    const MarketInfo& m = f.exchange().market(mi);
    f.sim->feed().opened(1, Channel::Market);
    f.sim->feed().received(1, subscribe({m.tokenIds[0]}));
    // The operation replaces the default tail, so this message carries no type.
    f.sim->feed().received(1, subscribe({m.tokenIds[0]}, R"("operation":"unsubscribe")"));
    f.sink.frames.clear();
    f.exchange().place(TokenRef{mi, 0}, Side::Buy, m.fair, 10 * kMicrosPerUnit, 0);
    f.sim->feed().flush();
    EXPECT_TRUE(f.sink.frames[1].empty());
    EXPECT_EQ(f.sim->feed().subscriptionCount(1), 0u);
}

TEST(FeedHub, RelaySpeaksTheInternalFormAndRefusesUnknownTokens)
{
    SimFixture f;
    const std::size_t mi = f.plainMarket("business");
    const MarketInfo& m = f.exchange().market(mi);
    f.sim->feed().opened(1, Channel::Relay, m.tokenIds[1]);
    // The snapshot is sent on opening, before the client has said anything.
    const auto first = json::parse(f.sink.frames[1].at(0));
    const auto& snap = json::member(*first, "events")->as_array().at(0);
    EXPECT_EQ(json::stringOf(snap, "type"), "orderbook_update");
    EXPECT_EQ(json::boolOf(snap, "snapshot"), true);

    f.exchange().place(TokenRef{mi, 0}, Side::Sell, m.fair, 10 * kMicrosPerUnit, 0); // a bid of token 1
    // Sells token 1 at the price of the bid that the order above left there, so the two meet. The
    // 4 and 6 units add up to the resting 10, which is the trade size expected below.
    f.exchange().place(TokenRef{mi, 1}, Side::Sell, OrderBook::mirror(m.fair), 4 * kMicrosPerUnit + 6 * kMicrosPerUnit, 0);
    f.sim->feed().flush();
    const auto frame = json::parse(f.sink.frames[1].at(1));
    const auto& events = json::member(*frame, "events")->as_array();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(json::stringOf(events[0], "type"), "orderbook_update");
    // A missing snapshot member marks an incremental update; the frame sent on opening has it set
    // to true.
    EXPECT_FALSE(json::member(events[0], "snapshot"));
    EXPECT_EQ(json::stringOf(json::member(events[0], "bids")->as_array().at(0), "price"), pipsText(OrderBook::mirror(m.fair)));
    // The trade is searched for by type, so its place among the events is not fixed by this test.
    const auto trade = std::find_if(events.begin(), events.end(), [](const auto& e) { return json::stringOf(e, "type") == "trade"; });
    ASSERT_NE(trade, events.end());
    EXPECT_EQ(json::stringOf(*trade, "size"), "10");

    f.sim->feed().opened(2, Channel::Relay, "999");
    // 1008 is the WebSocket close code for a policy violation.
    EXPECT_EQ(f.sink.closed[2], 1008);
}

TEST(FeedHub, TickChangeIsFollowedByAFreshBook)
{
    SimFixture f;
    const std::size_t mi = f.plainMarket("pop-culture");
    const MarketInfo& m = f.exchange().market(mi);
    f.sim->feed().opened(1, Channel::Market);
    f.sim->feed().received(1, subscribe({m.tokenIds[0]}));
    f.sink.frames.clear();
    // An empty result means the tick was accepted. Ticks are in pips, so 10 is 0.001 and the
    // former 100 is 0.01.
    ASSERT_FALSE(f.exchange().setTick(mi, 10));
    f.sim->feed().flush();
    const auto events = eventsOf(f.sink.frames[1].at(0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(json::stringOf(events[0], "event_type"), "tick_size_change");
    EXPECT_EQ(json::stringOf(events[0], "old_tick_size"), "0.01");
    EXPECT_EQ(json::stringOf(events[0], "new_tick_size"), "0.001");
    EXPECT_EQ(json::stringOf(events[1], "event_type"), "book");
    EXPECT_EQ(json::stringOf(events[1], "tick_size"), "0.001");
    EXPECT_TRUE(f.exchange().setTick(mi, 20)); // 0.002 is not a tick of the exchange
}
