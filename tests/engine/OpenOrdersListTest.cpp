/*
 * Checks on a virtual clock which orders OpenOrdersList shows, when it reads the exchange's list
 * and when it asks about a single order. The List fixture records each effect instead of carrying
 * it out, so a read or a probe stays in flight until the test answers it by hand. Tests seed
 * orders through confirmLive, addPending or an answered refresh, then move the clock and compare
 * the shown ids or the recorded calls. Order matters: two reads need 500 ms between their starts,
 * so the clock has to move before a refresh that must start at once.
 */
#include "diag/DiagLog.h"
#include "ladder/OpenOrdersList.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <gtest/gtest.h>

using namespace velkor;
namespace bj = boost::json;

namespace {

struct List {
    List()
    {
        OpenOrdersList::Effects fx;
        // The callback is stored and not called, which keeps the read in flight. That is what lets
        // a test pile up refreshes or leave one hanging.
        fx.read = [this](Millis maxAge, OpenOrdersList::ReadDone done) {
            maxAges.push_back(maxAge);
            reads.push_back(std::move(done));
        };
        fx.probe = [this](const std::string& id, OpenOrdersList::ProbeDone done) {
            probes.emplace_back(id, std::move(done));
        };
        fx.changed = [this] { ++changes; };
        fx.visibleFailure = [this](const std::string& text) { failures.push_back(text); };
        list = std::make_unique<OpenOrdersList>(vt, vt, diag, "111", "222", std::move(fx));
    }
    // Completes the waiting read at index `which` with the parsed orders and an empty error text.
    // The callback leaves the vector before it runs, because completing a read may start another
    // one that pushes into the same vector.
    void answer(std::vector<std::string> orders, std::size_t which = 0)
    {
        OpenOrdersList::ReadResult r;
        for (const auto& o : orders)
            r.orders.push_back(*json::parse(o));
        r.source = "propria";
        auto done = std::move(reads.at(which));
        reads.erase(reads.begin() + static_cast<std::ptrdiff_t>(which));
        done(std::move(r), "");
    }
    std::vector<std::string> shownIds() const
    {
        std::vector<std::string> ids;
        for (const auto& o : list->shown())
            ids.push_back(o.id);
        return ids;
    }
    // The clock comes first because the log and the list are built from it, and members are
    // destroyed in reverse order.
    VirtualTime vt;
    DiagLog diag{vt};
    std::unique_ptr<OpenOrdersList> list;
    std::vector<OpenOrdersList::ReadDone> reads;
    std::vector<Millis> maxAges;
    std::vector<std::pair<std::string, OpenOrdersList::ProbeDone>> probes;
    std::vector<std::string> failures;
    int changes = 0;
};

// Prices and sizes go into the JSON as strings. The defaults describe a BUY of 10 at 0.4 on the
// main token with nothing matched.
std::string order(const std::string& id, const std::string& token = "111", double size = 10, double matched = 0,
                  const std::string& side = "BUY", double price = 0.4)
{
    return R"({"id":")" + id + R"(","asset_id":")" + token + R"(","side":")" + side + R"(","price":")"
        + json::formatDecimal(price) + R"(","original_size":")" + json::formatDecimal(size) + R"(","size_matched":")"
        + json::formatDecimal(matched) + R"(","status":"LIVE"})";
}

// Goes through OpenOrder::read, so the order has passed the same parser as its JSON form. The
// result is dereferenced unchecked: the sizes given must be ones the parser accepts.
OpenOrder live(const std::string& id, double size = 10, double matched = 0)
{
    return *OpenOrder::read(*json::parse(order(id, "111", size, matched)));
}

} // namespace

