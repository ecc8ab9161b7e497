/*
 * Checks how OrderCancel turns the exchange's answer to each cancel, and a follow-up probe where
 * that answer settles nothing, into counts, dead marks and one summary notice. The Cancels fixture
 * scripts answers and probes by order id and replies inside the call, so a run is finished when
 * cancel returns. It works on a real OpenOrdersList, whose isDead shows whether a verdict was
 * passed on. Retries need a run first, since placedAgain acts on what an earlier run remembered.
 */
#include "diag/DiagLog.h"
#include "ladder/OpenOrdersList.h"
#include "ladder/OrderCancel.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <gtest/gtest.h>

using namespace velkor;
namespace bj = boost::json;

namespace {

// 0x and 64 copies of one character: ids of equal length that differ when their characters do.
std::string id(char c) { return "0x" + std::string(64, c); }

struct Cancels {
    Cancels()
    {
        // The list gets no effects, since these tests use nothing but its record of dead orders.
        OpenOrdersList::Effects lfx;
        list = std::make_unique<OpenOrdersList>(vt, vt, diag, "111", "222", std::move(lfx));
        OrderCancel::Effects fx;
        fx.send = [this](const std::string& orderId, std::function<void(OrderCancel::Answer)> done) {
            sent.push_back(orderId);
            // An id without a scripted answer stands for a request that failed, with the timeout
            // text as its error.
            const auto it = answers.find(orderId);
            if (it == answers.end())
                done({std::nullopt, "tempo esgotado"});
            else
                done({json::parse(it->second), {}});
        };
        fx.probe = [this](const std::string& orderId, std::function<void(std::optional<bj::object>)> done) {
            probed.push_back(orderId);
            const auto it = probes.find(orderId);
            // An id without a scripted probe gives nullopt, meaning the probe brought no answer.
            done(it == probes.end() ? std::nullopt : std::optional<bj::object>(json::parse(it->second)->as_object()));
        };
        fx.notice = [this](Notice title, std::optional<Notice> detail) {
            // Joins title, detail and arguments into one string, so a whole notice can be compared
            // at once.
            notices.push_back(title.key + (detail ? " / " + detail->key + " " + json::write(detail->args) : ""));
        };
        fx.ended = [this] { ++ended; };
        cancel = std::make_unique<OrderCancel>(vt, diag, *list, std::move(fx));
    }
    // The callback writes into a local by reference, which holds because the fixture's effects
    // answer before cancel returns. An effect that answered later would write to a dead variable.
    // The −1 values remain if no outcome was reported.
    OrderCancel::Outcome run(std::vector<std::string> ids)
    {
        OrderCancel::Outcome out{-1, -1};
        cancel->cancel(std::move(ids), [&out](OrderCancel::Outcome o) { out = o; });
        return out;
    }
    VirtualTime vt;
    DiagLog diag{vt};
    std::unique_ptr<OpenOrdersList> list;
    std::unique_ptr<OrderCancel> cancel;
    std::map<std::string, std::string> answers, probes;
    std::vector<std::string> sent, probed, notices;
    int ended = 0;
};

} // namespace

