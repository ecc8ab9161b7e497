#include "diag/DiagLog.h"
#include "ladder/RestingOrderAlert.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <gtest/gtest.h>

using namespace velkor;
namespace bj = boost::json;

namespace {

struct Alert {
    Alert()
    {
        RestingOrderAlert::Effects fx;
        fx.rows = [this] { return rows; };
        fx.tone = [this] { ++tones; };
        fx.changed = [this] { ++changes; };
        alert = std::make_unique<RestingOrderAlert>(vt, vt, diag, std::move(fx));
    }
    int logged(std::string_view tag) const
    {
        return static_cast<int>(std::count_if(diag.events().begin(), diag.events().end(),
                                              [tag](const DiagEvent& e) { return e.tag == tag; }));
    }
    VirtualTime vt;
    DiagLog diag{vt};
    std::vector<std::string> rows;
    int tones = 0;
    int changes = 0;
    std::unique_ptr<RestingOrderAlert> alert;
};

} // namespace

// `avisoPlantadaSeg` = 30: an order resting 30 s warns once; a press acknowledges it, and the same order warns
// again only 30 s after the press. Each step of the timeline is one row of the table.
TEST(RestingOrderAlert, AnOrderResting30sWarnsOnceAndAgainOnly30sAfterThePress)
{
    Alert a;
    a.alert->setThreshold(30);
    a.alert->setRunning(true);
    struct Step {
        Millis at;
        const char* action; // "", "press", "rows:<ids>"
        bool velha;
        int tones;
        const char* shown; // the stale ids
    } steps[] = {
        {0, "rows:A", false, 0, ""},
        {1'000, "", false, 0, ""},           // A first seen at the check of 1 s
        {30'000, "", false, 0, ""},
        {31'000, "", true, 1, "A"},          // 30 s after it was first seen
        {31'000, "rows:A,B", true, 1, "A"},  // B comes while the warning is on: no second tone
        {45'000, "", true, 1, "A"},
        {45'500, "press", false, 1, ""},     // acknowledged: A and B count as new from now
        {75'000, "", false, 1, ""},
        {76'000, "", true, 2, "A,B"},        // the first check 30 s after the press
        {76'200, "rows:B", true, 2, "A,B"},  // A goes: forgotten at the next check
        {77'000, "", true, 2, "B"},
        {77'100, "rows:", true, 2, "B"},
        {78'000, "", false, 2, ""},          // nothing left: the warning goes off by itself
        {78'000, "rows:A", false, 2, ""},    // A again is a new row
        {108'000, "", false, 2, ""},
        {109'000, "", true, 3, "A"},
    };
    for (const auto& s : steps) {
        a.vt.advanceTo(s.at);
        const std::string action = s.action;
        if (action == "press") {
            EXPECT_TRUE(a.alert->reconhecer());
        } else if (action.rfind("rows:", 0) == 0) {
            a.rows.clear();
            std::string list = action.substr(5);
            for (std::size_t from = 0; !list.empty() && from <= list.size();) {
                const std::size_t comma = std::min(list.find(',', from), list.size());
                a.rows.push_back(list.substr(from, comma - from));
                from = comma + 1;
            }
        }
        SCOPED_TRACE(std::to_string(s.at) + " " + action);
        EXPECT_EQ(a.alert->velha(), s.velha);
        EXPECT_EQ(a.tones, s.tones);
        std::string shown;
        const bj::object shownJson = a.alert->toJson();
        for (const auto& id : shownJson.at("ordens").as_array())
            shown += (shown.empty() ? "" : ",") + std::string(id.as_string());
        EXPECT_EQ(shown, s.shown);
    }
    EXPECT_EQ(a.logged("plantada.velha"), 3);
    EXPECT_EQ(a.logged("plantada.vista"), 1);
}

TEST(RestingOrderAlert, APressWithoutTheWarningDoesNothingAndSoundOffWarnsInSilence)
{
    Alert a;
    a.alert->setThreshold(5);
    a.alert->setSound(false);
    a.alert->setRunning(true);
    a.rows = {"A"};
    a.vt.advance(3'000);
    EXPECT_FALSE(a.alert->reconhecer());
    EXPECT_EQ(a.logged("plantada.vista"), 0);
    a.vt.advance(3'000);
    EXPECT_TRUE(a.alert->velha());
    EXPECT_EQ(a.tones, 0);
    EXPECT_EQ(a.logged("plantada.velha"), 1);
}

// The check runs only with a threshold and the book up; stopping forgets every row and puts the warning out.
TEST(RestingOrderAlert, TheCheckStopsWhenTurnedOffOrTheBookGoesAndStartsAfresh)
{
    struct Case {
        const char* name;
        std::function<void(RestingOrderAlert&)> stop, start;
    } cases[] = {
        {"threshold 0", [](RestingOrderAlert& r) { r.setThreshold(0); }, [](RestingOrderAlert& r) { r.setThreshold(10); }},
        {"threshold out of range", [](RestingOrderAlert& r) { r.setThreshold(3'601); }, [](RestingOrderAlert& r) { r.setThreshold(10); }},
        {"book down", [](RestingOrderAlert& r) { r.setRunning(false); }, [](RestingOrderAlert& r) { r.setRunning(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Alert a;
        a.alert->setThreshold(10);
        a.alert->setRunning(true);
        a.rows = {"A"};
        a.vt.advance(11'000);
        ASSERT_TRUE(a.alert->velha());
        c.stop(*a.alert);
        EXPECT_FALSE(a.alert->velha());
        EXPECT_EQ(a.vt.pending(), 0u);
        a.vt.advance(60'000);
        c.start(*a.alert);
        a.vt.advance(10'000);
        EXPECT_FALSE(a.alert->velha()) << "A counts from the restart";
        a.vt.advance(1'000);
        EXPECT_TRUE(a.alert->velha());
        EXPECT_EQ(a.tones, 2);
    }
}
