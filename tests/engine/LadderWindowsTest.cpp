/*
 * Runs a whole engine against a scripted window service and checks which ladder window ends up
 * showing a token. The page labelled main calls open_ladder_window; the engine checks the
 * arguments, asks the service which windows exist, then either focuses the window registered for
 * the token or opens one under a new label. Pages with ladder labels register, switch and send
 * commands over the same bridge. Time is virtual, so the age at which an unlisted window counts as
 * gone can be tested to the millisecond. The tests read the outcome from the page replies and from
 * what the service recorded.
 */
#include "Engine.h"
#include "bridge/WindowHost.h"
#include "ladder/LadderWindowRegistry.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/StorageKeys.h"
#include "support/FakeHttp.h"
#include "support/FakePage.h"
#include "support/FakeWs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <set>

using namespace velkor;
using velkor::testing::FakePage;
namespace bj = boost::json;

namespace {

// The shell's window service as a script: records what the engine asks, lists the windows it is told exist.
struct FakeWindows final : WindowHost {
    std::vector<WindowSpec> opened;
    std::vector<std::string> focused;
    // Filled by the tests alone: open() does not add to it. A window opened but not inserted here
    // is one the shell has not listed yet.
    std::set<std::string> existing;
    // Counts calls to list(), so a test can tell a request refused by its arguments from one that
    // got as far as asking the shell.
    int lists = 0;

    void open(const WindowSpec& spec) override { opened.push_back(spec); }
    void focus(const std::string& label) override { focused.push_back(label); }
    void close(const std::string&) override {}
    void minimize(const std::string&) override {}
    void setTitle(const std::string&, const std::string&) override {}
    void setSize(const std::string&, int, int) override {}
    void setMinSize(const std::string&, int, int) override {}
    void setAlwaysOnTop(const std::string&, bool) override {}
    void startDrag(const std::string&) override {}
    void startResize(const std::string&, const std::string&) override {}
    // Answers null before returning, so a caller waiting for the geometry is never left hanging.
    void geometry(const std::string&, std::function<void(bj::value)> done) override { done(nullptr); }
    void list(std::function<void(bj::value)> done) override
    {
        ++lists;
        bj::array labels;
        for (const auto& l : existing)
            labels.emplace_back(l);
        // The callback runs before list() returns. That lets open_ladder_window finish inside the
        // page's call, and the fixture's open() can read the reply straight away without advancing
        // the clock.
        done(labels);
    }
};

struct LadderWindowsTest : ::testing::Test {
    // Declaration order matters in this fixture. The engine's initializer uses the clock, the HTTP
    // and socket fakes and the windows, and the page needs the engine's bridge. Destruction runs
    // in reverse, so the page goes before the engine and the engine before the fakes it was given.
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    FakeWindows windows;
    std::unique_ptr<Engine> engine = [this] {
        QString error;
        auto e = Engine::create(Runtime{vt, vt, http, ws}, EngineConfig{}, &error);
        // Done before the main page is built, so the first command of a test already finds the
        // window service in place.
        e->useWindows(windows);
        return e;
    }();
    FakePage main{engine->bridge(), "main"};

