/*
 * Drives the user channel over a fake socket connector and virtual time, so connecting, pinging,
 * backing off and delivering run without a network or real waiting. Once wanted, the channel asks
 * for a target, opens a socket to it and sends the hello text when that socket opens; incoming
 * text is turned into order and trade events. The harness records what comes out through the
 * effects, while a test acts on the newest socket and moves the clock.
 */
#include "exchange/UserChannel.h"
#include "runtime/VirtualTime.h"
#include "support/FakeWs.h"

#include <gtest/gtest.h>

using namespace velkor;
using velkor::testing::FakeWsConnector;

namespace {

// The channel works on this object's clock and connector, so both are declared before it and
// outlive it. The effects capture this, so the object has to stay where it was built.
struct Channel {
    Channel()
    {
        UserChannel::Effects fx;
        fx.target = [this](UserChannel::TargetDone done) {
            ++targets;
            // The answer is given inside the call, so a failed target has already led to a
            // scheduled retry when setWanted or advance returns.
            if (ticketFails) {
                done(std::nullopt);
                return;
            }
            std::string hello = R"({"type":"user","auth":{"apiKey":"k","secret":"s","passphrase":"p"}})";
            done(UserChannel::Target{"ws://127.0.0.1:1/ws/user", SecretBuffer::takeText(hello)});
        };
        // The field is read at each call, which lets a test change the jitter after the channel is
        // built.
        fx.jitter = [this] { return jitter; };
        fx.event = [this](const UserEvent& e) { events.push_back(e); };
        fx.status = [this](UserChannel::Status s) { statuses.push_back(std::string(UserChannel::statusName(s))); };
        fx.opened = [this] { ++opened; };
        channel = std::make_unique<UserChannel>(ws, vt, std::move(fx));
    }
    VirtualTime vt;
    FakeWsConnector ws;
    std::unique_ptr<UserChannel> channel;
    std::vector<UserEvent> events;
    std::vector<std::string> statuses;
    int targets = 0, opened = 0, jitter = 0;
    bool ticketFails = false;
};

} // namespace

