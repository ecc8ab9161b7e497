/*
 * Checks how trade history is fetched, normalised, cached and logged, with a scripted HTTP double
 * and a virtual clock instead of a network and real time. A test scripts or holds responses, calls
 * fetch or fetchCached with listen(), and then reads the answers in heard, the requests in
 * http.calls() and the events in diag. With scripted responses, vt.runDue() has to run the queued
 * work before heard is checked. The modo field chooses between cursor pages from the data API and
 * one request to the relay server.
 */
#include "diag/DiagLog.h"
#include "market/TradesFetch.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::market;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;

namespace {

const std::string kCond = "0x" + std::string(64, 'a');
const std::string kDataApi = "https://data.test";
const std::string kVelkor = "https://velkor.test/api";

struct TradesFetchTest : ::testing::Test {
    VirtualTime vt;
    DiagLog diag{vt};
    FakeHttp http{vt};
    DataSource modo = DataSource::Direct;
    // Takes references to the members above, so it must stay declared after them. The source is a
    // callable that reads modo later, which lets a test switch modes without building a new
    // fetcher.
    TradesFetch fetch{TradesFetch::Deps{vt, vt, diag, http, kDataApi, kVelkor, [this] { return modo; }}};

    // Every answer heard, in order; nothing for a failure.
    std::vector<TradeRows> heard;
    TradesFetch::Done listen()
    {
        return [this](TradeRows rows) { heard.push_back(std::move(rows)); };
    }
    // Returns addresses of events, not copies, so the tests collect again after each fetch instead
    // of keeping a list across it.
    std::vector<const DiagEvent*> events(std::string_view tag) const
    {
        std::vector<const DiagEvent*> out;
        for (const auto& e : diag.events())
            if (e.tag == tag)
                out.push_back(&e);
        return out;
    }
    // Takes rows as raw JSON text, so a test can also pass malformed rows. With more set, the
    // pagination object carries the cursor "c"; otherwise it is empty, which marks the last page.
    static std::string page(const std::string& rows, bool more)
    {
        return R"({"data":[)" + rows + R"(],"pagination":{)" + (more ? R"("next_cursor":"c")" : "") + "}}";
    }
};

TEST_F(TradesFetchTest, DirectFollowsCursorsForTheClampedPageCountAndReportsACutFullFetch)
{
    struct Case {
        int pages;
        std::size_t requests; // every page says there is more: an extra request would be unscripted
        bool cortado;
    };
    // The page count is clamped to 1..20: 0 becomes one request and 25 becomes 20. Five pages also
    // stop with a cursor left over, yet only the fetches that reach 20 report a cut.
    for (const Case c : {Case{0, 1, false}, Case{1, 1, false}, Case{5, 5, false}, Case{25, 20, true}, Case{20, 20, true}}) {
        SCOPED_TRACE(c.pages);
        heard.clear();
        // Calls and events pile up over the cases, so each case measures from its own starting
        // counts; only heard is cleared.
        const std::size_t before = http.calls().size();
        const std::size_t cutBefore = events("volume.historico.cortado").size();
        for (std::size_t i = 0; i < c.requests; ++i)
            http.script("GET", kDataApi + "/v2/trades?", jsonResponse(200, page(R"({"asset":"1","price":"0.5","size":2,"timestamp":9})", true)));
        fetch.fetch(kCond, c.pages, listen());
        vt.runDue();
        ASSERT_EQ(heard.size(), 1u);
        ASSERT_TRUE(heard[0]);
        // Each scripted page holds one row, so the joined list must be as long as the number of
        // requests.
        EXPECT_EQ(heard[0]->size(), c.requests);
        ASSERT_EQ(http.calls().size() - before, c.requests);
        EXPECT_EQ(http.calls()[before].request.url, kDataApi + "/v2/trades?condition=" + kCond + "&taker_only=true&limit=1000");
        if (c.requests > 1) {
            EXPECT_EQ(http.calls()[before + 1].request.url,
                      kDataApi + "/v2/trades?condition=" + kCond + "&taker_only=true&limit=1000&cursor=c");
        }
        const auto cut = events("volume.historico.cortado");
        ASSERT_EQ(cut.size() - cutBefore, c.cortado ? 1u : 0u);
        if (c.cortado) {
            // Twenty pages of one row each give linhas 20.
            EXPECT_EQ(json::write(*cut.back()->data), R"({"linhas":20})");
        }
    }
}

TEST_F(TradesFetchTest, RowsAreNormalised)
{
    // Four entries test the conversions: numbers sent as text, token_id standing in for asset,
    // values that can't be read, and a bare 7 that must be dropped.
    http.script("GET", kDataApi, jsonResponse(200, page(R"({"asset":"11","price":"0.27","size":"3.5","timestamp":1700000000},)"
                                                        R"({"token_id":22,"price":0.5,"size":1},)"
                                                        R"({"asset":"33","price":"x","size":null,"timestamp":"5"},7)",
                                                        false)));
    fetch.fetch(kCond, 20, listen());
    vt.runDue();
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_TRUE(heard[0]);
    const auto& rows = *heard[0];
    ASSERT_EQ(rows.size(), 3u) << "a row that is not an object is no row";
    EXPECT_EQ(rows[0].asset, "11");
    EXPECT_DOUBLE_EQ(rows[0].price, 0.27);
    EXPECT_DOUBLE_EQ(rows[0].size, 3.5);
    EXPECT_EQ(rows[0].timestamp, 1700000000);
    EXPECT_EQ(rows[1].asset, "22");
    EXPECT_EQ(rows[1].timestamp, 0) << "absent timestamp";
    // An unreadable or null number keeps its row and becomes NaN, so it can't be mistaken for a
    // real zero.
    EXPECT_TRUE(std::isnan(rows[2].price));
    EXPECT_TRUE(std::isnan(rows[2].size));
    EXPECT_EQ(rows[2].timestamp, 5);
    EXPECT_TRUE(events("volume.historico.falhou").empty());
}

TEST_F(TradesFetchTest, RelayAsksTheVelkorServerWithTheLimitOfThePages)
{
    modo = DataSource::Indirect;
    struct Case {
        int pages;
        const char* limit;
    };
    // The limit is the clamped page count times 1000: 3 gives 3000, 0 gives 1000 and 99 gives
    // 20000.
    for (const Case c : {Case{20, "20000"}, Case{3, "3000"}, Case{0, "1000"}, Case{99, "20000"}}) {
        http.script("GET", kVelkor + "/data/trades?", jsonResponse(200, R"([{"asset":"1","price":"0.4","size":"1","timestamp":3}])"));
        fetch.fetch(kCond, c.pages, listen());
        vt.runDue();
        EXPECT_EQ(http.calls().back().request.url, kVelkor + "/data/trades?market=" + kCond + "&limit=" + c.limit);
        // heard is not cleared between these cases, so the newest answer is at the back.
        ASSERT_TRUE(heard.back());
        EXPECT_EQ(heard.back()->size(), 1u);
    }
}

TEST_F(TradesFetchTest, FailuresAreLoggedWithModeAndReasonAndAnswerNothing)
{
    HttpResponse noAnswer;
    noAnswer.error = "Connection refused";
    HttpResponse plainText = jsonResponse(200, "<html>");
    struct Case {
        DataSource modo;
        HttpResponse response;
        std::string motivo;
    };
    // Direct mode reports the status and leaves out the body's error text. The relay's detail is
    // preferred and cut from 100 to 80 characters; a body without one falls back to the status
    // phrase. A connection error is passed on unchanged in both modes.
    const std::vector<Case> cases{
        {DataSource::Direct, jsonResponse(503, R"({"error":"busy"})"), "data-api 503"},
        {DataSource::Direct, noAnswer, "Connection refused"},
        {DataSource::Indirect, jsonResponse(400, R"({"detail":")" + std::string(100, 'd') + R"("})"), std::string(80, 'd')},
        {DataSource::Indirect, jsonResponse(502, "oops"), "Bad Gateway"},
        {DataSource::Indirect, noAnswer, "Connection refused"},
        {DataSource::Indirect, plainText, "negócios ilegíveis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.motivo);
        modo = c.modo;
        http.script("GET", "", c.response);
        heard.clear();
        fetch.fetch(kCond, 1, listen());
        vt.runDue();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_FALSE(heard[0]);
        const auto failed = events("volume.historico.falhou");
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(json::write(*failed.back()->data),
                  json::write(boost::json::object{{"modo", c.modo == DataSource::Direct ? "direct" : "indirect"}, {"motivo", c.motivo}}));
    }
}

TEST_F(TradesFetchTest, TheCacheSharesARequestFor60SecondsAndForgetsOneWithoutRows)
{
    modo = DataSource::Indirect;
    // Keeps requests pending until answer() is called, which leaves room for a second caller to
    // join the first.
    http.holdUnscripted(true);
    fetch.fetchCached(kCond, listen());
    fetch.fetchCached(kCond, listen());
    ASSERT_EQ(http.calls().size(), 1u) << "a pending request is shared";
    http.answer(0, jsonResponse(200, R"([{"asset":"1","price":"0.4","size":"1","timestamp":3}])"));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], heard[1]) << "one list for both";
    // One millisecond short of 60 s the list is still served; the later advance(1) brings its age
    // to exactly 60,000 ms, which already counts as expired.
    vt.advance(59'999);
    fetch.fetchCached(kCond, listen());
    EXPECT_EQ(heard.size(), 2u) << "never inside the call";
    vt.runDue();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2], heard[0]);
    EXPECT_EQ(http.calls().size(), 1u);
    vt.advance(1);
    fetch.fetchCached(kCond, listen());
    ASSERT_EQ(http.calls().size(), 2u) << "60 s old: asked again";
    EXPECT_NE(http.calls()[1].request.url.find("limit=20000"), std::string::npos);

    // An answer without rows, and a failure, are forgotten at once.
    for (const auto& response : {jsonResponse(200, "[]"), jsonResponse(500, "")}) {
        // Each turn answers the newest pending request and asks again with no time passed. With
        // two calls so far, calls()[1] gets the empty list and a third request must go out; the
        // 500 then goes to that third one and causes a fourth.
        const std::size_t n = http.calls().size();
        http.answer(n - 1, response);
        fetch.fetchCached(kCond, listen());
        EXPECT_EQ(http.calls().size(), n + 1);
    }
}

} // namespace