    static std::string result(const FakePage& page, int id)
    {
        const auto* r = page.reply(id);
        if (!r)
            return "<no reply>";
        // A failed call yields its whole error object, for example {"text":"token inválido"},
        // which is why the refusals expected below are written as objects and not as bare text.
        return json::write(r->at("ok") == true ? r->at("value") : r->at("error"));
    }
    // Opens from the main window; answers the label of the window opened or focused.
    std::string open(const std::string& token, bj::object extra = {})
    {
        // The arguments are taken by value, so adding the token leaves the caller's object alone.
        extra["tokenId"] = token;
        const int id = main.call("open_ladder_window", extra);
        const auto* r = main.reply(id);
        // A missing reply, an error and a success without an object all become the same marker.
        // The null answered for an empty token would therefore read as refused here.
        if (!r || r->at("ok") != true || !r->at("value").is_object())
            return "<refused>";
        return std::string(r->at("value").at("label").as_string());
    }
};

// Follows one token through the two ways a window counts as alive: being young, or being listed by
// the shell.
TEST_F(LadderWindowsTest, AWindowForTheSameTokenIsFocusedEvenBeforeTheShellListsIt)
{
    const std::string first = open("111");
    ASSERT_EQ(windows.opened.size(), 1u);
    // The last millisecond of the grace period. The fake shell lists nothing here, so age alone
    // keeps the first window alive.
    vt.advance(3999);
    EXPECT_EQ(open("111"), first) << "younger than 4000 ms counts as alive";
    EXPECT_EQ(windows.focused, std::vector<std::string>{first});
    EXPECT_EQ(windows.opened.size(), 1u);

    // Brings the age to exactly 4000 ms, which no longer counts as young. The focus at 3999 ms did
    // not restart the age, or the first window would still be found.
    vt.advance(1);
    const std::string second = open("111");
    EXPECT_NE(second, first) << "never listed by the shell and 4000 ms old: gone";
    EXPECT_EQ(windows.opened.size(), 2u);

    // From here the second window is listed, and 60 seconds, far beyond the 4000 ms limit, no
    // longer matter.
    windows.existing.insert(second);
    vt.advance(60'000);
    EXPECT_EQ(open("111"), second) << "a window the shell lists stays alive";
    EXPECT_EQ(windows.opened.size(), 2u);
}

// Uses open() from the main page as a probe: the label it answers is the window the registry
// currently prefers for that token.
TEST_F(LadderWindowsTest, TheNewestEntryForATokenWinsAndASwitchReRegisters)
{
    FakePage a(engine->bridge(), "ladder-a", "/ladder");
    FakePage b(engine->bridge(), "ladder-b", "/ladder");
    windows.existing = {"ladder-a", "ladder-b"};
    EXPECT_EQ(result(a, a.call("register_ladder_window", bj::object{{"token", "5"}})), "null");
    // Separates the two registrations in time, so that one of them is the newest.
    vt.advance(10);
    EXPECT_EQ(result(b, b.call("register_ladder_window", bj::object{{"token", "5"}})), "null");
    EXPECT_EQ(open("5"), "ladder-b");

    // Time has moved on, so if this repeated registration refreshed its entry, ladder-a would
    // become the newest holder of token 5 and the next probe would answer it.
    vt.advance(10);
    EXPECT_EQ(result(a, a.call("register_ladder_window", bj::object{{"token", "5"}})), "null");
    EXPECT_EQ(open("5"), "ladder-b") << "registering a token a label already holds writes nothing";

    // The switch moves ladder-b from token 5 to token 6, which leaves ladder-a as the remaining
    // holder of 5. The answer is the new route, with the title percent-encoded as UTF-8 bytes: the
    // dash takes three (E2 80 94) and the middle dot two (C2 B7).
    const int id = b.call("switch_ladder_window", bj::object{{"tokenId", "6"}, {"title", "A — B · Sim"}, {"conditionId", "0x" + std::string(64, 'a')}});
    EXPECT_EQ(result(b, id), "\"/ladder?token=6&popup=true&title=A%20%E2%80%94%20B%20%C2%B7%20Sim&cond=0x" + std::string(64, 'a') + "\"");
    EXPECT_EQ(open("6"), "ladder-b");
    EXPECT_EQ(open("5"), "ladder-a");
    // Each probe above was met by focusing a listed window, so nothing was opened.
    EXPECT_TRUE(windows.opened.empty());
}

// Checks the limit twice, first on a registry used directly and then through the engine's command.
TEST_F(LadderWindowsTest, TheRegistryKeepsTheThirtyTwoNewest)
{
    ladder::LadderWindowRegistry registry(vt);
    for (int i = 0; i < 33; ++i) {
        registry.registrar("ladder-" + std::to_string(i), std::to_string(1000 + i));
        // Gives each entry its own time. With 33 entries for 32 places, the one from the first
        // step, ladder-0, is the oldest and drops out.
        vt.advance(1);
    }
    ASSERT_EQ(registry.entries().size(), 32u);
    EXPECT_EQ(registry.entries().count("ladder-0"), 0u);
    // Names all 33 labels as existing, ladder-0 included. The miss for token 1000 then comes from
    // the dropped entry and not from a window the shell fails to list.
    std::set<std::string> all;
    for (int i = 0; i < 33; ++i)
        all.insert("ladder-" + std::to_string(i));
    EXPECT_FALSE(registry.janelaDoToken("1000", all));
    EXPECT_EQ(registry.janelaDoToken("1001", all), "ladder-1");
    registry.registrar("", "1");
    registry.registrar("ladder-x", "");
    EXPECT_EQ(registry.entries().size(), 32u) << "an entry without label or token is not kept";

    // Through the command: the 33rd window pushes out the first, whose token then opens a new window.
    for (int i = 0; i < 33; ++i) {
        // Lists each window as soon as it opens, so from here on the outcome depends on the
        // registry and not on window age.
        windows.existing.insert(open(std::to_string(1000 + i)));
        vt.advance(1);
    }
    ASSERT_EQ(windows.opened.size(), 33u);
    // Token 1001 is still registered, so its window is focused and the count stays at 33. Token
    // 1000 has lost its entry, so a 34th window opens although the shell still lists the old one.
    open("1001");
    EXPECT_EQ(windows.opened.size(), 33u);
    open("1000");
    EXPECT_EQ(windows.opened.size(), 34u);
}

TEST_F(LadderWindowsTest, ANewWindowGetsItsAddressSizeAndLabel)
{
    // The stored size is judged field by field: the width of 5000 is replaced by 280, while the
    // height of 640.4 is kept and rounded to 640. One bad value does not discard the other.
    engine->store().set(keys::kLadderSession, R"({"width":5000,"height":640.4,"ordersHeight":20})");
    // Two prefix characters and 64 hex digits, the last in upper case. The route checked below
    // carries it with its case unchanged.
    const std::string cond = "0x" + std::string(63, 'b') + "C";
    // Passes all the optional arguments at once. The position is rounded too, 100.4 to 100, and a
    // negative y is accepted.
    const std::string label = open("42", bj::object{{"title", "Flamengo x Palmeiras — Total · Over"}, {"oppTokenId", "43"},
                                                    {"oppLabel", "Under & co"}, {"conditionId", cond}, {"eventId", "ev-9"},
                                                    {"x", 100.4}, {"y", -20}});
    ASSERT_EQ(windows.opened.size(), 1u);
    const WindowSpec& spec = windows.opened[0];
    EXPECT_EQ(spec.label, label);
    // Fixes the order of the query parameters as well as their encoding. The ampersand in the
    // opposite label must become %26, or it would end that parameter early.
    EXPECT_EQ(spec.route, "/ladder?token=42&popup=true&title=Flamengo%20x%20Palmeiras%20%E2%80%94%20Total%20%C2%B7%20Over"
                          "&opp=43&oppLabel=Under%20%26%20co&cond=" + cond + "&ev=ev-9");
    EXPECT_EQ(spec.title, "Flamengo x Palmeiras — Total · Over");
    EXPECT_EQ(spec.width, 280) << "5000 is out of range";
    EXPECT_EQ(spec.height, 640);
    EXPECT_EQ(spec.minWidth, 150);
    EXPECT_EQ(spec.minHeight, 40);
    EXPECT_TRUE(spec.frameless);
    EXPECT_EQ(spec.x, 100);
    EXPECT_EQ(spec.y, -20);

    // Only the token is given: the window gets a default title while the route keeps an empty one,
    // the absent parameters are left out of the route, and the position stays unset.
    open("44");
    EXPECT_EQ(windows.opened[1].title, "Velkor — Ladder");
    EXPECT_EQ(windows.opened[1].route, "/ladder?token=44&popup=true&title=");
    EXPECT_FALSE(windows.opened[1].x);

    // "ladder-" + the wall time in base 36 + "-" + the counter in base 36 + three base-36 characters.
    const std::string prefix = "ladder-" + ladder::base36(static_cast<std::uint64_t>(vt.wallMs())) + "-2";
    // The clock has not moved since the window opened, so the wall time in the label can be
    // recomputed here. The counter is 2 because this is the second window of this engine. The last
    // three characters are not predicted, so only their number and alphabet are checked.
    ASSERT_EQ(windows.opened[1].label.size(), prefix.size() + 3);
    EXPECT_EQ(windows.opened[1].label.substr(0, prefix.size()), prefix);
    for (char c : windows.opened[1].label.substr(prefix.size()))
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'z')) << c;
}

