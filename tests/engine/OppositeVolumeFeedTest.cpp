/*
 * Checks that trades of the opposite token reach the listener as main-token prices, 1 − price, and
 * that a lost link is opened again after growing waits. ScriptedFeed hands out links that the
 * tests open, feed and close by calling the stored handlers, and the virtual clock drives the
 * reconnections. Messages pass through the real translateMarketMessage, so translation and
 * filtering are tested together. The last test swaps in the real RelayBookFeed over a fake socket
 * to cover its own message format.
 */
#include "diag/DiagLog.h"
#include "market/OppositeVolumeFeed.h"
#include "market/RelayBookFeed.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakeWs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace velkor;
using namespace velkor::market;
namespace bj = boost::json;

namespace {

// Links the test opens, feeds and drops by hand.
struct ScriptedFeed final : BookFeed {
    // Shared between the link and the test, so alive and pings can still be read after the feed
    // has destroyed the link.
    struct LinkState {
        std::string token;
        BookLinkHandlers h;
        bool alive = true;
        int pings = 0;
    };
    struct Link final : BookLink {
        std::shared_ptr<LinkState> s;
        // Records the release: a test sees from alive that the feed let go of the link.
        ~Link() override { s->alive = false; }
        void ping() override { ++s->pings; }
        void cure() override {}
    };
    bool failOpen = false;
    std::vector<std::shared_ptr<LinkState>> links;

