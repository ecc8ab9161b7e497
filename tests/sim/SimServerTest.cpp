/*
 * Runs a simulator server on a loopback port and checks that its REST routes, market channel,
 * relay sockets and admin routes tell one consistent story. A test places orders or arms faults
 * through the admin routes, then reads the effect back over HTTP and from the frames its sockets
 * have collected. HTTP helpers return a finished answer, while frames arrive on their own time, so
 * a test waits for the frame it needs before asserting on it. Where only later events matter, the
 * frame count is noted before the action and reading starts there. The test framework builds a new
 * fixture, and so a new server, for each test, which keeps books and armed faults apart.
 */
#include "LoopbackClient.h"

#include "SimServer.h"

#include "config/Endpoints.h"

#include <gtest/gtest.h>

using namespace velkor;
using namespace velkor::sim;
using namespace velkor::sim::testing;

namespace {

// The simulator on a loopback port in deterministic mode, with a plain HTTP client and one market to trade.
class SimServerTest : public ::testing::Test {
protected:
    // The server must be started before its origin is read, and the market is looked up only once
    // the exchange exists. A failed ASSERT in here makes the framework skip the test body, so no
    // test runs against a server that did not start.
    void SetUp() override
    {
        SimConfig config;
        config.seed = 21;
        config.traders = false;
        server = std::make_unique<SimServer>(config);
        ASSERT_NE(server->start(), 0);
        origin = server->origin();
        Exchange& ex = server->simulator().exchange();
        // The first event outside neg-risk whose leading tag is science supplies the market, and
        // its first market is taken. With a fixed seed that is a repeatable choice. If no event
        // matched, market would keep its initial 0. Indexing tags[0] needs each event visited to
        // carry at least one tag.
        for (const EventInfo& e : ex.world().events()) {
            if (!e.negRisk && e.tags[0].first == "science") {
                market = e.markets[0];
                break;
            }
        }
        // The two tokens are the two sides of one market: an ask on one at 0.40 is shown as a bid
        // on the other at 0.60. The tests lean on this by checking each level under both tokens.
        token = QString::fromStdString(ex.market(market).tokenIds[0]);
        opposite = QString::fromStdString(ex.market(market).tokenIds[1]);
        fair = ex.market(market).fair;
    }