// Refusals must leave no trace: no shell query, no window, no focus and no registry entry.
TEST_F(LadderWindowsTest, BadTargetsAreRefusedAndChangeNothing)
{
    // Dropping one digit gives an identifier that is one too short, and adding a g to that
    // restores the length with a character that is not hex. Length and alphabet are thus tested
    // apart.
    const std::string hex64 = std::string(64, 'f');
    // Two kinds of refusal are mixed here. Values of the right type with bad content get a short
    // Portuguese text, while a missing key or a wrong type gets a message naming the argument and
    // the command.
    const struct {
        bj::object args;
        std::string error;
    } cases[] = {
        {{{"tokenId", "12a"}}, "token inválido"},
        {{{"tokenId", std::string(101, '1')}}, "token inválido"},
        {{{"tokenId", "1"}, {"oppTokenId", "x"}}, "token oposto inválido"},
        {{{"tokenId", "1"}, {"conditionId", "0x" + hex64.substr(1)}}, "condição inválida"},
        {{{"tokenId", "1"}, {"conditionId", "0y" + hex64}}, "condição inválida"},
        {{{"tokenId", "1"}, {"conditionId", "0x" + hex64.substr(1) + "g"}}, "condição inválida"},
        {{{"tokenId", "1"}, {"eventId", "a/b"}}, "evento inválido"},
        {{{"tokenId", "1"}, {"eventId", std::string(101, 'e')}}, "evento inválido"},
        {{{"tokenId", "1"}, {"title", std::string(301, 't')}}, "título inválido"},
        {{{"tokenId", "1"}, {"title", "a\nb"}}, "título inválido"},
        {{{"tokenId", "1"}, {"oppLabel", std::string(121, 'o')}}, "rótulo oposto inválido"},
        {{{"tokenId", "1"}, {"x", 1e9}}, "posição inválida"},
        {{{"tokenId", "1"}, {"title", 7}}, "invalid args `title` for command `open_ladder_window`: expected a string"},
        {{{"title", "t"}}, "invalid args `tokenId` for command `open_ladder_window`: missing required key tokenId"},
        {{{"tokenId", "1"}, {"y", "3"}}, "invalid args `y` for command `open_ladder_window`: expected a number"},
    };
    for (const auto& c : cases) {
        const int id = main.call("open_ladder_window", c.args);
        EXPECT_EQ(json::write(main.reply(id)->at("error").at("text")), json::write(bj::value(c.error))) << json::write(c.args);
    }
    // An empty token is not an error for this command, unlike for switch_ladder_window further
    // down, which refuses it.
    EXPECT_EQ(result(main, main.call("open_ladder_window", bj::object{{"tokenId", ""}})), "null") << "no token: nothing to open";
    // Still zero after all the calls above, so the arguments are checked before the shell is asked
    // anything.
    EXPECT_EQ(windows.lists, 0);
    EXPECT_TRUE(windows.opened.empty());
    EXPECT_TRUE(windows.focused.empty());

    FakePage ladder(engine->bridge(), "ladder-z", "/ladder");
    EXPECT_EQ(result(ladder, ladder.call("register_ladder_window", bj::object{{"token", "1x"}})), R"({"text":"token inválido"})");
    EXPECT_EQ(result(ladder, ladder.call("switch_ladder_window", bj::object{{"tokenId", ""}})), R"({"text":"token inválido"})");
    EXPECT_EQ(result(ladder, ladder.call("switch_ladder_window", bj::object{{"tokenId", "9"}, {"eventId", "?"}})), R"({"text":"evento inválido"})");
    EXPECT_EQ(result(main, main.call("switch_ladder_window", bj::object{{"tokenId", "9"}})),
              R"({"text":"command switch_ladder_window not allowed in this window"})");
    // Token 9 appeared in two refused switches, one with a bad event and one from the wrong
    // window. Had either registered it, its window would be young enough to be focused, and
    // nothing would open.
    open("9");
    EXPECT_EQ(windows.opened.size(), 1u) << "no refused call registered the token";
}