TEST(OpenOrdersList, RefreshesCoalesceAndKeepTheirSpacing)
{
    List l;
    l.list->refresh(false);
    ASSERT_EQ(l.reads.size(), 1u);
    l.list->refresh(true, 9'000);
    // Both calls arrive while the first read is in flight, so they fold into one wanted read. Of
    // their age limits, 9'000 and 2'000, that read carries 2'000.
    l.list->refresh(true, 2'000);
    EXPECT_EQ(l.reads.size(), 1u); // one wanted after the current one
    l.vt.advance(100);
    l.answer({});
    EXPECT_EQ(l.reads.size(), 0u);
    // The first read started at 0 and was answered at 100. This reaches 499, still too early, and
    // the next millisecond makes 500.
    l.vt.advance(399);
    EXPECT_EQ(l.reads.size(), 0u);
    l.vt.advance(1);
    ASSERT_EQ(l.reads.size(), 1u); // 500 ms after the previous start
    EXPECT_EQ(l.maxAges.back(), 2'000);

    // A failed silent refresh says nothing; a failed visible one shows its text.
    auto done = std::move(l.reads.front());
    l.reads.clear();
    done(std::nullopt, "tempo esgotado");
    EXPECT_TRUE(l.failures.empty());
    // Lets the spacing pass, so the visible refresh below starts its read at once and
    // reads.front() exists.
    l.vt.advance(500);
    l.list->refresh(false);
    std::move(l.reads.front())(std::nullopt, "tempo esgotado");
    EXPECT_EQ(l.failures, std::vector<std::string>{"tempo esgotado"});
}

TEST(OpenOrdersList, ShowsListedConfirmedAndPendingOrdersOnce)
{
    List l;
    l.list->refresh(true);
    // Two of the five entries survive. "other" belongs to neither token, "bad" has nothing but an
    // id, and "huge" carries a size of 1e12.
    l.answer({order("a"), order("b", "222", 10, 0, "SELL"), order("other", "999"), R"({"id":"bad"})",
              order("huge", "111", 1e12)});
    EXPECT_EQ(l.shownIds(), (std::vector<std::string>{"a", "b"}));

    l.list->confirmLive(live("c"));
    l.list->confirmLive(live("small", 10, 6)); // 4 shares left still rest at the exchange
    // 10 − 9.995 leaves 0.005 shares, too little to show, while the 4 left of "small" are enough.
    l.list->confirmLive(live("dust", 10, 9.995));
    l.list->addPending(live("p"));
    l.list->confirmLive(live("a")); // already listed
    // Hides "b" although the read listed it. The cancelEnded call further down brings it back.
    l.list->cancelling("b");
    EXPECT_EQ(l.shownIds(), (std::vector<std::string>{"a", "c", "small", "p"}));

    l.list->markDead("c");
    l.list->markDead("small");
    l.list->confirmLive(live("c")); // a dead order never comes back
    // No read ever listed "p", so it disappears once its pending life has passed. "a" stays
    // because the read listed it.
    l.vt.advance(OpenOrdersList::kPendingLifeMs);
    EXPECT_EQ(l.shownIds(), (std::vector<std::string>{"a"}));

    // The rows: lay is a BUY of the opposite token or a SELL of the main one.
    l.list->cancelEnded("b");
    // The ids passed in are the ones whose rows get entradaNova, here "b".
    const auto rows = l.list->rows({"b"});
    ASSERT_EQ(rows.size(), 2u);
    const auto& b = rows[1].as_object();
    EXPECT_EQ(b.at("id").as_string(), "b");
    EXPECT_TRUE(b.at("isOpp").as_bool());
    EXPECT_FALSE(b.at("isLay").as_bool()); // a SELL of the opposite token backs the main one
    // The opposite token's 0.4 is placed on the main ladder at 1 − 0.4 = 0.6.
    EXPECT_EQ(b.at("ladderPrice").as_string(), "0.6");
    EXPECT_TRUE(b.at("entradaNova").as_bool());
    EXPECT_TRUE(rows[0].as_object().at("isLay").as_bool() == false);
}

TEST(OpenOrdersList, APendingRowFilledToItsSizeIsHiddenUntilTheNextRead)
{
    List l;
    l.list->addPending(live("p"));
    l.list->pendingMatched("p", 4);
    ASSERT_EQ(l.list->shown().size(), 1u);
    EXPECT_EQ(l.list->shown()[0].sizeMatched, 4);
    // The read starts before the fill reaches 10 and is answered after it, so the row is hidden
    // while the read is still in flight.
    l.list->refresh(true);
    l.list->pendingMatched("p", 10);
    EXPECT_TRUE(l.shownIds().empty());
    l.answer({order("p", "111", 10, 10)}); // the read still lists it, fully matched
    EXPECT_EQ(l.shownIds(), std::vector<std::string>{"p"});
    EXPECT_TRUE(l.list->rows({}).empty()); // nothing left to show as a row
}

TEST(OpenOrdersList, ConfirmedButUnlistedOrdersAreProbed)
{
    List l;
    // Ten orders are more than one batch of probes holds, so the cap shows in the count below.
    for (int i = 0; i < 10; ++i)
        l.list->confirmLive(live("o" + std::to_string(i)));
    l.list->refresh(true);
    l.answer({});
    EXPECT_TRUE(l.probes.empty()); // younger than 3 s
    l.vt.advance(OpenOrdersList::kProbeMinAgeMs);
    l.list->refresh(true);
    l.answer({});
    ASSERT_EQ(l.probes.size(), OpenOrdersList::kProbeBatch);

    // Answers probe i, with a null text standing for a request that got no answer. The entry stays
    // in probes, so its size keeps counting the probes started so far, answered or not.
    auto verdict = [&](std::size_t i, const char* answer) {
        auto done = std::move(l.probes[i].second);
        done(answer ? std::optional<bj::object>(json::parse(answer)->as_object()) : std::nullopt);
    };
    verdict(0, R"({"status":"CANCELED"})");             // gone
    verdict(1, R"({"status":"LIVE","size_matched":"3"})"); // raised
    verdict(2, nullptr);                                   // no answer: no verdict
    EXPECT_TRUE(l.list->isDead("o0"));
    EXPECT_FALSE(l.list->isDead("o2"));
    for (const auto& o : l.list->shown()) {
        if (o.id == "o1") {
            EXPECT_EQ(o.sizeMatched, 3);
        }
    }
    // Ten confirmed orders less the cancelled "o0". The unanswered "o2" still shows.
    EXPECT_EQ(l.shownIds().size(), 9u);

    // Five still in flight: the two never probed start now; a probed one waits 10 s for its next probe.
    l.vt.advance(500);
    l.list->refresh(true);
    l.answer({});
    EXPECT_EQ(l.probes.size(), OpenOrdersList::kProbeBatch + 2);
}

TEST(OpenOrdersList, AReadWithoutAnswerFreesTheSlotAfter15s)
{
    List l;
    // This refresh is a visible one, so its timeout must reach failures.
    l.list->refresh(false);
    ASSERT_EQ(l.reads.size(), 1u);
    l.list->refresh(true); // wanted again while the first hangs
    l.vt.advance(OpenOrdersList::kReadLimitMs - 1);
    EXPECT_EQ(l.reads.size(), 1u);
    l.vt.advance(1);
    EXPECT_EQ(l.failures, std::vector<std::string>{"sem resposta em 15 s"});
    // Runs what is due at the present instant without moving the clock, which is how the wanted
    // read gets started.
    l.vt.runDue();
    ASSERT_EQ(l.reads.size(), 2u) << "the slot is free: the wanted read runs";
    // The late answer of the first read is stale; the second one counts.
    l.answer({order("0xlate")}, 0);
    EXPECT_TRUE(l.shownIds().empty());
    // The late answer removed the first read from the vector, so index 0 is now the second read.
    l.answer({order("0xnew")}, 0);
    EXPECT_EQ(l.shownIds(), std::vector<std::string>{"0xnew"});
}
