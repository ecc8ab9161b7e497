/*
 * Drives the hub's book commands through the bridge of a complete engine, with virtual time and
 * fake HTTP, sockets and pages around it. A FakePage stands for one window: its calls go in
 * through the bridge, value() reduces the reply to one comparable value, and events come back as
 * book:evento. Sessions opened directly on engine->bookHub() share connections with the pages'
 * channels, and engineHeard counts what reaches them. Closing a channel the caller cannot reach
 * answers just like a success, so the tests read the counts of book_situacao to see what really
 * changed.
 */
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

// The hub's commands as pages reach them through the bridge of a whole engine.
struct BookHubBridgeTest : ::testing::Test {
    // Declared ahead of the fakes and the engine because their initializers take it; members are
    // destroyed in reverse order, so the clock outlives them.
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    std::unique_ptr<Engine> engine = [this] {
        EngineConfig config;
        config.endpoints.marketWs = "wss://market.test/ws/market";
        QString error;
        return Engine::create(Runtime{vt, vt, http, ws}, config, &error);
    }();
    int engineHeard = 0;

    // A success yields its value and a refusal its error text, so both compare directly with an
    // expected value; a lost reply becomes a string that no expectation here matches.
    static bj::value value(const FakePage& page, int id)
    {
        const auto* r = page.reply(id);
        if (!r)
            return "<no reply>";
        return r->at("ok") == true ? r->at("value") : r->at("error").at("text");
    }
    std::string situacao(FakePage& page) { return json::write(value(page, page.call("book_situacao"))); }
    std::vector<std::string> bookEvents(const FakePage& page) const
    {
        std::vector<std::string> out;
        for (const auto& e : page.events("book:evento"))
            out.push_back(json::write(e));
        return out;
    }
    // The sink counts events without looking at their type, so one opening and one message raise
    // engineHeard by two.
    std::string openSession(const std::string& label, const std::string& token)
    {
        return engine->bookHub().abrirSessao(label, {token}, [this](const book::EventoDoCanal&) { ++engineHeard; }).canal;
    }
};

} // namespace

TEST_F(BookHubBridgeTest, APageReachesOnlyTheChannelsItsOwnWindowOpened)
{
    ASSERT_TRUE(engine);
    FakePage main(engine->bridge(), "main");
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder?token=111");
    EXPECT_EQ(value(main, main.call("book_abrir", {{"canal", "c"}, {"tokens", {"111"}}})), nullptr);
    const std::string session = openSession("ladder-1", "111");
    // Two channels, one from the page and one from the engine, name the same token, hence one
    // connection and one token; abertas stays 0 until the fake socket opens.
    EXPECT_EQ(situacao(main), R"({"abertas":0,"canais":2,"conexoes":1,"tokens":1})");
    // The ladder page names the main window's channel and its own window's engine channel.
    EXPECT_EQ(value(ladder, ladder.call("book_fechar", {{"canal", "c"}, {"codigo", 4000}})), nullptr);
    EXPECT_EQ(value(ladder, ladder.call("book_fechar", {{"canal", session}})), nullptr);
    EXPECT_EQ(value(ladder, ladder.call("book_reiniciar_janela")), nullptr);
    EXPECT_EQ(situacao(main), R"({"abertas":0,"canais":2,"conexoes":1,"tokens":1})");
    // The same name in another window is that window's own channel.
    EXPECT_EQ(value(ladder, ladder.call("book_abrir", {{"canal", "c"}, {"tokens", {"111"}}})), nullptr);
    EXPECT_EQ(situacao(main), R"({"abertas":0,"canais":3,"conexoes":1,"tokens":1})");
    // One socket opening must produce one aberto for each of the three channels: both pages' own c
    // and the engine session.
    ws.last().open();
    EXPECT_EQ(bookEvents(main), std::vector<std::string>{R"({"canal":"c","tipo":"aberto"})"});
    EXPECT_EQ(bookEvents(ladder), std::vector<std::string>{R"({"canal":"c","tipo":"aberto"})"});
    EXPECT_EQ(engineHeard, 1);
    ws.last().receive(R"({"asset_id":"111","event_type":"tick_size_change"})");
    EXPECT_EQ(bookEvents(main).back(),
              R"({"canal":"c","tipo":"msg","data":"{\"asset_id\":\"111\",\"event_type\":\"tick_size_change\"}"})");
    EXPECT_EQ(bookEvents(ladder).size(), 2u);
    EXPECT_EQ(engineHeard, 2);
}

