#include "Engine.h"
#include "book/CentralDoBook.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakePage.h"
#include "support/FakeWs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace velkor;
using velkor::testing::FakePage;
namespace bj = boost::json;

namespace {

// The ladder window's book through a whole engine: bridge command, book hub over a fake socket, book_foto
// over fake HTTP, and the "book" slice as the page keeps it.
struct MarketBridgeTest : ::testing::Test {
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    std::unique_ptr<Engine> engine = [this] {
        EngineConfig config;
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
        return json::write(r->at("ok") == true ? r->at("value") : r->at("error").at("text"));
    }
};

TEST_F(MarketBridgeTest, OnlyALadderWindowWithAValidTokenStartsABook)
{
    FakePage main(engine->bridge(), "main");
    EXPECT_NE(result(main, main.call("ladder_book_abrir", bj::object{{"token", "111"}})), "null");
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    for (const char* bad : {"12a", "", "0x1"})
        EXPECT_EQ(result(ladder, ladder.call("ladder_book_abrir", bj::object{{"token", bad}})), "\"token inválido\"") << bad;
    EXPECT_TRUE(ws.sockets().empty());
    EXPECT_EQ(engine->bookHub().situacao().canais, 0u);
}

TEST_F(MarketBridgeTest, BadMarketArgumentsAreRefusedWithoutEffect)
{
    const std::string cond = "0x" + std::string(64, 'a');
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    struct Case {
        const char* command;
        bj::object args;
        const char* refusal;
    };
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
    EXPECT_NE(result(ladder, ladder.call("ladder_grafico_abrir", bj::object{{"token", "111"}})), "null") << "cond is required";
    EXPECT_NE(result(ladder, ladder.call("ladder_grafico_visivel", bj::object{{"visivel", "sim"}})), "null");
    FakePage main(engine->bridge(), "main");
    EXPECT_NE(result(main, main.call("ladder_grafico_abrir", bj::object{{"token", "111"}, {"cond", cond}})), "null");
    EXPECT_TRUE(ws.sockets().empty());
    EXPECT_TRUE(http.calls().empty());
}

TEST_F(MarketBridgeTest, TheChartSliceLoadsTheMarketsTradesAndTriesAgainAfterAFailure)
{
    const std::string cond = "0x" + std::string(64, 'b');
    http.script("GET", "https://data.test/v2/trades?condition=" + cond, velkor::testing::jsonResponse(503, "{}"));
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    ladder.subscribe("grafico");
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_abrir", bj::object{{"token", "111"}, {"cond", cond}, {"opp", "222"}})), "null");
    vt.advance(20);
    EXPECT_EQ(ladder.sliceValue("grafico").at("estado"), "falhou");
    http.script("GET", "https://data.test/v2/trades?condition=" + cond,
                velkor::testing::jsonResponse(200, R"({"data":[{"asset":"222","price":"0.27","size":"4","timestamp":50}],"pagination":{}})"));
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_recarregar")), "null");
    vt.advance(20);
    bj::value grafico = ladder.sliceValue("grafico");
    EXPECT_EQ(grafico.at("estado"), "pronto");
    EXPECT_EQ(json::write(grafico.at("pontos")), "[[50,0.73,4]]");
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_visivel", bj::object{{"visivel", false}})), "null");
    vt.advance(60'000);
    EXPECT_EQ(result(ladder, ladder.call("ladder_grafico_fechar")), "null");
    vt.advance(20);
    EXPECT_EQ(ladder.sliceValue("grafico").at("estado"), "carregando");
    EXPECT_EQ(http.calls().size(), 2u) << "hidden: no refresh";
}

TEST_F(MarketBridgeTest, TheSliceFollowsTheHubFeedAndTheCureRecyclesTheHubConnection)
{
    http.script("GET", "https://clob.test/book?token_id=111",
                velkor::testing::jsonResponse(200, R"({"bids":[{"price":"0.40","size":"100"}],"asks":[{"price":"0.42","size":"50"}],"tick_size":"0.01","last_trade_price":"0.41"})"));
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    ladder.subscribe("book");
    EXPECT_EQ(result(ladder, ladder.call("ladder_book_abrir", bj::object{{"token", "111"}})), "null");
    ASSERT_EQ(ws.sockets().size(), 1u);
    ws.last().open();
    vt.runDue();
    vt.advance(20);
    bj::value book = ladder.sliceValue("book");
    EXPECT_EQ(book.at("bookStatus"), "live");
    EXPECT_EQ(json::write(book.at("bids")), R"({"0.4":100})");
    EXPECT_EQ(book.at("lastTradePrice"), "0.41");
    ws.last().receive(R"([{"event_type":"price_change","asset_id":"111","price_changes":[{"asset_id":"111","side":"BUY","price":"0.40","size":"0"},{"asset_id":"111","side":"BUY","price":"0.39","size":"7"}]}])");
    vt.advance(20);
    book = ladder.sliceValue("book");
    EXPECT_EQ(json::write(book.at("bids")), R"({"0.39":7})");
    EXPECT_EQ(book.at("bestBid"), "0.39");
    EXPECT_EQ(ladder.events("book:aviso").size(), 1u);

    // The upstream keeps answering PING but carries nothing more: cured at the first step 45 s after the last frame.
    for (int s = 0; s < 50; ++s) {
        const std::size_t before = ws.sockets()[0]->sent.size();
        vt.advance(1000);
        for (std::size_t i = before; i < ws.sockets()[0]->sent.size(); ++i)
            if (ws.sockets()[0]->sent[i] == "PING")
                ws.sockets()[0]->receive("PONG");
        http.script("GET", "https://clob.test/book?token_id=111",
                    velkor::testing::jsonResponse(200, R"({"bids":[{"price":"0.39","size":"7"}],"asks":[{"price":"0.42","size":"50"}]})"));
    }
    EXPECT_TRUE(ws.sockets()[0]->closedByClient);
    vt.advance(1000);
    ASSERT_EQ(ws.sockets().size(), 2u) << "the store reopened its channel onto a fresh hub connection";
    EXPECT_FALSE(ladder.sliceValue("book").at("isConnected").as_bool());
    ws.last().open();
    vt.advance(100);
    EXPECT_EQ(ladder.sliceValue("book").at("bookStatus"), "live");
}

} // namespace