// Two senders and two receivers: each ladder page must end up with two signals, its own and the
// other's.
TEST_F(LadderWindowsTest, CenterAllReachesEveryLadderWindowIncludingTheSender)
{
    FakePage a(engine->bridge(), "ladder-a", "/ladder");
    FakePage b(engine->bridge(), "ladder-b", "/ladder");
    EXPECT_EQ(result(a, a.call("ladder_center_all")), "null");
    EXPECT_EQ(result(b, b.call("ladder_center_all")), "null");
    for (const FakePage* p : {&a, &b}) {
        const auto signals = p->events("ladder:centerAll");
        ASSERT_EQ(signals.size(), 2u);
        EXPECT_NE(signals[0].at("id"), signals[1].at("id")) << "each signal has its own id";
    }
    // The main page hangs on the same bridge but is left out, both as a receiver and as a sender.
    EXPECT_TRUE(main.events("ladder:centerAll").empty());
    EXPECT_NE(result(main, main.call("ladder_center_all")), "null");
}

// The ladder page here never opens a book, so well-formed trades stop at the missing market. That
// makes the order of the checks visible: a bad argument is reported first, with its own text.
TEST_F(LadderWindowsTest, TradeAndCancelIntentsAreCheckedAndCancelsWithoutOrdersCancelNothing)
{
    FakePage ladder(engine->bridge(), "ladder-a", "/ladder");
    const std::string noMarket = R"({"text":"janela sem mercado"})";
    const std::string orderId = "0x" + std::string(64, '1');
    // With no orders to cancel, a valid cancel succeeds with both counts at zero instead of
    // failing.
    const std::string none = R"({"cancelados":0,"falharam":0})";
    // The rows pin the edges of the checks. Prices 0.001 and 0.999 pass while 0.0 and 1.0 do not;
    // a price without a leading digit or with seven decimals is refused. Stakes of 0, -1 and 1e8
    // are refused, and so is a side in capitals. A short order id is refused even when the price
    // beside it is valid.
    const struct {
        const char* command;
        bj::object args;
        std::string answer;
    } cases[] = {
        // A window that opened no market places nothing.
        {"ladder_handle_trade", {{"side", "back"}, {"price", "0.45"}, {"stake", 10}, {"valueMode", "cotas"}}, noMarket},
        {"ladder_handle_trade", {{"side", "lay"}, {"price", "0.001"}, {"stake", 2.5}, {"valueMode", "liability"}}, noMarket},
        {"ladder_handle_trade", {{"side", "back"}, {"price", "0.5"}, {"stake", 1e8}, {"valueMode", "stake"}}, R"({"text":"valor inválido"})"},
        {"ladder_handle_trade", {{"side", "back"}, {"price", "0.5"}, {"stake", -1}, {"valueMode", "cotas"}}, R"({"text":"valor inválido"})"},
        {"ladder_handle_trade", {{"side", "BACK"}, {"price", "0.45"}, {"stake", 10}, {"valueMode", "cotas"}}, R"({"text":"lado inválido"})"},
        {"ladder_handle_trade", {{"side", "back"}, {"price", "1.0"}, {"stake", 10}, {"valueMode", "cotas"}}, R"({"text":"preço inválido"})"},
        {"ladder_handle_trade", {{"side", "back"}, {"price", "0.0"}, {"stake", 10}, {"valueMode", "cotas"}}, R"({"text":"preço inválido"})"},
        {"ladder_handle_trade", {{"side", "back"}, {"price", "0.5"}, {"stake", 0}, {"valueMode", "cotas"}}, R"({"text":"valor inválido"})"},
        {"ladder_handle_trade", {{"side", "back"}, {"price", "0.5"}, {"stake", 1}, {"valueMode", "dinheiro"}}, R"({"text":"modo de valor inválido"})"},
        {"ladder_merge_pairs", {{"maxPairs", 5}}, noMarket},
        {"ladder_merge_pairs", {{"maxPairs", 0}}, R"({"text":"quantidade de pares inválida"})"},
        {"ladder_merge_pairs", {{"maxPairs", 1e10}}, R"({"text":"quantidade de pares inválida"})"},
        {"ladder_v2_check", {}, noMarket},
        {"ladder_v2_approve", {}, noMarket},
        {"ladder_reconhecer_plantada", {}, R"({"reconhecida":false})"},
        {"ladder_cancel_orders_at", {{"price", "0.50"}}, none},
        {"ladder_cancel_orders_at", {{"price", "0.5"}, {"ids", bj::array{"0x12"}}}, R"({"text":"ordem inválida"})"},
        {"ladder_cancel_orders_at", {{"price", ".5"}}, R"({"text":"preço inválido"})"},
        {"ladder_cancel_order", {{"orderId", orderId}}, none},
        {"ladder_cancel_order", {{"orderId", "1"}}, R"({"text":"ordem inválida"})"},
        {"ladder_cancel_all", {}, none},
        {"ladder_cancel_back", {}, none},
        {"ladder_cancel_lay", {}, none},
        {"ladder_close_at_price", {{"price", "0.999"}}, noMarket},
        {"ladder_close_at_price", {{"price", "0.1234567"}}, R"({"text":"preço inválido"})"},
        {"ladder_close_market", {}, noMarket},
    };
    for (const auto& c : cases)
        EXPECT_EQ(result(ladder, ladder.call(c.command, c.args)), c.answer) << c.command << " " << json::write(c.args);
    EXPECT_EQ(result(main, main.call("ladder_cancel_all")), R"({"text":"command ladder_cancel_all not allowed in this window"})");
}

} // namespace
