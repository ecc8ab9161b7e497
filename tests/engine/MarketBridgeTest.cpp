/*
 * Takes a ladder window's market data through a whole engine and checks what the page ends up
 * with. A page calls a ladder command, the engine opens channels on a shared hub connection and
 * requests snapshots and trades over HTTP, and the result reaches the page as its book and grafico
 * slices. The tests play the exchange by hand: they open the fake socket, push frames, answer
 * requests and advance a virtual clock. Slices are read after a further 20 ms step, which gives
 * updates time to arrive.
 */
#include "Engine.h"
#include "book/CentralDoBook.h"
#include "bridge/WindowSession.h"
#include "diag/DiagLog.h"
#include "market/LadderBook.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakePage.h"
#include "support/FakeWs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>

using namespace velkor;
using velkor::testing::FakePage;
namespace bj = boost::json;

namespace {

// The ladder window's book through a whole engine: bridge command, book hub over a fake socket, book_foto
// over fake HTTP, and the "book" slice as the page keeps it.
struct MarketBridgeTest : ::testing::Test {
    // The engine is built from the three members above it and is destroyed before them, so this
    // order has to stay.
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    std::unique_ptr<Engine> engine = [this] {
        EngineConfig config;
        // Invented hosts. The tests spell out these same addresses when they script answers or
        // check requested URLs.
        config.endpoints.marketWs = "wss://market.test/ws/market";
        config.endpoints.clob = "https://clob.test";
        config.endpoints.dataApi = "https://data.test";
        QString error;
        return Engine::create(Runtime{vt, vt, http, ws}, config, &error);
    }();

