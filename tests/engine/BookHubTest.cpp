/*
 * Exercises CentralDoBook directly, without an engine or a bridge, to pin how channels of several
 * windows share market connections. Pages open channels with abrir() and are heard through the
 * hub's emitter, which fills emitted; engine sessions use abrirSessao() with their own sink, which
 * fills heard. The tests then open, feed or drop a FakeSocket and move the virtual clock, and
 * check both what went upstream and what each owner received. Most end on situacao(), whose counts
 * show whether channels, connections or tokens were left behind.
 */
#include "book/BookProtocol.h"
#include "book/CentralDoBook.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakeWs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::book;
using velkor::testing::FakeSocket;

namespace {

const std::string A = "111";
const std::string B = "222";
const std::string C = "333";
const std::string kUrl = "wss://market.test/ws/market";

// A null op gives the first message of a connection, which carries a type; "subscribe" and
// "unsubscribe" give the later messages, which carry an operation instead.
std::string sub(std::vector<std::string> tokens, const char* op)
{
    // The null pointer has to become nullopt here, because building a string_view from a null char
    // pointer is undefined behaviour.
    return inscricao(tokens, op ? std::optional<std::string_view>(op) : std::nullopt);
}

struct Heard {
    std::string canal;
    std::string tipo;
    std::string data;
    int codigo = 0;
    std::string motivo;
    // True when the event carried a parsed frame besides its text.
    bool parsed = false;
};

struct BookHubTest : ::testing::Test {
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    std::vector<std::pair<std::string, std::string>> emitted; // window, payload
    std::vector<Heard> heard;                                 // what engine sinks got
    // Declared last, so it is destroyed first, while emitted and heard, which its callbacks write
    // to, still exist.
    CentralDoBook hub{Runtime{vt, vt, http, ws}, kUrl,
                      [this](const std::string& janela, std::string payload) { emitted.emplace_back(janela, std::move(payload)); }};

    static Dono page(const std::string& label) { return Dono::pagina(label); }
    // Copies every field into owned strings, so heard can be examined long after the event that
    // was passed in is gone.
    Sink sink()
    {
        return [this](const EventoDoCanal& e) {
            heard.push_back(Heard{std::string(e.canal), std::string(EventoDoCanal::nomeDoTipo(e.tipo)), std::string(e.data),
                                  e.codigo, std::string(e.motivo), e.frame != nullptr});
        };
    }
    // A fatal assertion in a helper only leaves the helper: the test goes on after a refused open,
    // though it is marked as failed.
    void open(const std::string& window, const std::string& canal, std::vector<std::string> tokens)
    {
        ASSERT_EQ(hub.abrir(page(window), canal, tokens), std::nullopt);
    }
    FakeSocket& sock(std::size_t i = 0) { return *ws.sockets().at(i); }
    // The payloads a window received, in order.
    std::vector<std::string> to(const std::string& window) const
    {
        std::vector<std::string> out;
        for (const auto& [w, p] : emitted)
            if (w == window)
                out.push_back(p);
        return out;
    }
    // Moves time second by second, answering every "PING" with "PONG" as the exchange does.
    void liveFor(Millis ms, std::size_t socket = 0)
    {
        // Steps are whole seconds, so 1'500 would advance two. Only messages sent during the step
        // are examined, which keeps an old PING from being answered twice.
        for (Millis t = 0; t < ms; t += 1000) {
            const std::size_t before = sock(socket).sent.size();
            vt.advance(1000);
            for (std::size_t i = before; i < sock(socket).sent.size(); ++i)
                if (sock(socket).sent[i] == "PING")
                    sock(socket).receive("PONG");
        }
    }
    // The order is open connections, channels, connections, tokens: "0/2/1/2" means two channels
    // with two tokens on one connection that has not opened yet.
    std::string situacao()
    {
        const auto s = hub.situacao();
        return std::to_string(s.abertas) + "/" + std::to_string(s.canais) + "/" + std::to_string(s.conexoes) + "/"
            + std::to_string(s.tokens);
    }
};

std::string aberto(const std::string& canal) { return R"({"canal":")" + canal + R"(","tipo":"aberto"})"; }
// Only the text is escaped as a JSON string; the channel name goes in raw, so names used with this
// helper must need no escaping.
std::string msg(const std::string& canal, const std::string& text)
{
    std::string out = R"({"canal":")" + canal + R"(","tipo":"msg","data":)";
    json::writeString(out, text);
    return out + "}";
}
// The reason is inserted raw as well, so it must hold no quotes or backslashes.
std::string fechou(const std::string& canal, int code, const std::string& reason)
{
    return R"({"canal":")" + canal + R"(","tipo":"fechou","codigo":)" + std::to_string(code) + R"(,"motivo":")" + reason + "\"}";
}

} // namespace