    HttpAnswer admin(const QString& path, const std::string& body) { return http.send("POST", origin + "/admin" + path, body); }
    HttpAnswer order(const QString& tok, const char* side, Pips price, int shares)
    {
        // The price travels as quoted text and the size as a bare number, so 20 shares at 0.40 end
        // in "price":"0.40","size":20 if pipsText writes two decimals.
        return admin("/order", "{\"token_id\":\"" + tok.toStdString() + "\",\"side\":\"" + side + "\",\"price\":\""
                                   + pipsText(price) + "\",\"size\":" + std::to_string(shares) + "}");
    }
    // Size at a price of one side of the REST book ("" when the level is absent).
    std::string restLevel(const QString& tok, const char* side, Pips price)
    {
        // Levels are matched by their price text, not by number, so this works only while the
        // server formats prices as pipsText does. The answer must be JSON holding the named side,
        // since both are dereferenced unchecked.
        const auto book = http.get(origin + "/clob/book?token_id=" + tok).json();
        for (const auto& l : json::member(*book, side)->as_array())
            if (json::stringOf(l, "price") == pipsText(price))
                return *json::stringOf(l, "size");
        return "";
    }
    std::unique_ptr<PlainWs> marketSocket(const std::vector<QString>& tokens)
    {
        auto ws = std::make_unique<PlainWs>(origin.replace(0, 4, "ws") + "/ws/market");
        origin = server->origin();
        EXPECT_TRUE(ws->waitOpen());
        std::string ids;
        for (const auto& t : tokens)
            ids += (ids.empty() ? "\"" : ",\"") + t.toStdString() + "\"";
        ws->send("{\"assets_ids\":[" + ids + "],\"type\":\"market\"}");
        // Returning only after a first frame means the server has taken the subscription, so an
        // order placed next is sure to fall within it. It does not promise one frame for each
        // token.
        EXPECT_TRUE(waitFor([&] { return !ws->frames.empty(); }));
        return ws;
    }
    std::unique_ptr<PlainWs> relaySocket(const QString& tok)
    {
        // Works on a copy, so origin keeps its http form. The token is named in the URL, which is
        // why no subscribe message follows the opening.
        QString ws = origin;
        auto s = std::make_unique<PlainWs>(ws.replace(0, 4, "ws") + "/velkor/ws/orderbook?token_id=" + tok);
        EXPECT_TRUE(s->waitOpen());
        EXPECT_TRUE(waitFor([&] { return !s->frames.empty(); }));
        return s;
    }
    // Returns the first match as a pointer into the given vector, or null. A caller that reads
    // fields later must keep that vector in a variable; a temporary will do only for a null test
    // within the same expression. An empty asset matches events of any token.
    static const json::bj::value* find(const std::vector<json::bj::value>& events, const std::string& type,
                                       const QString& asset = {})
    {
        for (const auto& e : events)
            if (json::stringOf(e, "event_type") == type && (asset.isEmpty() || json::stringOf(e, "asset_id") == asset.toStdString()))
                return &e;
        return nullptr;
    }
    static std::optional<std::string> changeOf(const std::vector<json::bj::value>& events, const QString& asset, Pips price)
    {
        // The scan runs to the end, so the latest matching change wins: sizes 20 and then 12 give
        // "12". No value means the level was not mentioned, which differs from a level reported
        // with size "0".
        std::optional<std::string> size;
        for (const auto& e : events) {
            if (json::stringOf(e, "event_type") != "price_change")
                continue;
            for (const auto& c : json::member(e, "price_changes")->as_array())
                if (json::stringOf(c, "asset_id") == asset.toStdString() && json::stringOf(c, "price") == pipsText(price))
                    size = json::stringOf(c, "size");
        }
        return size;
    }

    std::unique_ptr<SimServer> server;
    QString origin;
    PlainHttp http;
    std::size_t market = 0;
    QString token;
    QString opposite;
    Pips fair = 0;
};

} // namespace

TEST_F(SimServerTest, ManifestFillsEveryEndpointSettingWithALoopbackAddress)
{
    const auto manifest = http.get(origin + "/manifest.json").json();
    ASSERT_TRUE(manifest);
    for (const auto& setting : Endpoints::settings()) {
        // An optional setting is skipped only when the manifest leaves it out; once named, its
        // address is checked like the rest. Public keys are skipped either way, as they are not
        // addresses.
        const auto address = json::stringOf(*manifest, setting.id);
        if (setting.kind == Endpoints::Kind::PublicKey || (Endpoints::optionalInManifest(setting) && !address))
            continue; // a key, or a page the app keeps at its real address unless named
        ASSERT_TRUE(address) << setting.id;
        EXPECT_EQ(Endpoints::check(*address, setting.kind), "") << setting.id << " " << *address;
        // The form check and the host check are separate: a well-formed address on another host
        // would pass the first and fail here.
        EXPECT_NE(address->find("://127.0.0.1:"), std::string::npos) << *address;
    }
    EXPECT_TRUE(json::stringOf(*manifest, "admin"));
}