    static std::string result(const FakePage& page, int id)
    {
        const auto* r = page.reply(id);
        if (!r)
            return "<no reply>";
        // Takes just the text of an error, as JSON. Expected refusals below are therefore quoted
        // strings, not objects.
        return json::write(r->at("ok") == true ? r->at("value") : r->at("error").at("text"));
    }
};

// Two barriers are tested: the kind of window, then the form of the token. Neither refusal may
// reach the network.
TEST_F(MarketBridgeTest, OnlyALadderWindowWithAValidTokenStartsABook)
{
    FakePage main(engine->bridge(), "main");
    EXPECT_NE(result(main, main.call("ladder_book_abrir", bj::object{{"token", "111"}})), "null");
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    for (const char* bad : {"12a", "", "0x1"})
        EXPECT_EQ(result(ladder, ladder.call("ladder_book_abrir", bj::object{{"token", bad}})), "\"token inválido\"") << bad;
    // No socket and no hub channel, so the refusals came before any subscription.
    EXPECT_TRUE(ws.sockets().empty());
    EXPECT_EQ(engine->bookHub().situacao().canais, 0u);
}

// Goes through the book and chart commands with one bad argument at a time.
TEST_F(MarketBridgeTest, BadMarketArgumentsAreRefusedWithoutEffect)
{
    const std::string cond = "0x" + std::string(64, 'a');
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    struct Case {
        const char* command;
        bj::object args;
        const char* refusal;
    };
    // Each row spoils one value and leaves the others valid, so the refusal text shows which check
    // fired. The conditions fail by length (0x12), by a digit that is not hex, and by being empty.
    const std::vector<Case> cases{
        {"ladder_book_abrir", {{"token", "111"}, {"opp", "22x"}}, "\"token oposto inválido\""},
        {"ladder_book_abrir", {{"token", "111"}, {"cond", "0x12"}}, "\"condição inválida\""},
        {"ladder_book_abrir", {{"token", "111"}, {"cond", "0x" + std::string(64, 'g')}}, "\"condição inválida\""},
        {"ladder_grafico_abrir", {{"token", "11a"}, {"cond", cond}}, "\"token inválido\""},
        {"ladder_grafico_abrir", {{"token", "111"}, {"cond", ""}}, "\"condição inválida\""},
        {"ladder_grafico_abrir", {{"token", "111"}, {"cond", cond}, {"opp", "0x1"}}, "\"token oposto inválido\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(result(ladder, ladder.call(c.command, c.args)), c.refusal) << c.command << " " << json::write(c.args);
    // Here the key is missing altogether, where the table passed an empty string. Both are
    // refused, but this refusal's text is not pinned.
    EXPECT_NE(result(ladder, ladder.call("ladder_grafico_abrir", bj::object{{"token", "111"}})), "null") << "cond is required";
    EXPECT_NE(result(ladder, ladder.call("ladder_grafico_visivel", bj::object{{"visivel", "sim"}})), "null");
    FakePage main(engine->bridge(), "main");
    EXPECT_NE(result(main, main.call("ladder_grafico_abrir", bj::object{{"token", "111"}, {"cond", cond}})), "null");
    // Checked after all refusals together, the one from the main window included.
    EXPECT_TRUE(ws.sockets().empty());
    EXPECT_TRUE(http.calls().empty());
}

// Follows the chart through its states: falhou after a 503, pronto after a reload, carregando once
// closed.
TEST_F(MarketBridgeTest, TheChartSliceLoadsTheMarketsTradesAndTriesAgainAfterAFailure)
{
    const std::string cond = "0x" + std::string(64, 'b');
    http.script("GET", "https://data.test/v2/trades?condition=" + cond, velkor::testing::jsonResponse(503, "{}"));
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    // Subscribed before the command, so the page can follow the slice from the start.
    ladder.subscribe("grafico");
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_abrir", bj::object{{"token", "111"}, {"cond", cond}, {"opp", "222"}})), "null");
    vt.advance(20);
    EXPECT_EQ(ladder.sliceValue("grafico").at("estado"), "falhou");
    // The failed load stays failed until the page asks again, so the good answer is put in place
    // before the reload.
    http.script("GET", "https://data.test/v2/trades?condition=" + cond,
                velkor::testing::jsonResponse(200, R"({"data":[{"asset":"222","price":"0.27","size":"4","timestamp":50}],"pagination":{}})"));
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_recarregar")), "null");
    vt.advance(20);
    bj::value grafico = ladder.sliceValue("grafico");
    EXPECT_EQ(grafico.at("estado"), "pronto");
    // The trade was made in the opposite token, so its price is turned around: 1 - 0.27 = 0.73.
    // Each entry holds timestamp, price and size.
    EXPECT_EQ(json::write(grafico.at("historico")), R"({"0":[[50,0.73,4]]})");
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_visivel", bj::object{{"visivel", false}})), "null");
    // A full minute hidden. The count at the end stays at 2, the failed load and the reload.
    vt.advance(60'000);
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_fechar")), "null");
    vt.advance(20);
    EXPECT_EQ(ladder.sliceValue("grafico").at("estado"), "carregando");
    EXPECT_EQ(http.calls().size(), 2u) << "hidden: no refresh";
}

// Brings three sources together: live trades of the opposite token, the trade history over HTTP,
// and the chart, which must not fetch that history a second time.
TEST_F(MarketBridgeTest, OppositeTradesAndTheHistoryReachTheBookSliceAndTheChartSharesTheRequest)
{
    const std::string cond = "0x" + std::string(64, 'd');
    const std::string trades = "https://data.test/v2/trades?condition=" + cond + "&taker_only=true&limit=1000";
    http.script("GET", "https://clob.test/book?token_id=111",
                velkor::testing::jsonResponse(200, R"({"bids":[{"price":"0.40","size":"100"}],"asks":[{"price":"0.42","size":"50"}]})"));
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    ladder.subscribe("book");
    ladder.subscribe("grafico");
    EXPECT_EQ(result(ladder, ladder.call("ladder_book_abrir", bj::object{{"token", "111"}, {"opp", "222"}, {"cond", cond}})), "null");
    // The socket exists as soon as the command is answered, but the book is not live until it
    // opens and the snapshot is in.
    ASSERT_EQ(ws.sockets().size(), 1u);
    ws.last().open();
    vt.advance(20);
    ASSERT_EQ(ladder.sliceValue("book").at("bookStatus"), "live");
    EXPECT_EQ(engine->bookHub().situacao().canais, 2u) << "the book's channel and the opposite feed's";
    ASSERT_EQ(ws.sockets().size(), 1u) << "one upstream connection carries both tokens";
    EXPECT_NE(ws.last().sent.back().find("222"), std::string::npos) << "the hub subscribed the opposite token";
    // A trade of 4 at 0.27 in the opposite token counts at 1 - 0.27 = 0.73 for this ladder.
    ws.last().receive(R"([{"event_type":"last_trade_price","asset_id":"222","price":"0.27","size":"4"}])");
    vt.advance(20);
    EXPECT_EQ(json::write(ladder.sliceValue("book").at("volumeByPrice")), R"({"0.73":4})");

    http.script("GET", trades,
                velkor::testing::jsonResponse(200, R"({"data":[{"asset":"111","price":"0.41","size":"5","timestamp":1767225599},)"
                                                   R"({"asset":"222","price":"0.27","size":"2","timestamp":1767225590}],"pagination":{}})"));
    // 40 ms have passed since the socket opened, so this step stops 40 ms short of the wait
    // counted from there. The next 60 ms end 20 ms beyond it, which leaves room for the book
    // having gone live up to 20 ms after the opening.
    vt.advance(market::LadderBook::kHistoricoAposVivoMs - 80);
    EXPECT_EQ(http.calls().size(), 1u) << "the history waits 3 s after the book went live";
    vt.advance(60);
    ASSERT_EQ(http.calls().size(), 2u);
    EXPECT_EQ(http.calls()[1].request.url, trades);
    vt.advance(20);
    // The history takes the place of the volumes gathered live: 0.73 now shows 2, from the
    // opposite trade in the answer, and no longer the 4 received earlier.
    EXPECT_EQ(ladder.sliceValue("book").at("volumeByPrice"), bj::parse(R"({"0.41":5,"0.73":2})"));

    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_abrir", bj::object{{"token", "111"}, {"cond", cond}, {"opp", "222"}})), "null");
    vt.advance(20);
    EXPECT_EQ(http.calls().size(), 2u) << "the chart shares the history's request";
    // Served from the history already loaded, in ascending time order although the answer listed
    // the newer trade first.
    EXPECT_EQ(json::write(ladder.sliceValue("grafico").at("historico")), R"({"0":[[1767225590,0.73,2],[1767225599,0.41,5]]})");

    EXPECT_EQ(result(ladder, ladder.call("ladder_book_fechar")), "null");
    EXPECT_EQ(engine->bookHub().situacao().canais, 0u) << "the opposite feed stops with the book";
}

// The history normally waits for a delay after the book goes live. The end of the warm-up must
// start it sooner, and it must not run again when the delay expires.
TEST_F(MarketBridgeTest, TheEndOfTheSigningWarmUpStartsTheHistoryBefore3Seconds)
{
    const std::string cond = "0x" + std::string(64, 'f');
    http.script("GET", "https://clob.test/book?token_id=111",
                velkor::testing::jsonResponse(200, R"({"bids":[{"price":"0.40","size":"100"}],"asks":[{"price":"0.42","size":"50"}]})"));
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    EXPECT_EQ(result(ladder, ladder.call("ladder_book_abrir", bj::object{{"token", "111"}, {"opp", "222"}, {"cond", cond}})), "null");
    ws.last().open();
    vt.advance(20);
    // The trades request has no scripted answer. Holding it leaves it pending, so it cannot fail
    // and bring a retry into the count.
    http.holdUnscripted(true);
    EXPECT_EQ(http.calls().size(), 1u);
    // Calls the session's book directly in place of the real warm-up. The request must appear with
    // no time advanced.
    engine->bridge().session("ladder-1")->part<market::LadderBook>()->aquecimentoConcluido();
    ASSERT_EQ(http.calls().size(), 2u);
    EXPECT_NE(http.calls()[1].request.url.find("/v2/trades?condition=" + cond), std::string::npos);
    // Well beyond the ordinary delay, so a timer left running would have shown up as a third call.
    vt.advance(5000);
    EXPECT_EQ(http.calls().size(), 2u) << "once";
}

// Follows one book from its snapshot through a change, then through a silent connection that is
// replaced.
TEST_F(MarketBridgeTest, TheSliceFollowsTheHubFeedAndTheCureRecyclesTheHubConnection)
{
    http.script("GET", "https://clob.test/book?token_id=111",
                velkor::testing::jsonResponse(200, R"({"bids":[{"price":"0.40","size":"100"}],"asks":[{"price":"0.42","size":"50"}],"tick_size":"0.01","last_trade_price":"0.41"})"));
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    ladder.subscribe("book");
    // With an opposite token its feed shares the connection, so the cure below ends both channels at once.
    EXPECT_EQ(result(ladder, ladder.call("ladder_book_abrir", bj::object{{"token", "111"}, {"opp", "222"}})), "null");
    ASSERT_EQ(ws.sockets().size(), 1u);
    ws.last().open();
    // Runs the work already due without moving the clock, before the 20 ms step that publishes the
    // slice.
    vt.runDue();
    vt.advance(20);
    bj::value book = ladder.sliceValue("book");
    EXPECT_EQ(book.at("bookStatus"), "live");
    // The snapshot says 0.40 and the slice is keyed 0.4: prices lose their trailing zero on the
    // way.
    EXPECT_EQ(json::write(book.at("bids")), R"({"0.4":100})");
    EXPECT_EQ(book.at("lastTradePrice"), "0.41");
    // A size of 0 removes the 0.40 level, and 0.39 takes its place as the only and best bid.
    ws.last().receive(R"([{"event_type":"price_change","asset_id":"111","price_changes":[{"asset_id":"111","side":"BUY","price":"0.40","size":"0"},{"asset_id":"111","side":"BUY","price":"0.39","size":"7"}]}])");
    vt.advance(20);
    book = ladder.sliceValue("book");
    EXPECT_EQ(json::write(book.at("bids")), R"({"0.39":7})");
    EXPECT_EQ(book.at("bestBid"), "0.39");
    EXPECT_EQ(ladder.events("book:aviso").size(), 1u);

    // The diagnostics header carries what only the engine knows, over what the page claims.
    const int rep = ladder.call("diag_report", {{"context", {{"transporte", "forged"}, {"book", {{"status", "live"}}}}}});
    // The report is itself a JSON string, so the quotes inside it appear escaped. The 20 ms are
    // the single step since the last frame, and the page's own transport value must have been
    // overwritten.
    const std::string report = result(ladder, rep);
    for (const char* field : {R"(\"transporte\":\"direct\")", R"(\"status\":\"live\")", R"(\"ultimoHaMs\":20)"})
        EXPECT_NE(report.find(field), std::string::npos) << field << " in " << report;
    EXPECT_EQ(report.find("forged"), std::string::npos);

    // The upstream keeps answering PING but carries nothing more: cured at the first step 45 s after the last frame.
    for (int s = 0; s < 50; ++s) {
        // Notes how far the sent list had been read, so that each PING is answered once. The loop
        // below reads the size afresh, since an answer may lead to more being sent.
        const std::size_t before = ws.sockets()[0]->sent.size();
        vt.advance(1000);
        for (std::size_t i = before; i < ws.sockets()[0]->sent.size(); ++i)
            if (ws.sockets()[0]->sent[i] == "PING")
                ws.sockets()[0]->receive("PONG");
        // Offered again in every step, so that a snapshot is ready whichever step the reopened
        // book asks in.
        http.script("GET", "https://clob.test/book?token_id=111",
                    velkor::testing::jsonResponse(200, R"({"bids":[{"price":"0.39","size":"7"}],"asks":[{"price":"0.42","size":"50"}]})"));
    }
    // Answering PING was not enough: silence in the market data alone made the client close the
    // connection.
    EXPECT_TRUE(ws.sockets()[0]->closedByClient);
    vt.advance(1000);
    ASSERT_EQ(ws.sockets().size(), 2u) << "the store reopened its channel onto a fresh hub connection";
    EXPECT_FALSE(ladder.sliceValue("book").at("isConnected").as_bool());
    // Until this opens, the new socket exists but the slice still reports no connection.
    ws.last().open();
    vt.advance(100);
    EXPECT_EQ(ladder.sliceValue("book").at("bookStatus"), "live");
    EXPECT_EQ(engine->bookHub().situacao().canais, 2u) << "the opposite feed follows the book onto the fresh connection";
}

// Contrasts with the cure above. The connection still carries frames for another token, so closing
// it would disturb a healthy ladder; the silent token alone is subscribed anew.
TEST_F(MarketBridgeTest, AQuietTokenIsRenewedAloneWhileItsSharedConnectionFlowsAndTheBusyLadderStaysLive)
{
    http.holdUnscripted(true);
    const auto book = [](const std::string& token) {
        return R"({"bids":[{"price":"0.40","size":"100"}],"asks":[{"price":"0.42","size":"50"}],"asset_id":")" + token + "\"}";
    };
    // Every snapshot request (book_foto's, or a comparison's) answered with the token's book.
    const auto answerBooks = [&] {
        // Answers whatever is still open, taking the token from behind the first equals sign of
        // the URL. Calls answered earlier are skipped, so it can run in every step.
        for (std::size_t i = 0; i < http.calls().size(); ++i) {
            if (http.calls()[i].answered)
                continue;
            const std::string& url = http.calls()[i].request.url;
            http.answer(i, velkor::testing::jsonResponse(200, book(url.substr(url.find('=') + 1))));
        }
    };
    FakePage quiet(engine->bridge(), "ladder-1", "/ladder");
    FakePage busy(engine->bridge(), "ladder-2", "/ladder");
    quiet.subscribe("book");
    busy.subscribe("book");
    EXPECT_EQ(result(quiet, quiet.call("ladder_book_abrir", bj::object{{"token", "111"}})), "null");
    EXPECT_EQ(result(busy, busy.call("ladder_book_abrir", bj::object{{"token", "333"}})), "null");
    ASSERT_EQ(ws.sockets().size(), 1u) << "both tokens on one hub connection";
    // The whole test stays on this socket, and the end checks that no second one was made.
    auto& socket = *ws.sockets()[0];
    // Taken before any frame arrives. The clock stands still until the quiet token's last frame
    // below, so this is also the time of that frame.
    const Millis wall0 = vt.wallMs();
    socket.open();
    vt.runDue();
    answerBooks();
    // The last frame the quiet token gets before its cure; its silence is measured from here.
    socket.receive(R"([{"event_type":"book","asset_id":"111","bids":[{"price":"0.40","size":"100"}],"asks":[{"price":"0.42","size":"50"}]}])");
    vt.advance(20);
    ASSERT_EQ(quiet.sliceValue("book").at("bookStatus"), "live");
    ASSERT_EQ(busy.sliceValue("book").at("bookStatus"), "live");

    // The busy token moves every second; the quiet one never again. The exchange answers every PING.
    const std::string unsub = R"({"assets_ids":["111"],"operation":"unsubscribe"})";
    const std::string sub = R"({"assets_ids":["111"],"operation":"subscribe"})";
    bool renewed = false;
    // Starts at 1 because each message is compared with the one before it. The position is kept
    // across steps, so no message is handled twice.
    std::size_t scanned = 1;
    for (int s = 1; s <= 60; ++s) {
        // With the 20 ms at the end, a step lasts exactly one second. As the loop starts 20 ms in,
        // the frame of step s arrives at s times 1000 ms.
        vt.advance(980);
        socket.receive(R"([{"event_type":"price_change","asset_id":"333","price_changes":[{"asset_id":"333","side":"BUY","price":"0.39","size":")"
                       + std::to_string(s) + R"("}]}])");
        for (; scanned < socket.sent.size(); ++scanned) {
            if (socket.sent[scanned] == "PING")
                socket.receive("PONG");
            // A renewal is an unsubscribe directly followed by a subscribe, both naming only the
            // quiet token.
            if (socket.sent[scanned] == sub && socket.sent[scanned - 1] == unsub) {
                EXPECT_FALSE(renewed) << "renewed once";
                renewed = true;
                EXPECT_EQ(quiet.sliceValue("book").at("bookStatus"), "resync") << "the quiet ladder fetches a snapshot";
                // The exchange sends the renewed token's book.
                socket.receive(R"([{"event_type":"book","asset_id":"111","bids":[{"price":"0.40","size":"100"}],"asks":[{"price":"0.42","size":"50"}]}])");
            }
        }
        // Comes after the resync check, since answering the snapshot request earlier would let the
        // quiet book go live again.
        answerBooks();
        vt.advance(20);
        ASSERT_EQ(busy.sliceValue("book").at("bookStatus"), "live") << "at " << s << " s";
        // The size sent in each step is the step's own number, so this proves that the busy book
        // took that very change and not an older one.
        ASSERT_EQ(json::write(busy.sliceValue("book").at("bids").at("0.39")), std::to_string(s)) << "at " << s << " s";
    }
    ASSERT_TRUE(renewed) << "the quiet token was renewed on its connection";
    EXPECT_FALSE(socket.closedByClient);
    EXPECT_EQ(ws.sockets().size(), 1u);
    EXPECT_EQ(quiet.sliceValue("book").at("bookStatus"), "live");
    const auto& diag = engine->bridge().session("ladder-1")->diag().events();
    // The page slice cannot tell how the book was cured, so the session's own diagnostic events
    // are searched for it.
    const auto cura = std::find_if(diag.begin(), diag.end(), [](const DiagEvent& e) { return e.tag == "book.silencio.cura"; });
    ASSERT_NE(cura, diag.end());
    EXPECT_TRUE(cura->data->at("renovado").as_bool());
    EXPECT_EQ(cura->t - wall0, 45'000) << "cured at the first silence step 45 s after its last frame";
    // The quiet book must have come back without ever being recorded as closed, which separates a
    // renewal from a reopened connection.
    EXPECT_TRUE(std::any_of(diag.begin(), diag.end(), [](const DiagEvent& e) { return e.tag == "book.voltou"; }));
    EXPECT_TRUE(std::none_of(diag.begin(), diag.end(), [](const DiagEvent& e) { return e.tag == "book.fechou"; }));
    // One channel per ladder, as before the cure: the renewal neither lost one nor added one.
    EXPECT_EQ(engine->bookHub().situacao().canais, 2u);
}

} // namespace