TEST_F(BookHubTest, InvalidTokenListsAreRefusedAndChangeNothing)
{
    // The second list has five entries but only three distinct tokens, so the limit of four
    // applies before duplicates are removed. The others break the rule of 1 to 100 ASCII digits,
    // by length, sign, space, letter or a digit from another script.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {A, B, C, A, B},
        {"12a"},
        {""},
        {std::string(101, '1')},
        {"0x1f"},
        {" 1"},
        {A, "-1"},
        {"\xef\xbc\x91"}, // a full-width digit one
    };
    for (const auto& tokens : bad) {
        EXPECT_EQ(hub.abrir(page("main"), "c", tokens), std::optional<std::string>("tokens inválidos"));
        // Both ways in apply the same rule, but a session reports the refusal in erro of its
        // result instead of returning it.
        EXPECT_EQ(hub.abrirSessao("ladder-1", tokens, sink()).erro, std::optional<std::string>("tokens inválidos"));
    }
    EXPECT_EQ(situacao(), "0/0/0/0");
    EXPECT_TRUE(ws.sockets().empty());
    // The limits themselves are accepted.
    open("main", "c", {std::string(100, '9'), "0", A, A});
    // Four entries are within the limit, and A given twice counts once, which leaves three tokens;
    // a token of exactly 100 digits passes too.
    EXPECT_EQ(situacao(), "0/1/1/3");
}

TEST_F(BookHubTest, OpeningAnOpenNameAgainChangesNothing)
{
    open("main", "c", {A});
    // Accepted without an error, yet the channel keeps {A}: the first subscription below names
    // neither B nor C.
    open("main", "c", {B, C});
    ASSERT_EQ(ws.sockets().size(), 1u);
    EXPECT_EQ(sock().url, kUrl);
    sock().open();
    EXPECT_EQ(sock().sent, std::vector<std::string>{sub({A}, nullptr)});
    EXPECT_EQ(to("main"), std::vector<std::string>{aberto("c")});
    open("main", "c", {B});
    EXPECT_EQ(to("main").size(), 1u); // no second "aberto"
    EXPECT_EQ(situacao(), "1/1/1/1");
}

TEST_F(BookHubTest, TwoWindowsOnOneTokenShareOneSubscriptionAndBothReceive)
{
    open("main", "m", {A});
    open("ladder-1", "l", {A});
    ASSERT_EQ(ws.sockets().size(), 1u);
    sock().open();
    // Written out instead of built with sub(), so the expected text does not depend on the code
    // under test. The token appears once although two channels want it.
    EXPECT_EQ(sock().sent, std::vector<std::string>{R"({"assets_ids":["111"],"type":"market"})"});
    const std::string frame = R"({"event_type":"book","asset_id":"111","bids":[{"price":"0.5","size":"10"}]})";
    sock().receive(frame);
    EXPECT_EQ(to("main"), (std::vector<std::string>{aberto("m"), msg("m", frame)}));
    EXPECT_EQ(to("ladder-1"), (std::vector<std::string>{aberto("l"), msg("l", frame)}));
    // The frame reaches the page as the very text received, inside a JSON string.
    const auto payload = json::parse(to("main").back());
    EXPECT_EQ(json::stringOf(*payload, "data"), frame);
}

