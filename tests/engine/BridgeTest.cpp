/*
 * Plays browser windows against a BridgeHost through FakePage objects: a page calls a command by
 * name, and the test reads back the reply, the store events or the slice messages that page
 * received. Commands, store broadcasts, sessions and slices share one host per test, with an
 * in-memory store and virtual time, so slice messages move when a test advances the clock and
 * store events when it flushes. The last test needs no host and checks that a merge patch leads
 * from one JSON value to another.
 */
#include "bridge/BridgeHost.h"
#include "bridge/MergePatch.h"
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

// Member order matters: host is built from vt, http, ws and *store, so they must be declared
// before it, and they are then also destroyed after it.
struct BridgeHostTest : ::testing::Test {
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    std::unique_ptr<KvStore> store = [] {
        QString error;
        return KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    }();
    BridgeHost host{Runtime{vt, vt, http, ws}, *store};
    int runs = 0;

    // The handlers do nothing but count and reply, so `runs` shows whether a call got past the
    // argument and window checks. An argument with a third field of true is optional, as `codigo`
    // is; `key`, `remember` and `canal` must be given.
    void SetUp() override
    {
        host.dispatcher().add(Command{"arm_signing_key",
                                      {{"key", ArgType::Text}, {"remember", ArgType::Bool}},
                                      kMainOnly | kLadderOnly,
                                      [this](const Caller&, const bj::object&, Reply reply) {
                                          ++runs;
                                          reply(bj::value(nullptr));
                                      }});
        host.dispatcher().add(Command{"book_fechar",
                                      {{"canal", ArgType::Text}, {"codigo", ArgType::UInt16, true}},
                                      kMainOnly | kLadderOnly,
                                      [this](const Caller&, const bj::object& args, Reply reply) {
                                          ++runs;
                                          // if_contains gives a null pointer for a missing key but
                                          // a valid pointer to a JSON null for an explicit null.
                                          // Both must be tested before to_number, and both end as
                                          // 1000.
                                          const auto* code = args.if_contains("codigo");
                                          reply(bj::value(code && !code->is_null() ? code->to_number<int>() : 1000));
                                      }});
        host.dispatcher().add(Command{"main_only", {}, kMainOnly, [this](const Caller&, const bj::object&, Reply reply) {
                                          ++runs;
                                          reply(bj::value(true));
                                      }});
    }
};

// A missing reply and a successful one both become "<no error>", so the caller sees a plain text
// mismatch instead of dereferencing a null pointer.
std::string errorText(const bj::object* reply)
{
    return reply && reply->at("ok") == false ? std::string(reply->at("error").at("text").as_string()) : "<no error>";
}

} // namespace

// Each row expects the exact refusal text, because pages see that text. The name lookup is
// case-sensitive, so Arm_Signing_Key is reported as not found although arm_signing_key exists.
TEST_F(BridgeHostTest, RefusalsNameCommandAndKeyAndRunNothing)
{
    FakePage main(host, "main");
    FakePage ladder(host, "ladder-7");
    struct Case {
        FakePage* page;
        const char* command;
        bj::value args;
        const char* error;
    } cases[] = {
        {&main, "arm_signing_key", {{"key", "0xabc"}},
         "invalid args `remember` for command `arm_signing_key`: missing required key remember"},
        {&main, "arm_signing_key", {{"key", "0xabc"}, {"remember", "yes"}},
         "invalid args `remember` for command `arm_signing_key`: expected a boolean"},
        {&main, "arm_signing_key", {{"key", nullptr}, {"remember", true}},
         "invalid args `key` for command `arm_signing_key`: expected a string, got null"},
        {&main, "arm_signing_key", bj::value("not an object"), "invalid args for command `arm_signing_key`: expected an object"},
        {&main, "Arm_Signing_Key", {{"key", "0xabc"}, {"remember", true}}, "command Arm_Signing_Key not found"},
        {&main, "no_such_command", {}, "command no_such_command not found"},
        {&main, "book_fechar", {{"canal", "c"}, {"codigo", 70000}},
         "invalid args `codigo` for command `book_fechar`: expected an integer from 0 to 65535"},
        {&ladder, "main_only", {}, "command main_only not allowed in this window"},
        {&ladder, "store_set", {{"key", "velkor_pnl_x"}, {"value", "{}"}}, "key velkor_pnl_x is not writable from a page"},
    };
    for (auto& c : cases) {
        const int id = c.page->call(c.command, c.args);
        EXPECT_EQ(errorText(c.page->reply(id)), c.error) << c.command;
    }
    EXPECT_EQ(runs, 0);
    // store_set is not one of the counting commands, so `runs` cannot show that its refusal had no
    // effect; the empty store does.
    EXPECT_TRUE(store->entries().empty());

    // Optional arguments may be absent or null.
    const int absent = main.call("book_fechar", {{"canal", "c"}});
    const int null = main.call("book_fechar", {{"canal", "c"}, {"codigo", nullptr}});
    const int given = main.call("book_fechar", {{"canal", "c"}, {"codigo", 4000}});
    EXPECT_EQ(main.reply(absent)->at("value"), 1000);
    EXPECT_EQ(main.reply(null)->at("value"), 1000);
    EXPECT_EQ(main.reply(given)->at("value"), 4000);
}