TEST(OrderCancel, EachAnswerFormAndProbeGivesItsVerdictAndOneSummary)
{
    struct Case {
        const char* name;
        std::optional<std::string> answer; // nothing: the request failed
        std::optional<std::string> probe;  // the order as GET /data/order gives it
        int cancelled, failed;
        std::string notice;
        bool dead;
    };
    const std::string a = id('a');
    // The cancel answer decides when it confirms the order or gives a reason that means it has
    // already ended. Otherwise the probe decides: CANCELED and MATCHED both count as cancelled,
    // because nothing rests any more, and a notice tells how much was filled, such as 4 of 10.
    // LIVE is a failure that quotes the exchange's reason. With no probe, or a status of no known
    // meaning, the order counts as failed and is not marked dead.
    const Case cases[] = {
        {"confirmed", R"({"canceled":[")" + a + R"("],"not_canceled":{}})", {}, 1, 0, "", true},
        {"no canceled list counts as done", R"({})", {}, 1, 0, "", true},
        {"already cancelled is an end", R"({"not_canceled":{")" + a + R"(":"order already canceled"}})", {}, 1, 0, "", true},
        {"the server's words too", R"({"not_canceled":{")" + a + R"(":"ordem já casou"}})", {}, 1, 0, "", true},
        {"silence, probed cancelled", R"({"canceled":[]})", R"({"status":"CANCELED"})", 1, 0, "", true},
        {"silence, probed filled", R"({"canceled":[]})", R"({"status":"MATCHED"})", 1, 0,
         "ladder.avisos.sondaCancel.cheiaTitulo / ladder.avisos.sondaCancel.cheia []", true},
        {"silence, probed cancelled after part of it matched", R"({"canceled":[]})",
         R"({"status":"CANCELED","original_size":"10","size_matched":"4"})", 1, 0,
         R"(ladder.avisos.sondaCancel.parcialTitulo / ladder.avisos.sondaCancel.parcial ["4","10"])", true},
        {"refused, still resting", R"({"not_canceled":{")" + a + R"(":"busy"}})",
         R"({"status":"LIVE","original_size":"10","size_matched":"4"})", 0, 1,
         R"(ladder.avisos.naoCancelada / ladder.avisos.naoCanceladaAjuda [1,1,"busy"])", false},
        {"no answer, no probe", {}, {}, 0, 1,
         "ladder.avisos.sondaCancel.semRespostaTitulo / ladder.avisos.sondaCancel.semResposta []", false},
        {"refused without a reason, unknown status", R"({"not_canceled":{")" + a + R"(":""}})", R"({"status":"WEIRD"})", 0, 1,
         "ladder.avisos.sondaCancel.semRespostaTitulo / ladder.avisos.sondaCancel.semResposta []", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, because notices and dead marks would otherwise carry
        // over.
        Cancels k;
        if (c.answer)
            k.answers[a] = *c.answer;
        if (c.probe)
            k.probes[a] = *c.probe;
        const auto out = k.run({a});
        EXPECT_EQ(out.cancelled, c.cancelled);
        EXPECT_EQ(out.failed, c.failed);
        EXPECT_EQ(k.notices.empty() ? "" : k.notices.back(), c.notice);
        EXPECT_EQ(k.list->isDead(a), c.dead);
        // The end is reported once per run, after failures as well.
        EXPECT_EQ(k.ended, 1);
    }
}

TEST(OrderCancel, FailuresAreSummedUpAndASilentOneIsCancelledAgainWhenItShowsUpLive)
{
    Cancels k;
    const std::string a = id('a'), b = id('b'), c = id('c');
    k.answers[a] = R"({"canceled":[")" + a + R"("]})";
    k.answers[b] = R"({"not_canceled":{")" + b + R"(":"order not found"}})";
    k.answers[c] = R"({"not_canceled":{")" + c + R"(":"market closed"}})";
    k.probes[b] = R"({"status":"LIVE","original_size":"10","size_matched":"0"})";
    k.probes[c] = R"({"status":"LIVE","original_size":"10","size_matched":"0"})";
    // "a" appears twice to check that duplicates are dropped. The notice's 2 and 3 are the failed
    // and the distinct orders, and its reason is the first failure's.
    const auto out = k.run({a, b, c, a});
    EXPECT_EQ(out.cancelled, 1);
    EXPECT_EQ(out.failed, 2);
    EXPECT_EQ(k.sent.size(), 3u) << "each id once";
    ASSERT_EQ(k.notices.size(), 1u);
    EXPECT_EQ(k.notices[0], R"(ladder.avisos.parteNaoCancelada / ladder.avisos.naoCanceladaAjuda [2,3,"order not found"])");

    // "not found" is remembered: a LIVE report within 30 s cancels it again; "market closed" is not.
    k.sent.clear();
    k.cancel->placedAgain(c);
    EXPECT_TRUE(k.sent.empty());
    // Waits exactly the whole window, which still counts as inside it.
    k.vt.advance(OrderCancel::kRetryWindowMs);
    // From here on the exchange accepts the cancel of "b", so the retry can finish the order.
    k.answers[b] = R"({"canceled":[")" + b + R"("]})";
    k.cancel->placedAgain(b);
    EXPECT_EQ(k.sent, std::vector<std::string>{b});
    EXPECT_TRUE(k.list->isDead(b));
    k.sent.clear();
    k.cancel->placedAgain(b); // done with it
    EXPECT_TRUE(k.sent.empty());

    // Past 30 s a late LIVE report is left alone.
    k.answers.erase(b);
    const std::string d = id('d');
    k.answers[d] = R"({"not_canceled":{")" + d + R"(":"unknown order"}})";
    k.run({d});
    k.sent.clear();
    // One millisecond more than "b" had waited. Together the two cases fix the limit of the window
    // as inclusive.
    k.vt.advance(OrderCancel::kRetryWindowMs + 1);
    k.cancel->placedAgain(d);
    EXPECT_TRUE(k.sent.empty());
}

TEST(OrderCancel, EightProbesAtMost)
{
    Cancels k;
    std::vector<std::string> ids;
    // None of the ten has a scripted answer or probe, so each cancel fails and each order would
    // need a probe. Those beyond the cap go without one and still count as failed.
    for (char c : std::string("abcdefghij"))
        ids.push_back(id(c));
    const auto out = k.run(ids);
    EXPECT_EQ(out.failed, 10);
    EXPECT_EQ(k.probed.size(), OrderCancel::kProbeMax);
    // rfind from position 0 tests the beginning of the notice, so its detail is left out of the
    // comparison.
    EXPECT_EQ(k.notices.back().rfind("ladder.avisos.sondaCancel.semRespostaTitulo", 0), 0u);
}