TEST_F(BookHubTest, ClosingWithNormalOrRenewCode)
{
    struct Case {
        const char* name;
        // The channel "keep" of another window always holds A, so A stays in use after the close
        // and B, when listed, does not.
        std::vector<std::string> closing; // tokens of the channel that closes
        std::optional<std::uint16_t> code;
        std::vector<std::string> upstream; // what goes up after the close
    } cases[] = {
        {"default code releases only", {A}, std::nullopt, {}},
        {"1000 releases only", {A}, 1000, {}},
        {"4000 renews what stays in use", {A}, 4000, {sub({A}, "unsubscribe"), sub({A}, "subscribe")}},
        {"4000 drops what nobody else uses", {A, B}, 4000,
         {sub({B}, "unsubscribe"), sub({A}, "unsubscribe"), sub({A}, "subscribe")}},
        {"a token named twice is renewed once", {A, A}, 4000, {sub({A}, "unsubscribe"), sub({A}, "subscribe")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hub per case starts without channels, but the socket factory is shared, so
        // ws.last() picks the socket this case created.
        CentralDoBook local{Runtime{vt, vt, http, ws}, kUrl, [](const std::string&, std::string) {}};
        ASSERT_EQ(local.abrir(page("ladder-2"), "keep", {A}), std::nullopt);
        ASSERT_EQ(local.abrir(page("ladder-1"), "x", c.closing), std::nullopt);
        ws.last().open();
        // The opening already sent the first subscription; comparing from here on leaves only what
        // the close itself caused.
        const std::size_t before = ws.last().sent.size();
        if (c.code)
            local.fechar(page("ladder-1"), "x", *c.code);
        else
            local.fechar(page("ladder-1"), "x");
        // Order matters for {A, B} with 4000: B, which nobody else uses, is dropped first; then A
        // is unsubscribed and subscribed again, so the feed starts afresh for the channel that
        // stays.
        EXPECT_EQ(std::vector<std::string>(ws.last().sent.begin() + static_cast<long>(before), ws.last().sent.end()), c.upstream);
        EXPECT_EQ(local.situacao().tokens, 1u);
        // An idle time exists only once the last channel has left, and "keep" is still there.
        EXPECT_FALSE(local.ociosaDesde(0));
    }
}

TEST_F(BookHubTest, OtherWindowKeepsReceivingAfterOneCloses)
{
    open("main", "m", {A});
    open("ladder-1", "l", {A});
    sock().open();
    hub.fechar(page("main"), "m");
    const std::string frame = R"({"asset_id":"111","event_type":"last_trade_price"})";
    sock().receive(frame);
    EXPECT_EQ(to("main"), std::vector<std::string>{aberto("m")});
    EXPECT_EQ(to("ladder-1").back(), msg("l", frame));
    EXPECT_EQ(sock().sent.size(), 1u); // still subscribed for the other window: nothing sent
}

TEST_F(BookHubTest, LastChannelLeavingUnsubscribesThenTheConnectionClosesWithoutLadders)
{
    open("ladder-1", "l", {A, B});
    sock().open();
    // Moves the clock off zero, so that the idle start checked below can be told apart from a
    // default value.
    liveFor(5'000);
    hub.fechar(page("ladder-1"), "l");
    EXPECT_EQ(sock().sent.back(), sub({A, B}, "unsubscribe"));
    ASSERT_TRUE(hub.ociosaDesde(0));
    EXPECT_EQ(*hub.ociosaDesde(0), 5'000);
    // This ends at 34 s. Ticks come every 10 s from the opening, and the one at 30 s saw only 25 s
    // of idleness.
    liveFor(29'000);
    EXPECT_FALSE(sock().closedByClient);
    // Runs to 45 s; the tick at 40 s finds 35 s of idleness, which is past the limit.
    liveFor(11'000); // 40 s idle: the first tick past 30 s closes it
    EXPECT_TRUE(sock().closedByClient);
    EXPECT_EQ(situacao(), "0/0/0/0");
    EXPECT_EQ(to("ladder-1"), std::vector<std::string>{aberto("l")}); // nobody left to hear it
}

TEST_F(BookHubTest, AChannelJoiningAnIdleConnectionKeepsItAlive)
{
    open("ladder-1", "l", {A});
    sock().open();
    hub.fechar(page("ladder-1"), "l");
    // Idle since 0, the connection would be closed by the tick at 40 s; joining at 25 s must
    // cancel that, not merely delay it, which the 60 s below confirm.
    liveFor(25'000);
    open("ladder-2", "n", {B});
    EXPECT_EQ(ws.sockets().size(), 1u); // joins the idle connection
    EXPECT_EQ(sock().sent.back(), sub({B}, "subscribe"));
    EXPECT_EQ(to("ladder-2"), std::vector<std::string>{aberto("n")});
    liveFor(60'000);
    EXPECT_FALSE(sock().closedByClient);
    EXPECT_EQ(situacao(), "1/1/1/1");
}

TEST_F(BookHubTest, AnEngineChannelJoiningJustBeforeTheIdleTickKeepsTheConnection)
{
    open("ladder-1", "l", {A});
    sock().open();
    hub.fechar(page("ladder-1"), "l");
    // The tick at 30 s finds exactly 30 s of idleness, which is not past the limit, so 39 s is the
    // last full second before the tick that would close the connection.
    liveFor(39'000);
    // One thread: a join is either before the tick (kept) or after the close (a new connection).
    hub.abrirSessao("ladder-2", {A}, sink());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].tipo, "aberto"); // at once: the connection is open
    // A was unsubscribed when the connection became idle, so the returning token has to be
    // subscribed again even though the socket knew it before.
    EXPECT_EQ(sock().sent.back(), sub({A}, "subscribe"));
    liveFor(60'000);
    EXPECT_FALSE(sock().closedByClient);
    EXPECT_EQ(ws.sockets().size(), 1u);
}

TEST_F(BookHubTest, ChannelsOpenedWhileConnectingHearAbertoFromTheConnection)
{
    open("main", "m", {A});
    open("ladder-1", "l", {B, A});
    EXPECT_TRUE(emitted.empty());
    // Two channels and two distinct tokens wait on one connection; A is shared, so three entries
    // count as two.
    EXPECT_EQ(situacao(), "0/2/1/2");
    sock().open();
    // Tokens collected while connecting go up together in the first message, not as one message
    // per channel.
    EXPECT_EQ(sock().sent, std::vector<std::string>{sub({A, B}, nullptr)});
    EXPECT_EQ(to("main"), std::vector<std::string>{aberto("m")});
    EXPECT_EQ(to("ladder-1"), std::vector<std::string>{aberto("l")});
    EXPECT_EQ(situacao(), "1/2/1/2");
}

TEST_F(BookHubTest, EveryChannelLeavingBeforeTheSocketOpensClosesItSilently)
{
    open("main", "m", {A});
    // The socket is still connecting, so there is nothing to unsubscribe; the connection can only
    // be dropped when it opens.
    hub.fechar(page("main"), "m");
    sock().open();
    EXPECT_TRUE(sock().sent.empty());
    EXPECT_TRUE(sock().closedByClient);
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(situacao(), "0/0/0/0");
    open("main", "m", {A}); // a new connection, never the old one
    EXPECT_EQ(ws.sockets().size(), 2u);
}

TEST_F(BookHubTest, AFrameReachesEachMatchingChannelOnce)
{
    open("w1", "a", {A});
    open("w2", "b", {B});
    // This channel matches both parts of the frame and also names A twice, three possible matches
    // that must still give one delivery.
    open("w3", "ab", {A, B, A});
    open("w4", "c", {C});
    sock().open();
    emitted.clear();
    const std::string frame = R"([{"event_type":"book","asset_id":"111"},{"event_type":"book","asset_id":"222"}])";
    sock().receive(frame);
    // The frame is passed on whole: w1 follows only A and still receives the part about B, since
    // pages get the received text unfiltered.
    EXPECT_EQ(to("w1"), std::vector<std::string>{msg("a", frame)});
    EXPECT_EQ(to("w2"), std::vector<std::string>{msg("b", frame)});
    EXPECT_EQ(to("w3"), std::vector<std::string>{msg("ab", frame)});
    EXPECT_TRUE(to("w4").empty());
}

TEST_F(BookHubTest, FramesAreForwardedOnlyWhenTheyNameATokenWithinDepth)
{
    // Depth counts from the outermost value as 0. In [{"price_changes":[{...}]}] the object is at
    // 1, its list at 2 and the entry at 3, the deepest level that is read; one more array around
    // it puts the entry at 4. A numeric asset_id matches as text, and a price_changes key hides
    // changes even when its list is empty.
    struct Case {
        const char* frame;
        bool forwarded;
    } cases[] = {
        {R"({"asset_id":"111"})", true},
        {R"({"asset":"111"})", true},
        {R"({"asset_id":111})", true},
        {R"({"market":"0xabc","price_changes":[{"asset_id":"111","price":"0.5"}]})", true},
        {R"([{"price_changes":[{"asset_id":"111"}]}])", true},          // entries at depth 3
        {R"({"changes":[{"asset_id":"111"}]})", true},
        {R"({"price_changes":[],"changes":[{"asset_id":"111"}]})", false}, // changes only without price_changes
        {R"([[{"price_changes":[{"asset_id":"111"}]}]])", false},       // entries at depth 4
        {R"([[[[{"asset_id":"111"}]]]])", false},
        {R"([[[{"asset_id":"111"}]]])", true},
        {R"({"asset_id":"999"})", false},
        {R"({"asset_id":["111"]})", false},
        {"PONG", false},
        {"PING", false},
        {"not json {", false},
        {"", false},
        {R"("111")", false},
    };
    open("main", "m", {A});
    sock().open();
    for (const Case& c : cases) {
        // Starts each frame from nothing, so the size checked below is this frame's deliveries
        // alone.
        emitted.clear();
        sock().receive(c.frame);
        EXPECT_EQ(emitted.size(), c.forwarded ? 1u : 0u) << c.frame;
    }
}

TEST_F(BookHubTest, KeepAliveAndSilence)
{
    open("main", "m", {A});
    hub.abrirSessao("ladder-1", {A}, sink());
    sock().open();
    vt.advance(9'999);
    EXPECT_EQ(sock().sent.size(), 1u);
    vt.advance(1);
    EXPECT_EQ(sock().sent.back(), "PING"); // 10 s after the subscription
    vt.advance(5'000);
    sock().receive("PONG"); // at 15 s: the last thing heard
    vt.advance(35'000);     // tick at 50 s: exactly 35 s of silence is not enough
    EXPECT_FALSE(sock().closedByClient);
    EXPECT_EQ(sock().sent.back(), "PING");
    // The tick at 60 s finds 45 s of silence since the PONG at 15 s, beyond the 35 s allowed, and
    // closes the connection.
    vt.advance(10'000);
    EXPECT_TRUE(sock().closedByClient);
    EXPECT_EQ(to("main").back(), fechou("m", 4001, "a Polymarket parou de responder"));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().tipo, "fechou");
    EXPECT_EQ(heard.back().codigo, 4001);
    EXPECT_EQ(situacao(), "0/0/0/0");
    // Ticks at 10, 20, 30, 40 and 50 s each sent one; the tick at 60 s closed the socket instead
    // of pinging.
    EXPECT_EQ(std::count(sock().sent.begin(), sock().sent.end(), "PING"), 5);
}

TEST_F(BookHubTest, EveryEndReachesEveryChannelWithItsCodeAndReason)
{
    struct Case {
        const char* name;
        bool opened;
        int code;
        std::string reason;
        // A failure before the opening gets a prefix saying that it did not connect. After the
        // opening the peer's reason passes unchanged, except that 1006 without a reason gets a
        // text of its own; 1005 without one stays empty.
        std::string expected;
    } cases[] = {
        {"endpoint refused", false, 1006, "Connection refused", fechou("m", 1006, "não conectou: Connection refused")},
        {"peer going away", true, 1001, "server restart", fechou("m", 1001, "server restart")},
        {"close frame without code", true, 1005, "", fechou("m", 1005, "")},
        {"stream ended without a close frame", true, 1006, "", fechou("m", 1006, "conexão terminou")},
        {"read error", true, 1006, "SSL error", fechou("m", 1006, "SSL error")},
        {"policy", true, 1008, "too many subscriptions", fechou("m", 1008, "too many subscriptions")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emitted.clear();
        heard.clear();
        // The drop that ended the previous case removed every channel, so the same names open
        // again here on a new connection.
        open("main", "m", {A});
        open("ladder-1", "m", {A}); // same name, another window: its own channel
        const auto name = hub.abrirSessao("ladder-1", {A}, sink()).canal;
        if (c.opened)
            ws.last().open();
        ws.last().drop(c.code, c.reason);
        EXPECT_EQ(to("main").back(), c.expected);
        EXPECT_EQ(to("ladder-1").back(), c.expected);
        ASSERT_FALSE(heard.empty());
        // The end comes under the session's generated name, which is how its owner knows which of
        // its channels ended.
        EXPECT_EQ(heard.back().canal, name);
        EXPECT_EQ(heard.back().codigo, c.code);
        EXPECT_EQ(situacao(), "0/0/0/0");
    }
}

TEST_F(BookHubTest, AWindowGoingAwayReleasesItsChannelsSilently)
{
    open("ladder-1", "a", {A});
    open("ladder-1", "b", {B});
    open("ladder-2", "b", {B});
    sock().open();
    emitted.clear();
    hub.soltarJanela("ladder-1");
    EXPECT_EQ(sock().sent.back(), sub({A}, "unsubscribe")); // B is still in use by the other window
    EXPECT_TRUE(emitted.empty());
    // Only channel b of ladder-2 remains, with B as the single token.
    EXPECT_EQ(situacao(), "1/1/1/1");
}

TEST_F(BookHubTest, FiftyEntriesPerConnectionUnlessATokenIsShared)
{
    for (int i = 0; i < 12; ++i) {
        // The bases are 1000, 1004, 1008 and so on with one digit appended, giving 10000 to 10003,
        // then 10040 to 10043: 12 * 4 = 48 distinct tokens.
        const std::string base = std::to_string(1000 + i * 4);
        open("main", "c" + std::to_string(i), {base + "0", base + "1", base + "2", base + "3"});
    }
    EXPECT_EQ(ws.sockets().size(), 1u);
    open("main", "two", {"90", "91"}); // 48 + 2 = 50 fits
    EXPECT_EQ(ws.sockets().size(), 1u);
    open("main", "one-more", {"92"});
    EXPECT_EQ(ws.sockets().size(), 2u);
    open("main", "shares", {"10000", "93"}); // shares a token: joins the full connection anyway
    EXPECT_EQ(ws.sockets().size(), 2u);
    // 12 + 3 = 15 channels. The tokens are the 48 plus 90, 91, 92 and 93, which makes 52; 10000 is
    // not counted again.
    EXPECT_EQ(situacao(), "0/15/2/52");
}

TEST_F(BookHubTest, PagesReachOnlyTheirOwnWindowsChannels)
{
    open("ladder-1", "x", {A});
    const auto session = hub.abrirSessao("ladder-1", {B}, sink());
    // The name joins the window label and a running number; since it is predictable, a page could
    // name it, and ownership has to protect the channel.
    ASSERT_EQ(session.canal, "sess:ladder-1:1");
    sock().open();
    // Another window and the page of the session's own window try to close them.
    hub.fechar(page("ladder-2"), "x");
    // Window and channel name are both right here; what differs is the kind of owner, a page
    // instead of an engine session.
    hub.fechar(page("ladder-1"), session.canal, 4000);
    hub.soltarJanela("ladder-2");
    hub.soltarJanela("ladder-1"); // the page's own channel goes; the engine session's stays
    EXPECT_EQ(situacao(), "1/1/1/1");
    const std::string frame = R"({"asset_id":"222"})";
    sock().receive(frame);
    ASSERT_EQ(heard.back().tipo, "msg");
    EXPECT_EQ(heard.back().data, frame);
    // Sinks get the parsed frame along with the text, while pages get the text only.
    EXPECT_TRUE(heard.back().parsed);
    hub.soltarSessao("ladder-1");
    // The socket is still open but has neither channels nor tokens, so it now counts as idle.
    EXPECT_EQ(situacao(), "1/0/1/0");
}

TEST_F(BookHubTest, AnEngineOwnerEndsItsConnectionForEveryHolderAndReopensOntoAFreshOne)
{
    open("main", "m", {A});
    std::string name;
    std::vector<std::string> reopened;
    // The sink opens a new session from inside the event that ends its old one, so the hub must
    // accept new channels while it is still telling others about the close.
    name = hub.abrirSessao("ladder-1", {A}, [&](const EventoDoCanal& e) {
        heard.push_back(Heard{std::string(e.canal), std::string(EventoDoCanal::nomeDoTipo(e.tipo)), {}, e.codigo, std::string(e.motivo), false});
        if (e.tipo == EventoDoCanal::Tipo::Fechou)
            reopened.push_back(hub.abrirSessao("ladder-1", {A}, sink()).canal); // its own reconnect path
    }).canal;
    sock().open();
    // An unknown name is refused and must leave the connection alone; the next call still finds it
    // open.
    EXPECT_FALSE(hub.encerrarConexaoDoCanal(Dono::sessao("ladder-1"), "no-such", 4000, "book mudo"));
    EXPECT_TRUE(hub.encerrarConexaoDoCanal(Dono::sessao("ladder-1"), name, 4000, "book mudo"));
    EXPECT_TRUE(sock(0).closedByClient);
    // The page on the same connection hears the same code and reason, though it did not ask for
    // the end.
    EXPECT_EQ(to("main").back(), fechou("m", 4000, "book mudo"));
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0], "sess:ladder-1:2");
    ASSERT_EQ(ws.sockets().size(), 2u);
    // The one channel left is the reopened session, on a second socket that is still connecting;
    // joining the socket being closed would have lost it.
    EXPECT_EQ(situacao(), "0/1/1/1");
    sock(1).open();
    EXPECT_EQ(heard.back().tipo, "aberto");
    EXPECT_EQ(heard.back().canal, "sess:ladder-1:2");
    // The old socket lingers only long enough for its close frame to go out.
    vt.advance(2'000);
    EXPECT_FALSE(sock(0).alive);
}

TEST_F(BookHubTest, AConnectionFlowsWhileItForwardsFramesAndRenewingAChannelResubscribesOnlyItsTokens)
{
    const auto quiet = hub.abrirSessao("ladder-1", {A, A}, sink()).canal;
    open("main", "m", {B});
    const Dono owner = Dono::sessao("ladder-1");
    EXPECT_FALSE(hub.conexaoFluiu(owner, quiet, 45'000)) << "not yet open";
    sock().open();
    // Marks where the renewal check further down starts, past the first subscription.
    const std::size_t subscribed = sock().sent.size();
    liveFor(40'000);
    EXPECT_TRUE(hub.conexaoFluiu(owner, quiet, 45'000)) << "counted from the opening";
    // The last activity is exactly 40 s old and a window of 40 s does not include it. The PONGs
    // answered meanwhile did not count as flow either.
    EXPECT_FALSE(hub.conexaoFluiu(owner, quiet, 40'000));
    sock().receive(R"({"asset_id":"222"})"); // another token's frame: the connection flows
    sock().receive(R"({"event_type":"no_token"})"); // names no token: no feed frame
    liveFor(30'000);
    // The frame at 40 s is now 30 s old: inside a window of 45 s, but not inside one of exactly 30
    // s.
    EXPECT_TRUE(hub.conexaoFluiu(owner, quiet, 45'000));
    EXPECT_FALSE(hub.conexaoFluiu(owner, quiet, 30'000));
    EXPECT_FALSE(hub.conexaoFluiu(owner, "no-such", 45'000));
    EXPECT_FALSE(hub.conexaoFluiu(Dono::sessao("ladder-2"), quiet, 45'000)) << "another owner's channel";

    emitted.clear();
    heard.clear();
    EXPECT_FALSE(hub.renovarCanal(owner, "no-such"));
    // The page of the same window is not the session's owner, so knowing the name does not let it
    // renew.
    EXPECT_FALSE(hub.renovarCanal(page("ladder-1"), quiet));
    EXPECT_TRUE(hub.renovarCanal(owner, quiet));
    std::vector<std::string> sent(sock().sent.begin() + static_cast<std::ptrdiff_t>(subscribed), sock().sent.end());
    // The 70 s simulated above left keep-alive messages in between; without them only the renewal
    // remains to compare.
    sent.erase(std::remove(sent.begin(), sent.end(), "PING"), sent.end());
    // A, named twice by the channel, is renewed once, and B of the other channel is untouched
    // because the connection itself stays up.
    EXPECT_EQ(sent, (std::vector<std::string>{sub({A}, "unsubscribe"), sub({A}, "subscribe")}));
    EXPECT_FALSE(sock().closedByClient);
    EXPECT_TRUE(emitted.empty());
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(situacao(), "1/2/1/2");
}

TEST_F(BookHubTest, AnOwnerClosingAnotherChannelMidFanOutStopsItsDelivery)
{
    // Captured by reference and filled in after the first sink is created; it holds the name by
    // the time a message arrives.
    std::string second;
    hub.abrirSessao("ladder-1", {A}, [&](const EventoDoCanal& e) {
        if (e.tipo == EventoDoCanal::Tipo::Msg)
            hub.fechar(Dono::sessao("ladder-1"), second);
    });
    second = hub.abrirSessao("ladder-1", {A}, sink()).canal;
    sock().open();
    heard.clear();
    sock().receive(R"({"asset_id":"111"})");
    // Only the second channel writes to heard. The first is served before it and closes it, so the
    // rest of the delivery must notice that the channel is gone.
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(situacao(), "1/1/1/1");
}

TEST_F(BookHubTest, SubscriptionMessagesAreExactCompactJson)
{
    // Exact texts, since sub() builds the expectations of the other tests with this same function
    // and could not reveal a wrong format.
    EXPECT_EQ(inscricao({A, B}), R"({"assets_ids":["111","222"],"type":"market"})");
    EXPECT_EQ(inscricao({A}, "subscribe"), R"({"assets_ids":["111"],"operation":"subscribe"})");
    EXPECT_EQ(inscricao({A}, "unsubscribe"), R"({"assets_ids":["111"],"operation":"unsubscribe"})");
}