TEST_F(SimServerTest, RestingThenMatchedOrderAgreesAcrossBookChannelAndTrades)
{
    // Both sockets are open before the order is placed, so each can record the full life of the
    // level, from 20 shares to 12.
    auto ws = marketSocket({token, opposite});
    auto relay = relaySocket(token);
    ASSERT_NE(find(ws->events(), "book", token), nullptr);

    const auto placed = order(token, "SELL", fair, 20).json();
    ASSERT_EQ(json::stringOf(*placed, "status"), "live");
    EXPECT_EQ(restLevel(token, "asks", fair), "20");
    // Selling the token at fair is the same offer as buying the opposite at the mirrored price, so
    // one order must appear in both books with the same size.
    EXPECT_EQ(restLevel(opposite, "bids", OrderBook::mirror(fair)), "20");
    ASSERT_TRUE(waitFor([&] { return changeOf(ws->events(), token, fair) == "20"; }));
    // There is no second wait here: the opposite token's change is expected to have arrived by the
    // time the first token's has.
    EXPECT_EQ(changeOf(ws->events(), opposite, OrderBook::mirror(fair)), "20");

    // Marks where the frames of the first order end. Without it the searches below could be met by
    // events that came before the trade.
    const std::size_t seen = ws->frames.size();
    const auto taken = order(token, "BUY", fair + 200, 8).json(); // a better limit still fills at the resting price
    EXPECT_EQ(json::stringOf(*taken, "status"), "matched");
    EXPECT_EQ(json::stringOf(*taken, "takingAmount"), "8");
    // The cash is reckoned at the resting price. With fair at 0.40, eight shares cost 3.20,
    // whereas the limit of 0.42 would give 3.36. Twelve of the 20 shares then stay in the book.
    EXPECT_EQ(json::stringOf(*taken, "makingAmount"), microsText(notional(fair, 8 * kMicrosPerUnit)));
    ASSERT_EQ(json::member(*taken, "tradeIDs")->as_array().size(), 1u);
    EXPECT_EQ(restLevel(token, "asks", fair), "12");
    ASSERT_TRUE(waitFor([&] { return find(ws->events(seen), "last_trade_price", token) != nullptr; }));
    // One copy of the events serves all checks that follow, because the pointer returned by find
    // refers into it.
    const auto later = ws->events(seen);
    EXPECT_EQ(changeOf(later, token, fair), "12");
    const auto* print = find(later, "last_trade_price", token);
    EXPECT_EQ(json::stringOf(*print, "price"), pipsText(fair));
    EXPECT_EQ(json::stringOf(*print, "size"), "8");
    EXPECT_EQ(json::stringOf(*print, "side"), "BUY");

    const auto trades = http.get(origin + "/data-api/v2/trades?limit=5&condition="
                                 + QString::fromStdString(server->simulator().exchange().market(market).conditionId)).json();
    // Row 0 must be the trade just made, so the route has to list the newest first. The reference
    // stays valid because the parsed answer is held in trades.
    const auto& row = json::member(*trades, "data")->as_array().at(0);
    EXPECT_EQ(json::stringOf(row, "asset"), token.toStdString());
    EXPECT_EQ(json::numberOf(row, "price"), pipsValue(fair));
    EXPECT_EQ(json::numberOf(row, "size"), 8);
    EXPECT_EQ(json::stringOf(row, "side"), "BUY");

    // The relay tells the same story in its own form.
    ASSERT_TRUE(waitFor([&] {
        const auto ev = relay->events();
        return std::any_of(ev.begin(), ev.end(), [](const auto& e) { return json::stringOf(e, "type") == "trade"; });
    }));
    const auto relayed = http.get(origin + "/velkor/api/order/book/" + token + "?fresca=1").json();
    EXPECT_EQ(json::stringOf(*relayed, "asset_id"), token.toStdString());
}