// A write has two moments: the reply and the mirror change at once, while the event to other
// windows waits for the flush. The checks before and after flush() keep those moments apart.
TEST_F(BridgeHostTest, StoreWritesReachOtherWindowsOnlyAfterCommit)
{
    FakePage a(host, "main");
    FakePage b(host, "ladder-1");
    std::string boot;
    host.setMirrorListener([&boot](std::string mirror) { boot = std::move(mirror); });
    // The value is JSON text stored as a string, not as an object, which is why its quotes appear
    // escaped inside the mirror text checked below.
    const int id = a.call("store_set", {{"key", "velkor_lang"}, {"value", "{\"lang\":\"en\"}"}});
    EXPECT_EQ(a.reply(id)->at("value"), true);
    EXPECT_TRUE(b.events("store:changed").empty()) << "not before the commit";
    EXPECT_EQ(boot, R"({"velkor_lang":"{\"lang\":\"en\"}"})") << "a page that loads now starts from the engine's view";
    store->flush();
    EXPECT_TRUE(a.events("store:changed").empty()) << "the writer is not told of its own write";
    ASSERT_EQ(b.events("store:changed").size(), 1u);
    EXPECT_EQ(b.events("store:changed")[0], (bj::value{{"key", "velkor_lang"}, {"value", "{\"lang\":\"en\"}"}}));
    EXPECT_EQ(host.mirror().at("velkor_lang"), "{\"lang\":\"en\"}");

    // Engine caches are neither mirrored nor announced.
    store->set("velkor_vol_1", "{}");
    // Without this flush the event count would stay at 1 simply because nothing had been
    // committed, and the check would prove nothing.
    store->flush();
    EXPECT_EQ(b.events("store:changed").size(), 1u);
    EXPECT_FALSE(host.mirror().contains("velkor_vol_1"));

    // A window that connects later gets the committed value in its welcome.
    FakePage c(host, "ladder-2");
    EXPECT_EQ(c.received().front().at("store").at("velkor_lang"), "{\"lang\":\"en\"}");

    const int cleared = a.call("store_clear");
    EXPECT_EQ(a.reply(cleared)->at("value"), true);
    store->flush();
    // Clearing is announced with a null key as well as a null value; a page must read that as the
    // whole store going, not as one key removed.
    EXPECT_EQ(b.events("store:changed").back(), (bj::value{{"key", nullptr}, {"value", nullptr}}));
    EXPECT_TRUE(store->entries().empty());
}

// The second write has 12 characters of key and 120 of value. It is refused under a quota of 200,
// so the size counted is larger than the character count. The refusal arrives as a successful
// reply holding false, not as an error, and only the first write is announced.
TEST_F(BridgeHostTest, FullStoreRefusesTheWriteAndKeepsTheOldValue)
{
    store->setQuotaBytes(200);
    FakePage a(host, "main");
    FakePage b(host, "ladder-1");
    a.call("store_set", {{"key", "velkor_theme"}, {"value", "classic"}});
    const int id = a.call("store_set", {{"key", "velkor_theme"}, {"value", std::string(120, 'x')}});
    EXPECT_EQ(a.reply(id)->at("value"), false);
    EXPECT_EQ(store->get("velkor_theme"), "classic");
    store->flush();
    EXPECT_EQ(b.events("store:changed").size(), 1u);
}

TEST_F(BridgeHostTest, ReloadEndsTheSessionAndDropsItsLateAnswers)
{
    // Keeping the Reply lets the test answer after the page that asked has gone.
    Reply held;
    host.dispatcher().add(Command{"slow", {}, kMainOnly, [&](const Caller&, const bj::object&, Reply reply) { held = reply; }});
    std::vector<std::string> ended;
    host.onSessionEnding([&](WindowSession& s) { ended.push_back(s.label()); });
    FakePage a(host, "main");
    // The label "main" is used again after the reload, so only the session id can tell the old
    // session from the new one.
    const auto firstId = host.session("main")->id();
    const int id = a.call("slow");
    a.reloading();
    EXPECT_EQ(ended, std::vector<std::string>{"main"});
    EXPECT_EQ(host.session("main"), nullptr);
    a.hello();
    ASSERT_NE(host.session("main"), nullptr);
    EXPECT_NE(host.session("main")->id(), firstId);
    // A new session with the same label is live by now, so dropping the answer must depend on the
    // session that asked and not on the label.
    held(bj::value("late"));
    EXPECT_EQ(a.reply(id), nullptr) << "an answer for the old page is dropped";
    a.close();
    EXPECT_EQ(ended.size(), 2u);
}