    bool direct() const override { return true; }
    std::unique_ptr<BookLink> open(const std::string& token, BookLinkHandlers handlers) override
    {
        // Throws before anything is recorded, so a failed attempt adds nothing to links.
        if (failOpen)
            throw std::runtime_error("sem rede");
        auto link = std::make_unique<Link>();
        link->s = std::make_shared<LinkState>(LinkState{token, std::move(handlers)});
        links.push_back(link->s);
        return link;
    }
    // The volume feed works from trades alone, so a request for a book snapshot fails the test.
    void fetchSnapshot(const std::string&, bool, std::function<void(SnapshotAnswer)>) override { ADD_FAILURE(); }
};

struct OppositeVolumeFeedTest : ::testing::Test {
    VirtualTime vt;
    DiagLog diag{vt};
    ScriptedFeed feed;
    std::vector<std::pair<double, double>> heard;
    std::unique_ptr<OppositeVolumeFeed> start(const std::string& token = "1234567890")
    {
        return std::make_unique<OppositeVolumeFeed>(OppositeVolumeFeed::Deps{vt, diag, feed}, token,
                                                    [this](double p, double s) { heard.emplace_back(p, s); });
    }
    // Translates the text for the newest link's token and hands the batch to that link's handler,
    // as a live link would. At least one link must have been opened.
    void frame(const std::string& text)
    {
        MarketBatch batch;
        translateMarketMessage(bj::parse(text), feed.links.back()->token, batch);
        feed.links.back()->h.onBatch(batch);
    }
    // An event without data gives an empty string, so it still counts in the comparison.
    std::vector<std::string> logged(std::string_view tag) const
    {
        std::vector<std::string> out;
        for (const auto& e : diag.events())
            if (e.tag == tag)
                out.push_back(e.data ? json::write(*e.data) : "");
        return out;
    }
};

TEST_F(OppositeVolumeFeedTest, TradesOfTheOppositeTokenArriveMirroredAndTheFirstIsLogged)
{
    auto oposto = start();
    ASSERT_EQ(feed.links.size(), 1u);
    EXPECT_EQ(feed.links[0]->token, "1234567890");
    feed.links[0]->h.onOpen();
    // The log keeps the last six characters of the token: 1234567890 becomes 567890.
    EXPECT_EQ(logged("vol.oposto.aberto"), std::vector<std::string>{R"({"token":"567890","transporte":"direto"})"});
    // Two of the seven entries count: 0.27 gives 0.73, and 0.333333333 gives 0.666667, rounded to
    // six places. The others lack a size, have a price of exactly 1 or 0, name another token, or
    // are a price change and not a trade.
    frame(R"([{"event_type":"last_trade_price","asset_id":"1234567890","price":"0.27","size":"4"},)"
          R"({"event_type":"last_trade_price","asset_id":"1234567890","price":"0.5"},)"
          R"({"event_type":"last_trade_price","asset_id":"1234567890","price":"1","size":"2"},)"
          R"({"event_type":"last_trade_price","asset_id":"1234567890","price":"0","size":"2"},)"
          R"({"event_type":"last_trade_price","asset_id":"999","price":"0.3","size":"2"},)"
          R"({"event_type":"price_change","asset_id":"1234567890","price_changes":[{"side":"BUY","price":"0.2","size":"9"}]},)"
          R"({"event_type":"last_trade_price","asset_id":"1234567890","price":"0.333333333","size":"1.5"}])");
    EXPECT_EQ(heard, (std::vector<std::pair<double, double>>{{0.73, 4}, {0.666667, 1.5}}));
    EXPECT_EQ(logged("vol.oposto"), std::vector<std::string>{R"({"preco":0.73,"size":4})"}) << "the first only";
    EXPECT_EQ(feed.links[0]->pings, 0) << "the carrier keeps itself alive";
}

TEST_F(OppositeVolumeFeedTest, ReconnectsAfter1s2s5sThen10sAndAnOpenStartsOver)
{
    auto oposto = start();
    // The last wait repeats, which shows that the delay stops growing at 10 s.
    const std::vector<Millis> esperas{1000, 2000, 5000, 10000, 10000};
    for (std::size_t i = 0; i < esperas.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t n = feed.links.size();
        // No onOpen comes between these closes, so each one moves on to the next wait.
        feed.links.back()->h.onClosed(1006, "", false);
        vt.advance(esperas[i] - 1);
        EXPECT_EQ(feed.links.size(), n);
        vt.advance(1);
        ASSERT_EQ(feed.links.size(), n + 1);
        EXPECT_FALSE(feed.links[n - 1]->alive) << "the old link is released";
    }
    feed.links.back()->h.onOpen();
    EXPECT_TRUE(oposto->aberto());
    // After an open the waits start over, so 1 s is enough here although the previous one was 10
    // s.
    feed.links.back()->h.onClosed(1000, "", true);
    vt.advance(1000);
    EXPECT_EQ(feed.links.size(), esperas.size() + 2);

    // A link that cannot be built counts as one that closed.
    feed.failOpen = true;
    feed.links.back()->h.onClosed(1006, "", false);
    // This link never opened, so its close is the second in a row and waits 2 s, not 1. The
    // attempt falls inside the second advance and fails. The 5 s wait that follows ends inside the
    // third advance, when opening works again, so one link is added in total.
    vt.advance(1000);
    vt.advance(2000);
    feed.failOpen = false;
    vt.advance(5000);
    EXPECT_EQ(feed.links.size(), esperas.size() + 3);
}

TEST_F(OppositeVolumeFeedTest, FecharStopsEverything)
{
    auto oposto = start();
    auto& link = *feed.links[0];
    link.h.onOpen();
    oposto->fechar();
    EXPECT_FALSE(link.alive);
    // Closing leaves no timer on the clock.
    EXPECT_EQ(vt.pending(), 0u);
    oposto.reset();

    oposto = start();
    feed.links.back()->h.onClosed(1006, "", false);
    // Called while a reconnection is waiting. The 60 s that follow are far longer than the longest
    // wait of 10 s, and the two links counted are one per start.
    oposto->fechar();
    vt.advance(60'000);
    EXPECT_EQ(feed.links.size(), 2u) << "no reconnection after fechar";
    EXPECT_TRUE(heard.empty());
}

TEST_F(OppositeVolumeFeedTest, RelayReadsTheTradesOfOrderbookEventsWithoutPing)
{
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    RelayBookFeed relay(ws, VelkorEndpoint(http, vt, "https://velkor.test/api"));
    OppositeVolumeFeed oposto({vt, diag, relay}, "222", [this](double p, double s) { heard.emplace_back(p, s); });
    ASSERT_EQ(ws.sockets().size(), 1u);
    // The socket address is derived from the endpoint's: https becomes wss, and /api gives way to
    // the order book path.
    EXPECT_EQ(ws.last().url, "wss://velkor.test/ws/orderbook?token_id=222");
    ws.last().open();
    // Relay events carry no asset_id and name their kind in "type". Three kinds count as trades
    // here, giving 1 − 0.27, 1 − 0.4 and 1 − 0.1, while the book update and the error add nothing.
    ws.last().receive(R"({"events":[{"type":"last_trade_price","price":"0.27","size":"2"},)"
                      R"({"type":"trade","price":"0.4","size":"1"},{"type":"price_update","price":"0.1","size":"3"},)"
                      R"({"type":"orderbook_update","bids":[{"price":"0.5","size":"1"}]},{"type":"error","message":"x"}]})");
    // Text that is not JSON must neither throw nor add a trade.
    ws.last().receive("not json");
    vt.advance(30'000);
    EXPECT_EQ(heard, (std::vector<std::pair<double, double>>{{0.73, 2}, {0.6, 1}, {0.9, 3}}));
    EXPECT_TRUE(ws.last().sent.empty());
    // A token shorter than six characters is logged whole.
    EXPECT_EQ(logged("vol.oposto.aberto"), std::vector<std::string>{R"({"token":"222","transporte":"vps"})"});
}

} // namespace