TEST_F(SimServerTest, ComplementaryBuyMintsAgainstTheOppositeToken)
{
    // Two buyers, one for each token, can match without a seller when their prices add up to one
    // unit: 0.40 for the token and 0.60 for the opposite pay for one new pair. At those prices the
    // taker's making amount for ten pairs is 6.00.
    auto ws = marketSocket({token, opposite});
    ASSERT_EQ(json::stringOf(*order(token, "BUY", fair, 10).json(), "status"), "live");
    const std::size_t seen = ws->frames.size();
    const auto minted = order(opposite, "BUY", OrderBook::mirror(fair), 10).json();
    EXPECT_EQ(json::stringOf(*minted, "status"), "matched");
    EXPECT_EQ(json::stringOf(*minted, "makingAmount"), microsText(notional(OrderBook::mirror(fair), 10 * kMicrosPerUnit)));
    EXPECT_EQ(restLevel(token, "bids", fair), "");
    // The two prints may come in separate frames, so the wait asks for both before their contents
    // are read.
    ASSERT_TRUE(waitFor([&] {
        const auto ev = ws->events(seen);
        return find(ev, "last_trade_price", token) && find(ev, "last_trade_price", opposite);
    }));
    const auto ev = ws->events(seen);
    EXPECT_EQ(json::stringOf(*find(ev, "last_trade_price", opposite), "price"), pipsText(OrderBook::mirror(fair)));
    EXPECT_EQ(json::stringOf(*find(ev, "last_trade_price", token), "price"), pipsText(fair));
    EXPECT_EQ(json::stringOf(*find(ev, "last_trade_price", token), "side"), "BUY"); // both legs bought
    // Asking for more than taker rows brings in the resting side too. The taker's leg is expected
    // first and the maker's second. There is no market filter, so the check relies on no other
    // trade following this one.
    const auto rows = http.get(origin + "/data-api/v2/trades?limit=2&taker_only=false").json();
    const auto& data = json::member(*rows, "data")->as_array();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(json::stringOf(data[0], "asset"), opposite.toStdString());
    EXPECT_EQ(json::stringOf(data[1], "asset"), token.toStdString());
    EXPECT_EQ(json::stringOf(data[1], "side"), "BUY");
}

TEST_F(SimServerTest, DataApiCursorsEndWithoutNextCursor)
{
    ASSERT_EQ(admin("/act", R"({"count":300})").status, 200);
    // The total is read after the activity has run. With the traders off nothing adds trades while
    // the pages are walked, so the sum of the page sizes can be compared exactly.
    const auto total = json::integerOf(*http.get(origin + "/admin/state").json(), "trades");
    std::int64_t rows = 0;
    QString url = origin + "/data-api/v2/trades?limit=40";
    // The cap of 100 pages lets the loop end even if a cursor keeps coming back. At 40 rows a page
    // that covers 4000 trades, and the normal way out is a page without next_cursor.
    for (int page = 0; page < 100; ++page) {
        const auto answer = http.get(url).json();
        rows += static_cast<std::int64_t>(json::member(*answer, "data")->as_array().size());
        const auto cursor = json::stringOf(*json::member(*answer, "pagination"), "next_cursor");
        if (!cursor)
            break;
        url = origin + "/data-api/v2/trades?limit=40&cursor=" + QString::fromStdString(*cursor);
    }
    EXPECT_EQ(rows, total);
}