// The path decides between main and ladder labels, and a requested label is kept only if it is a
// free ladder one. forged asks for ladder-abc while asked holds it and gets ladder-tab-3; bad asks
// for main from /markets and gets main-3.
TEST_F(BridgeHostTest, ServedTabsGetLabelsFromTheEngine)
{
    FakePage first(host, "");
    FakePage second(host, "");
    FakePage ladder(host, "", "/ladder?token=1");
    FakePage asked(host, "");
    asked.hello("/ladder?token=2", "ladder-abc");
    FakePage forged(host, "");
    forged.hello("/ladder", "ladder-abc"); // already taken
    FakePage bad(host, "");
    bad.hello("/markets", "main");         // a page cannot pick a main label
    EXPECT_EQ(first.label(), "main");
    EXPECT_EQ(second.label(), "main-2");
    EXPECT_EQ(ladder.label(), "ladder-tab-2");
    EXPECT_EQ(asked.label(), "ladder-abc");
    EXPECT_EQ(forged.label(), "ladder-tab-3");
    EXPECT_EQ(bad.label(), "main-3");
}

TEST_F(BridgeHostTest, SlicesCoalesceABurstAndResyncAfterAGap)
{
    FakePage page(host, "ladder-1");
    page.subscribe("book");
    auto& slices = host.session("ladder-1")->slices();
    // 1,000 updates a second for one second, one level changing each millisecond.
    for (int i = 0; i < 1000; ++i) {
        // The 40 levels are rewritten in turn, so coalescing must keep the newest value of each:
        // level 3 ends at 963 and level 39 at 999.
        slices.update("book", bj::value{{"bids", {{std::to_string(i % 40), std::to_string(i)}}}});
        vt.advance(1);
    }
    vt.advance(100);
    const int messages = page.sliceMessages("book");
    // 1000 / 16 is 62 in integer division, so 62 to 65 messages pass: about one per 16 ms instead
    // of one per update.
    EXPECT_LE(messages, 1 + 1000 / 16 + 2);
    EXPECT_GE(messages, 1000 / 16);
    EXPECT_EQ(page.sliceValue("book"), *slices.value("book"));

    // Removals travel as nulls; the page's copy still matches.
    slices.update("book", bj::value{{"bids", {{"3", nullptr}}}});
    vt.advance(20);
    EXPECT_EQ(page.sliceValue("book"), *slices.value("book"));
    EXPECT_FALSE(page.sliceValue("book").at("bids").as_object().contains("3"));

    // A page that saw a gap asks again and receives the whole value.
    page.sendRaw(R"({"t":"resync","slice":"book"})");
    vt.advance(20);
    const auto& last = page.received().back().as_object();
    EXPECT_TRUE(last.contains("full"));
    EXPECT_EQ(last.at("full"), *slices.value("book"));

    // Unsubscribed slices are kept current but not sent.
    page.sendRaw(R"({"t":"unsub","slice":"book"})");
    // Counted after the unsubscribe, so the set() below is the only change that could raise it.
    const int before = page.sliceMessages("book");
    slices.set("book", bj::value{{"bids", bj::object()}});
    vt.advance(50);
    EXPECT_EQ(page.sliceMessages("book"), before);
}

// In a merge patch a null removes a key, so the first case must carry a null for b.y. Arrays have
// no partial form: going from [1,2] to [2] sends the whole new list.
TEST(MergePatch, DiffAppliesBackToTheTarget)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"a":1,"b":{"x":1,"y":2}})", R"({"a":2,"b":{"x":1}})"},
        {R"({"a":{"x":1}})", R"({"a":"flat"})"},
        {R"({"a":"flat"})", R"({"a":{"x":1}})"},
        {R"({"list":[1,2]})", R"({"list":[2]})"},
        {R"({})", R"({"deep":{"er":{"est":true}}})"},
    };
    for (const auto& [from, to] : cases) {
        bj::value target = bj::parse(from);
        const auto patch = mergepatch::diff(target, bj::parse(to));
        ASSERT_TRUE(patch) << from;
        mergepatch::apply(target, *patch);
        EXPECT_EQ(target, bj::parse(to)) << from << " -> " << to;
    }
    // A target that itself holds a null cannot be expressed, since the patch {"a":null} would
    // remove `a` instead of setting it. diff reports this with an empty result.
    EXPECT_FALSE(mergepatch::diff(bj::parse(R"({"a":1})"), bj::parse(R"({"a":null})")));
}