TEST(UserChannel, SubscribesPingsAndReconnectsWithBackOff)
{
    Channel c;
    c.channel->setWanted(true);
    ASSERT_EQ(c.ws.sockets().size(), 1u);
    c.ws.last().open();
    EXPECT_EQ(c.channel->status(), UserChannel::Status::Live);
    ASSERT_EQ(c.ws.last().sent.size(), 1u);
    EXPECT_NE(c.ws.last().sent[0].find(R"("type":"user")"), std::string::npos);
    c.vt.advance(UserChannel::kPingMs);
    EXPECT_EQ(c.ws.last().sent.back(), "PING");
    EXPECT_EQ(c.opened, 1);

    // Drops in a row wait 1, 2, 4, 8, 15, 15 s plus the jitter; an open resets the count.
    c.jitter = 300;
    // With a jitter of 300 the first wait is 1000 + 300 = 1300 ms and the fourth 8000 + 300 =
    // 8300; from the fifth on the base stays at 15000.
    const Millis waits[] = {1300, 2300, 4300, 8300, 15300, 15300};
    for (const Millis wait : waits) {
        SCOPED_TRACE(wait);
        // The sockets made in this loop are dropped without having been opened, so the attempt
        // count keeps growing. Dropped sockets stay in the connector's list, so its size counts
        // connections made.
        const std::size_t before = c.ws.sockets().size();
        c.ws.last().drop();
        EXPECT_EQ(c.channel->status(), UserChannel::Status::Connecting);
        // Stopping one millisecond short and then adding it pins the exact moment of the
        // reconnect.
        c.vt.advance(wait - 1);
        EXPECT_EQ(c.ws.sockets().size(), before);
        c.vt.advance(1);
        EXPECT_EQ(c.ws.sockets().size(), before + 1);
    }
    c.ws.last().open();
    EXPECT_EQ(c.channel->attempt(), 0);
    EXPECT_EQ(c.opened, 2);
    c.ws.last().drop();
    c.vt.advance(1300);
    // One socket from the start, six from the loop and one after this last drop make eight.
    EXPECT_EQ(c.ws.sockets().size(), 8u);

    // Not wanted any more: closed, offline, nothing scheduled.
    c.ws.last().open();
    c.channel->setWanted(false);
    EXPECT_TRUE(c.ws.last().closedByClient);
    EXPECT_EQ(c.channel->status(), UserChannel::Status::Offline);
    // A minute is well past the longest wait of 15.3 s, so a retry left behind would show up as a
    // ninth socket.
    c.vt.advance(60'000);
    EXPECT_EQ(c.ws.sockets().size(), 8u);
    EXPECT_EQ(c.statuses.back(), "offline");
}

TEST(UserChannel, AFailedTicketCountsAsAFailedConnection)
{
    Channel c;
    c.ticketFails = true;
    c.channel->setWanted(true);
    EXPECT_EQ(c.ws.sockets().size(), 0u);
    EXPECT_EQ(c.channel->status(), UserChannel::Status::Connecting);
    c.vt.advance(1000);
    EXPECT_EQ(c.targets, 2);
    c.ticketFails = false;
    // The second failure doubles the wait from 1000 to 2000 ms, the jitter being 0. The third
    // request gets a target and opens the first socket.
    c.vt.advance(2000);
    EXPECT_EQ(c.targets, 3);
    ASSERT_EQ(c.ws.sockets().size(), 1u);
}

TEST(UserChannel, MessagesBecomeEventsOfTheirTokens)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> kinds; // "order"/"trade" per event, in order
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"the ping answer", "PONG", {}, {}},
        {"not JSON", "{oops", {}, {}},
        {"an exchange order event", R"({"event_type":"order","id":"o","asset_id":"111"})", {"order"}, {"111"}},
        {"a list", R"([{"event_type":"trade","id":"t","asset_id":"111"},{"event_type":"order","id":"o","token_id":"222"}])",
         {"trade", "order"}, {"111", "222"}},
        {"type with payload", R"({"type":"trade","payload":{"id":"t","asset_id":"333"}})", {"trade"}, {"333"}},
        {"the server's own form", R"({"type":"user_order","payload":{"id":"o","asset_id":"111"}})", {"order"}, {"111"}},
        {"type without an object payload", R"({"type":"order","payload":"x"})", {}, {}},
        {"another event type", R"({"event_type":"book","asset_id":"111"})", {}, {}},
        {"a list of junk", R"([1,"a",null,{}])", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = readUserMessage(c.text);
        // Stops here on a mismatch, since the loop below indexes the expected lists by event.
        ASSERT_EQ(events.size(), c.kinds.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind == UserEvent::Kind::Order ? "order" : "trade", c.kinds[i]);
            EXPECT_EQ(events[i].token, c.tokens[i]);
        }
    }

    // A trade concerns every market whose token it names, the makers' included.
    const auto trade = readUserMessage(
        R"({"event_type":"trade","id":"t","asset_id":"111","market":"0xm","maker_orders":[{"order_id":"a","asset_id":"444"}]})");
    ASSERT_EQ(trade.size(), 1u);
    // 444 appears only in the maker order; the trade's own token is 111.
    EXPECT_TRUE(trade[0].concerns("444", "555", "0xother"));
    // Neither token matches here, so the market id alone decides.
    EXPECT_TRUE(trade[0].concerns("999", "", "0xm"));
    EXPECT_FALSE(trade[0].concerns("999", "888", "0xother"));
    EXPECT_FALSE(trade[0].concerns("999", "", ""));

    Channel c;
    c.channel->setWanted(true);
    c.ws.last().open();
    // The junk element is skipped without costing the order beside it its delivery.
    c.ws.last().receive(R"([{"event_type":"order","id":"o","asset_id":"111"},"x"])");
    EXPECT_EQ(c.events.size(), 1u);
    // A replaced socket's late message is not delivered.
    auto old = c.ws.sockets().back();
    // No time passes after the drop, so the retry has not run yet: the drop itself is enough to
    // silence the old socket.
    old->drop();
    old->receive(R"({"event_type":"order","id":"late","asset_id":"111"})");
    EXPECT_EQ(c.events.size(), 1u);
}