TEST_F(BookHubBridgeTest, BadArgumentsAreRefusedAndChangeNothing)
{
    ASSERT_TRUE(engine);
    FakePage main(engine->bridge(), "main");
    struct Case {
        const char* command;
        bj::value args;
        const char* error;
    } cases[] = {
        {"book_abrir", {{"canal", "c"}, {"tokens", bj::array{}}}, "tokens inválidos"},
        {"book_abrir", {{"canal", "c"}, {"tokens", {"1", "2", "3", "4", "5"}}}, "tokens inválidos"},
        {"book_abrir", {{"canal", "c"}, {"tokens", {"12a"}}}, "tokens inválidos"},
        {"book_abrir", {{"canal", "c"}, {"tokens", "111"}}, "invalid args `tokens` for command `book_abrir`: expected a list of strings"},
        {"book_abrir", {{"canal", "c"}, {"tokens", {111}}}, "invalid args `tokens` for command `book_abrir`: expected a list of strings"},
        {"book_abrir", {{"tokens", {"111"}}}, "invalid args `canal` for command `book_abrir`: missing required key canal"},
        {"book_fechar", {{"canal", "c"}, {"codigo", -1}}, "invalid args `codigo` for command `book_fechar`: expected an integer from 0 to 65535"},
        {"book_fechar", {{"canal", "c"}, {"codigo", "4000"}}, "invalid args `codigo` for command `book_fechar`: expected an integer from 0 to 65535"},
        {"book_foto", {{"token", 111}}, "invalid args `token` for command `book_foto`: expected a string"},
        {"Book_Abrir", {{"canal", "c"}, {"tokens", {"111"}}}, "command Book_Abrir not found"},
    };
    // The cases share this one assertion, so a failure prints the command and its arguments to
    // tell them apart.
    for (const auto& c : cases)
        EXPECT_EQ(value(main, main.call(c.command, c.args)), bj::value(c.error)) << c.command << " " << json::write(c.args);
    EXPECT_EQ(situacao(main), R"({"abertas":0,"canais":0,"conexoes":0,"tokens":0})");
    EXPECT_TRUE(ws.sockets().empty());
}

TEST_F(BookHubBridgeTest, CloseWithoutCodeOrWithNullIsANormalClose)
{
    ASSERT_TRUE(engine);
    FakePage main(engine->bridge(), "main");
    FakePage other(engine->bridge(), "ladder-9", "/ladder?token=111");
    other.call("book_abrir", {{"canal", "keep"}, {"tokens", {"111"}}});
    main.call("book_abrir", {{"canal", "a"}, {"tokens", {"111"}}});
    main.call("book_abrir", {{"canal", "b"}, {"tokens", {"111"}}});
    ws.last().open();
    // Channel keep still holds 111, so neither close leaves the token unused and nothing needs to
    // go upstream.
    main.call("book_fechar", {{"canal", "a"}});
    main.call("book_fechar", {{"canal", "b"}, {"codigo", nullptr}});
    EXPECT_EQ(ws.last().sent.size(), 1u); // only the initial subscription: no renewal
    main.call("book_abrir", {{"canal", "a"}, {"tokens", {"111"}}});
    main.call("book_fechar", {{"canal", "a"}, {"codigo", 4000}});
    // Reopening a sends nothing because 111 is already subscribed; closing with 4000 adds an
    // unsubscribe and a subscribe, so 1 + 2 = 3.
    EXPECT_EQ(ws.last().sent.size(), 3u);
}

TEST_F(BookHubBridgeTest, AReloadKeepsPageChannelsAndAClosedWindowReleasesThem)
{
    ASSERT_TRUE(engine);
    FakePage other(engine->bridge(), "main");
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder?token=111");
    ladder.call("book_abrir", {{"canal", "l"}, {"tokens", {"111", "222"}}});
    // With this session the connection carries three tokens and two channels; after the reload 333
    // and its channel must be gone, leaving two and one.
    openSession("ladder-1", "333");
    ws.last().open();
    ladder.reloading();
    ladder.hello("/ladder?token=111");
    // The engine session ended with the old page; the page's channel stays until the window resets it.
    EXPECT_EQ(situacao(other), R"({"abertas":1,"canais":1,"conexoes":1,"tokens":2})");
    ws.last().receive(R"({"asset_id":"222"})");
    EXPECT_EQ(bookEvents(ladder).back(), R"({"canal":"l","tipo":"msg","data":"{\"asset_id\":\"222\"}"})");
    ladder.close();
    // Losing the last channel empties the token count but not the connection, which stays open and
    // idle.
    EXPECT_EQ(situacao(other), R"({"abertas":1,"canais":0,"conexoes":1,"tokens":0})");
    EXPECT_EQ(ws.last().sent.back(), R"({"assets_ids":["111","222"],"operation":"unsubscribe"})");
    EXPECT_TRUE(bookEvents(other).empty());
}