TEST_F(SimServerTest, CatalogueAnswers304ForAnUnchangedPart)
{
    const QString url = origin + "/velkor/api/gamma/catalogo?fuso=180&parte=0";
    const auto first = http.get(url);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("x-catalogo-partes"), "3");
    EXPECT_FALSE(first.header("x-catalogo-geracao").empty());
    ASSERT_TRUE(first.json() && first.json()->is_array());
    // The etag from the first answer is sent back unchanged. The request also says no-cache, which
    // asks for revalidation and still permits a 304; that status carries no body, so the client
    // must keep its first copy.
    const auto again = http.get(url, {{"Cache-Control", "no-cache"}, {"If-None-Match", QByteArray::fromStdString(first.header("etag"))}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    const auto proxied = http.get(origin + "/velkor/api/gamma/events?limit=3").json();
    EXPECT_EQ(proxied->as_array().size(), 3u);
}

TEST_F(SimServerTest, DroppedSocketsEndWithoutACloseFrame)
{
    auto ws = marketSocket({token});
    auto relay = relaySocket(token);
    const auto dropped = admin("/faults/drop", R"({"channel":"all"})").json();
    // Exactly two sockets are open, one on each channel, and "all" must count both.
    EXPECT_EQ(json::integerOf(*dropped, "dropped"), 2);
    ASSERT_TRUE(waitFor([&] { return ws->closed && relay->closed; }));
    // An aborted connection ends without the closing handshake, which is how a client tells a lost
    // link from a deliberate close. The refused relay below shows the other case, with its code.
    EXPECT_TRUE(ws->endedWithoutCloseFrame);
    EXPECT_TRUE(relay->endedWithoutCloseFrame);
    // By contrast, a relay for an unknown token is closed with a close frame and its code.
    QString wsOrigin = origin;
    PlainWs refused(wsOrigin.replace(0, 4, "ws") + "/velkor/ws/orderbook?token_id=1");
    // Waits for the close rather than for the opening, since the server may refuse the token right
    // after the handshake.
    ASSERT_TRUE(waitFor([&] { return refused.closed; }));
    EXPECT_EQ(refused.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_FALSE(refused.endedWithoutCloseFrame);
}

TEST_F(SimServerTest, FrozenSocketsStillAnswerPings)
{
    // Opening order matters: the freeze with a count of 1 is expected to take the socket opened
    // first, leaving the second one live.
    auto frozen = marketSocket({token});
    auto live = marketSocket({token});
    auto relay = relaySocket(token);
    EXPECT_EQ(json::integerOf(*admin("/faults/freeze", R"({"channel":"market","count":1})").json(), "frozen"), 1);
    EXPECT_EQ(json::integerOf(*admin("/faults/freeze", R"({"channel":"orderbook"})").json(), "frozen"), 1);
    const std::size_t frozenSeen = frozen->frames.size();
    const std::size_t relaySeen = relay->frames.size();
    order(token, "BUY", fair, 10);
    // Once the live socket has the change, the order has been broadcast. Had the frozen sockets
    // been sent it as well, it would be in line before the replies to the pings sent next, and
    // their counts would rise by two instead of one.
    ASSERT_TRUE(waitFor([&] { return changeOf(live->events(), token, fair).has_value(); }));
    frozen->send("PING");
    relay->send(R"({"action":"ping"})");
    ASSERT_TRUE(waitFor([&] { return frozen->frames.size() > frozenSeen && relay->frames.size() > relaySeen; }));
    EXPECT_EQ(frozen->frames.back(), "PONG");
    EXPECT_EQ(relay->frames.back(), R"({"type":"pong"})");
    EXPECT_EQ(frozen->frames.size(), frozenSeen + 1);
    EXPECT_EQ(relay->frames.size(), relaySeen + 1);
}

TEST_F(SimServerTest, SnapshotFaultsDelayFailAndCross)
{
    const QString book = origin + "/clob/book?token_id=" + token;
    // Delay: a later request overtakes the delayed one. The fault names the token, so the later request (of the
    // other token) cannot take it whichever reaches the simulator first.
    admin("/faults/snapshot", R"({"mode":"delay","ms":3000,"token_id":")" + token.toStdString() + R"("})");
    // Only starts the request, so the test can go on while it is pending. The second request uses
    // its own access manager and so does not share the first one's connections.
    QNetworkReply* delayed = http.start(book);
    QNetworkAccessManager other;
    QNetworkReply* prompt = other.get(QNetworkRequest{QUrl(origin + "/clob/book?token_id=" + opposite)});
    ASSERT_TRUE(waitFor([&] { return prompt->isFinished(); }));
    // The prompt answer has to arrive well within the 3000 ms delay for this to hold. The later
    // wait allows 10000 ms, enough for the delay to run out.
    EXPECT_FALSE(delayed->isFinished());
    const auto late = PlainHttp::wait(delayed, 10000);
    EXPECT_EQ(late.status, 200);
    prompt->deleteLater();

    admin("/faults/snapshot", R"({"mode":"fail","status":503})");
    const auto failed = http.get(book);
    EXPECT_EQ(failed.status, 503);
    EXPECT_TRUE(json::stringOf(*failed.json(), "error"));
    EXPECT_EQ(http.get(book).status, 200); // one request only

    admin("/faults/snapshot", R"({"mode":"cross"})");
    // The plain book comes first because the fault is spent on one snapshot. The relay's book must
    // then be ordinary again, which shows that both routes draw on the same armed fault.
    for (const QString& url : {book, origin + "/velkor/api/order/book/" + token + "?fresca=1"}) {
        const auto crossed = http.get(url).json();
        const auto& bids = json::member(*crossed, "bids")->as_array();
        const auto& asks = json::member(*crossed, "asks")->as_array();
        // Both arrays put their best price last: bids rise and asks fall towards the end. Reading
        // the front would compare the worst levels and could miss a cross.
        const double bestBid = *json::numberOf(bids.back(), "price");
        const double bestAsk = *json::numberOf(asks.back(), "price");
        if (url == book)
            EXPECT_GE(bestBid, bestAsk);
        else
            EXPECT_LT(bestBid, bestAsk); // the fault was used up by the first request
    }
}

TEST_F(SimServerTest, MarketDataFaultsNamingATokenMeetOnlyThatToken)
{
    // Takes market 1 when the tested market is 0 and market 0 otherwise, so the two are different
    // whichever was picked.
    const QString other = QString::fromStdString(server->simulator().exchange().market(market == 0 ? 1 : 0).tokenIds[0]);
    const QString tokenBook = origin + "/clob/book?token_id=" + token;
    const QString otherBook = origin + "/velkor/api/order/book/" + other;
    const std::string named = "\"token_id\":\"" + token.toStdString() + "\"";

    // An unknown token is refused and arms nothing.
    for (const char* path : {"/faults/drop", "/faults/freeze", "/faults/snapshot"}) {
        // One body carries the fields of all three routes, so the unknown token is the reason each
        // of them is expected to give. The 200 after the loop shows that the refused snapshot
        // fault was not armed.
        const auto refused = admin(path, R"({"channel":"market","mode":"fail","token_id":"1"})");
        EXPECT_EQ(refused.status, 400) << path;
        EXPECT_EQ(json::stringOf(*refused.json(), "error"), "unknown token_id") << path;
    }
    EXPECT_EQ(http.get(tokenBook).status, 200);

    admin("/faults/snapshot", R"({"mode":"fail","status":503,)" + named + "}");
    // The other token is asked first on purpose: a fault that ignored its token would be used up
    // here, and the next request would then answer 200 instead of 503.
    EXPECT_EQ(http.get(otherBook).status, 200) << "another token's snapshot passes";
    EXPECT_EQ(http.get(tokenBook).status, 503);
    EXPECT_EQ(http.get(tokenBook).status, 200);

    auto mine = marketSocket({token});
    auto theirs = marketSocket({other});
    auto myRelay = relaySocket(token);
    auto theirRelay = relaySocket(other);
    EXPECT_EQ(json::integerOf(*admin("/faults/freeze", R"({"channel":"orderbook",)" + named + "}").json(), "frozen"), 1);
    const std::size_t relaySeen = myRelay->frames.size();
    order(token, "BUY", fair, 10);
    order(other, "BUY", server->simulator().exchange().market(market == 0 ? 1 : 0).fair, 10);
    // Both orders must have been broadcast before silence on the frozen relay means anything. The
    // first frame of each socket came at opening, so a count above one shows later traffic.
    ASSERT_TRUE(waitFor([&] { return theirRelay->frames.size() > 1 && mine->frames.size() > 1; }));
    EXPECT_EQ(myRelay->frames.size(), relaySeen) << "the frozen relay got nothing";

    // The drop names a channel as well as a token, so the relay on the same token stays connected,
    // and so does the market socket on the other token.
    EXPECT_EQ(json::integerOf(*admin("/faults/drop", R"({"channel":"market",)" + named + "}").json(), "dropped"), 1);
    ASSERT_TRUE(waitFor([&] { return mine->closed; }));
    EXPECT_TRUE(mine->endedWithoutCloseFrame);
    EXPECT_FALSE(theirs->closed);
    EXPECT_FALSE(theirRelay->closed);
    EXPECT_FALSE(myRelay->closed);
}

TEST_F(SimServerTest, HttpFaultsAnswer425And500OrNever)
{
    // With no count given, a fault meets a single matching request: 425 once, then 200.
    admin("/faults/http", R"({"status":425,"path":"/clob/time"})");
    EXPECT_EQ(http.get(origin + "/clob/time").status, 425);
    EXPECT_EQ(http.get(origin + "/clob/time").status, 200);
    // Without a path the fault meets whatever route comes next. The count of two is spent on two
    // unrelated routes, and the third request passes.
    admin("/faults/http", R"({"status":500,"count":2})");
    EXPECT_EQ(http.get(origin + "/gamma-api/events?limit=1").status, 500);
    EXPECT_EQ(http.get(origin + "/web/api/geoblock").status, 500);
    EXPECT_EQ(http.get(origin + "/web/api/geoblock").status, 200);
    admin("/faults/http", R"({"status":"never","path":"/clob/book"})");
    // The server sends nothing, so the client's own limit of 600 ms ends the call. A status of 0
    // means that no answer came.
    const auto silent = http.get(origin + "/clob/book?token_id=" + token, {}, 600);
    EXPECT_EQ(silent.status, 0);
    EXPECT_NE(silent.error, QNetworkReply::NoError);
    // Only certain statuses can be armed; 404 is refused with a 400.
    EXPECT_EQ(admin("/faults/http", R"({"status":404})").status, 400);
}

TEST_F(SimServerTest, ClockSkewMovesEveryServerTime)
{
    const auto before = std::stoll(http.get(origin + "/clob/time").body);
    admin("/faults/clock", R"({"skew_ms":-90000})");
    const auto after = std::stoll(http.get(origin + "/clob/time").body);
    // The skew is given in milliseconds and the time in seconds, so -90000 shows as -90. The
    // tolerance of 5 seconds covers the time between the two requests.
    EXPECT_NEAR(static_cast<double>(after - before), -90.0, 5.0);
    const auto velkorTime = json::integerOf(*http.get(origin + "/velkor/api/auth/time").json(), "time");
    EXPECT_NEAR(static_cast<double>(*velkorTime - after), 0.0, 5.0);
    // Clearing the faults also resets the clock. The last check compares with the first reading,
    // so the whole test has to fit within the tolerance.
    admin("/faults/clear", "{}");
    EXPECT_NEAR(static_cast<double>(std::stoll(http.get(origin + "/clob/time").body) - before), 0.0, 5.0);
}

TEST_F(SimServerTest, RegionStatusAndDataSourceFollowTheAdmin)
{
    admin("/region", R"({"blocked":true,"country":"UA","region":"UA-43"})");
    const auto geo = http.get(origin + "/web/api/geoblock").json();
    EXPECT_EQ(json::boolOf(*geo, "blocked"), true);
    EXPECT_EQ(json::stringOf(*geo, "country"), "UA");
    admin("/status", R"({"status":"HASISSUES","incidents":[{"name":"Matching delays","impact":"MAJOROUTAGE"}]})");
    const auto status = http.get(origin + "/status/summary.json").json();
    EXPECT_EQ(json::stringOf(*json::member(*status, "page"), "status"), "HASISSUES");
    EXPECT_EQ(json::member(*status, "activeIncidents")->as_array().size(), 1u);
    admin("/dados", R"({"dados":"servidor"})");
    EXPECT_EQ(json::stringOf(*http.get(origin + "/velkor/api/servidor/dados").json(), "dados"), "servidor");
}

TEST_F(SimServerTest, MalformedAdminOrderOverHttpChangesNothing)
{
    // The level may or may not exist at this price. Comparing the text before and after works
    // either way, since an absent level reads as "".
    const std::string before = restLevel(token, "asks", fair + 100);
    const auto answer = http.send("POST", origin + "/admin/order", R"({"token_id":)");
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(json::stringOf(*answer.json(), "error"));
    EXPECT_EQ(restLevel(token, "asks", fair + 100), before);
    // Cancelling an unknown order is an answer, not an error: the list of cancelled orders is
    // empty and the id appears as a key under not_canceled.
    const auto cancel = http.send("DELETE", origin + "/admin/order", R"({"orderID":"0x1234"})").json();
    EXPECT_TRUE(json::member(*cancel, "canceled")->as_array().empty());
    EXPECT_TRUE(json::member(*json::member(*cancel, "not_canceled"), "0x1234"));
}
