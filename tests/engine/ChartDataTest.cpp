/*
 * Checks how the chart's history slice and live slice change as trade lists, live trades and the
 * clock come in. A test calls abrir, gives the fake HTTP an answer by request number, moves
 * virtual time by hand, then reads the slices' present values and the patches collected in `sent`.
 * Nothing waits on real time, so a timer can be checked one millisecond before it fires and again
 * when it does. Points are [seconds, price, size] arrays held in numbered blocks, and the expected
 * numbers fit one counter shared by the history and the live slice.
 */
#include "bridge/SliceHub.h"
#include "diag/DiagLog.h"
#include "market/ChartData.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::market;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;
namespace bj = boost::json;

namespace {

const std::string kCond = "0x" + std::string(64, 'c');
const std::string kVelkor = "https://velkor.test/api";
const std::string kTrades = kVelkor + "/data/trades?market=" + kCond;

// The chart's data over the relay's trade list (one request per fetch), its slice as a subscribed page sees it.
struct ChartDataTest : ::testing::Test {
    // The order of these members matters: each is built from ones above it, and destruction runs
    // the other way. The chart goes first, while the fetch, listeners and slices it refers to
    // still exist, and `sent` outlives the hub whose callback appends to it.
    VirtualTime vt;
    DiagLog diag{vt};
    FakeHttp http{vt};
    std::vector<std::string> sent;
    SliceHub slices{vt, vt, [this](std::string text) { sent.push_back(std::move(text)); }};
    TradeListeners listeners;
    // With the Indirect source the requests go to the relay address, which is why the expected
    // URLs start with kTrades and not with the data address passed beside it.
    TradesFetch trades{TradesFetch::Deps{vt, vt, diag, http, "https://data.test", kVelkor, [] { return DataSource::Indirect; }}};
    ChartData chart{ChartData::Deps{vt, vt, trades, listeners, slices}};

    ChartDataTest()
    {
        // Requests stay pending until a test answers them, so the state between asking and
        // receiving can be checked. Both slices are subscribed before any test acts, so `sent`
        // collects their changes from the start.
        http.holdUnscripted(true);
        slices.subscribe(ChartData::kName);
        slices.subscribe(ChartData::kVivoName);
    }
    const bj::value& slice() const { return *slices.value(ChartData::kName); }
    const bj::value& vivo() const { return *slices.value(ChartData::kVivoName); }
    // The points of numbered blocks in block order.
    static std::vector<bj::value> blocos(const bj::value& blocks)
    {
        // Holds pointers into the caller's value, which is enough because the points are copied
        // out before returning.
        std::vector<std::pair<std::uint64_t, const bj::array*>> ordered;
        for (const auto& kv : blocks.as_object())
            ordered.emplace_back(std::stoull(std::string(kv.key())), &kv.value().as_array());
        // Sorts by the number, not by the key's text: as text "10" would come before "2", and the
        // points would lose their time order once ten blocks have been made.
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<bj::value> out;
        for (const auto& [id, block] : ordered)
            out.insert(out.end(), block->begin(), block->end());
        return out;
    }
    static std::string write(const std::vector<bj::value>& points) { return json::write(bj::array(points.begin(), points.end())); }
    std::string historico() const { return write(blocos(slice().at("historico"))); }
    std::string vivos() const { return write(blocos(vivo())); }
    // What the chart draws: the history, then the live points later than its last one.
    std::string pontos() const
    {
        std::vector<bj::value> out = blocos(slice().at("historico"));
        // An empty history gives -1, so live points from time 0 on pass the test below. The
        // comparison is strict: a live point at the same second as the last history point is left
        // out.
        const double last = out.empty() ? -1 : out.back().as_array()[0].to_number<double>();
        for (const auto& p : blocos(vivo()))
            if (p.as_array()[0].to_number<double>() > last)
                out.push_back(p);
        return write(out);
    }
    std::string estado() const { return std::string(slice().at("estado").as_string()); }
    // The slice messages sent: of the live slice, or of the history slice carrying history blocks.
    std::vector<bj::value> messages(const char* name) const
    {
        std::vector<bj::value> out;
        for (const auto& text : sent) {
            bj::value m = bj::parse(text);
            if (m.at("slice") != name)
                continue;
            const bj::value& v = m.as_object().contains("full") ? m.at("full") : m.at("patch");
            // A history message that moves just the state or the update time is skipped, so
            // pontosSent rises when points travel and stays still when a refresh brings nothing
            // new.
            if (std::string_view(name) == ChartData::kName && !(v.is_object() && v.as_object().contains("historico")))
                continue;
            out.push_back(std::move(m));
        }
        return out;
    }
    int pontosSent() const { return static_cast<int>(messages(ChartData::kName).size()); }
    int vivosSent() const { return static_cast<int>(messages(ChartData::kVivoName).size()); }
    // The index is the request's place in http.calls(), counted from 0 over the whole test.
    void answer(std::size_t i, const std::string& body, int status = 200) { http.answer(i, jsonResponse(status, body)); }
    // The full fetch answered with two trades of the token and one of the opposite, newest first.
    void ready()
    {
        chart.abrir("11", kCond, "22");
        ASSERT_EQ(http.calls().size(), 1u);
        // The opposite token's 0.27 becomes 1 - 0.27 = 0.73 for the chart's token. The three
        // points fill history block 0, so the next block made in a test is number 1.
        answer(0, R"([{"asset":"11","price":"0.42","size":"5","timestamp":1767225590},)"
                  R"({"asset":"22","price":"0.27","size":"2","timestamp":1767225500},)"
                  R"({"asset":"11","price":"0.40","size":"1","timestamp":1767225400}])");
        ASSERT_EQ(estado(), "pronto");
    }
};

TEST_F(ChartDataTest, TheFullFetchGivesTheTokensPointsSortedByTimeWithTheOppositeMirrored)
{
    EXPECT_EQ(json::write(slice()), R"({"estado":"carregando","historico":{},"atualizadoMs":null})");
    EXPECT_EQ(json::write(vivo()), "{}");
    chart.abrir("11", kCond, "22");
    EXPECT_EQ(estado(), "carregando");
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_EQ(http.calls()[0].request.url, kTrades + "&limit=20000") << "the cached 20-page fetch";
    // Three of the seven rows survive. Asset 33 is neither token, a price of 1 and a size of 0 are
    // refused, and the row without a timestamp has no place on the chart. The last row names its
    // token in token_id, which counts like asset. The rows come newest first and must come out
    // oldest first.
    answer(0, R"([{"asset":"11","price":"0.42","size":"5","timestamp":300},)"
              R"({"asset":"22","price":"0.27","size":"2","timestamp":200},)"
              R"({"asset":"33","price":"0.5","size":"9","timestamp":250},)"
              R"({"asset":"11","price":"1","size":"9","timestamp":250},)"
              R"({"asset":"11","price":"0.5","size":"0","timestamp":250},)"
              R"({"asset":"11","price":"0.5","size":"1"},)"
              R"({"token_id":"11","price":"0.40","size":"1","timestamp":100}])");
    EXPECT_EQ(estado(), "pronto");
    EXPECT_EQ(pontos(), "[[100,0.4,1],[200,0.73,2],[300,0.42,5]]");
    EXPECT_EQ(slice().at("atualizadoMs"), vt.wallMs());
}

TEST_F(ChartDataTest, ARefreshEvery15SecondsWhileVisibleMergesWithoutDuplicates)
{
    ready();
    const std::string before = pontos();
    // Stops one millisecond short of the period, so the next step proves the exact moment of the
    // request.
    vt.advance(ChartData::kAtualizarMs - 1);
    EXPECT_EQ(http.calls().size(), 1u);
    vt.advance(1);
    ASSERT_EQ(http.calls().size(), 2u);
    EXPECT_EQ(http.calls()[1].request.url, kTrades + "&limit=1000") << "one page";
    const int sentBefore = pontosSent();
    // The answer holds the same new trade twice, plus the 0.42 trade already in the history. One
    // point must come of it: repeats are dropped within the answer as well as against the kept
    // points.
    answer(1, R"([{"asset":"11","price":"0.43","size":"1","timestamp":1767225600},)"
              R"({"asset":"11","price":"0.43","size":"1","timestamp":1767225600},)"
              R"({"asset":"11","price":"0.42","size":"5","timestamp":1767225590}])");
    // Gives the patch time to go out. The update time must still be that of the answer, hence the
    // 20 subtracted from the clock below, and these 20 ms count towards the next refresh.
    vt.advance(20);
    EXPECT_EQ(pontos(), "[[1767225400,0.4,1],[1767225500,0.73,2],[1767225590,0.42,5],[1767225600,0.43,1]]");
    EXPECT_EQ(pontosSent(), sentBefore + 1);
    EXPECT_EQ(json::write(messages(ChartData::kName).back().at("patch").at("historico")), R"({"1":[[1767225600,0.43,1]]})")
        << "only the new trade goes out, as a block of its own";
    EXPECT_EQ(slice().at("atualizadoMs"), vt.wallMs() - 20);

    // Nothing new: the time moves, the points are not sent again.
    vt.advance(ChartData::kAtualizarMs - 20);
    ASSERT_EQ(http.calls().size(), 3u);
    answer(2, R"([{"asset":"11","price":"0.43","size":"1","timestamp":1767225600}])");
    vt.advance(20);
    EXPECT_EQ(pontosSent(), sentBefore + 1);
    EXPECT_EQ(slice().at("atualizadoMs"), vt.wallMs() - 20);

    // A failed refresh keeps the data; a hidden window asks nothing.
    vt.advance(ChartData::kAtualizarMs - 20);
    ASSERT_EQ(http.calls().size(), 4u);
    answer(3, "", 500);
    EXPECT_EQ(estado(), "pronto");
    // `before` holds the three points of the first load; the fourth, from the first refresh, must
    // survive the failure.
    EXPECT_NE(pontos(), before);
    chart.setVisivel(false);
    vt.advance(3 * ChartData::kAtualizarMs);
    EXPECT_EQ(http.calls().size(), 4u);
    chart.setVisivel(true);
    // Three periods passed while hidden, yet one period after showing the window there is one more
    // request in all: missed refreshes are not made up.
    vt.advance(ChartData::kAtualizarMs);
    EXPECT_EQ(http.calls().size(), 5u);
}

TEST_F(ChartDataTest, AFailedFullFetchFailsAndTryingAgainLoads)
{
    chart.abrir("11", kCond, "");
    answer(0, R"({"detail":"fora"})", 503);
    EXPECT_EQ(estado(), "falhou");
    vt.advance(ChartData::kAtualizarMs);
    // A failed load leaves nothing to refresh, so a whole period passes without a request. Only
    // recarregar asks again, and it repeats the full fetch, not the one-page one.
    EXPECT_EQ(http.calls().size(), 1u) << "no refresh without data";
    chart.recarregar();
    EXPECT_EQ(estado(), "carregando");
    ASSERT_EQ(http.calls().size(), 2u) << "the failed request was not kept in the cache";
    EXPECT_EQ(http.calls()[1].request.url, kTrades + "&limit=20000");
    answer(1, R"([{"asset":"11","price":"0.5","size":"1","timestamp":7},{"asset":"22","price":"0.5","size":"1","timestamp":8}])");
    EXPECT_EQ(estado(), "pronto");
    EXPECT_EQ(pontos(), "[[7,0.5,1]]") << "without an opposite token only the token's rows";
}

TEST_F(ChartDataTest, LiveTradesArriveInBatchesEvery500MsAsBlocksOfTheirOwnAfterTheHistory)
{
    ready();
    vt.advance(100);
    const int historyBefore = pontosSent();
    const int sentBefore = vivosSent();
    const Millis agora = vt.wallMs();
    // Live trades carry milliseconds while points carry seconds, so the expected text is the time
    // divided by 1000, with its fraction kept.
    const auto at = [](Millis ms) { return json::formatDecimal(static_cast<double>(ms) / 1000); };
    listeners.publish({0.44, 3, agora});
    listeners.publish({0.45, 1, agora + 100});
    listeners.publish({1.2, 1, agora + 100}); // not a price
    // The batch timer runs from the first trade published above, and the later ones join the same
    // batch without delaying it.
    vt.advance(ChartData::kLoteMs - 1);
    EXPECT_EQ(vivosSent(), sentBefore) << "not before the batch";
    vt.advance(1);
    ASSERT_EQ(vivosSent(), sentBefore + 1) << "one message for the batch";
    const std::string a = "[" + at(agora) + ",0.44,3]";
    const std::string b = "[" + at(agora + 100) + ",0.45,1]";
    EXPECT_EQ(json::write(messages(ChartData::kVivoName).back().at("patch")), R"({"1":[)" + a + "," + b + "]}")
        << "the batch's points only";
    EXPECT_EQ(pontos(), "[[1767225400,0.4,1],[1767225500,0.73,2],[1767225590,0.42,5]," + a + "," + b + "]");

    // A trade no later than the last history point is never drawn: nothing sent.
    listeners.publish({0.5, 1, 1'767'225'590'000});
    vt.advance(ChartData::kLoteMs);
    EXPECT_EQ(vivosSent(), sentBefore + 1);

    // The live blocks hold at most 5000 points: the oldest blocks leave, and a batch keeps its newest 5000.
    for (int i = 0; i < 3000; ++i)
        listeners.publish({0.5, 1, agora + 1000 + i});
    vt.advance(ChartData::kLoteMs);
    for (int i = 0; i < 3000; ++i)
        listeners.publish({0.5, 1, agora + 5000 + i});
    vt.advance(ChartData::kLoteMs);
    // Blocks 1, 2 and 3 held 2 + 3000 + 3000 = 6002 points. Dropping block 1 leaves 6000, still
    // above 5000, so block 2 goes too and 3000 remain. Whole blocks leave, never part of one, and
    // a null in the patch tells the page to remove it.
    const bj::value last = messages(ChartData::kVivoName).back().at("patch");
    EXPECT_EQ(last.at("1"), nullptr);
    EXPECT_EQ(last.at("2"), nullptr);
    EXPECT_EQ(last.at("3").as_array().size(), 3000u);
    EXPECT_EQ(blocos(vivo()).size(), 3000u);
    // One batch larger than the limit is cut itself: of offsets 9000 to 14999 the first 1000 go,
    // leaving 10000 to 14999.
    for (int i = 0; i < 6000; ++i)
        listeners.publish({0.5, 1, agora + 9000 + i});
    vt.advance(ChartData::kLoteMs);
    const auto kept = blocos(vivo());
    ASSERT_EQ(kept.size(), 5000u);
    EXPECT_EQ(json::write(kept.front()), "[" + at(agora + 10'000) + ",0.5,1]");
    EXPECT_EQ(json::write(kept.back()), "[" + at(agora + 14'999) + ",0.5,1]");
    EXPECT_EQ(pontosSent(), historyBefore) << "live batches never send the history";

    chart.fechar();
    EXPECT_EQ(json::write(slice()), R"({"estado":"carregando","historico":{},"atualizadoMs":null})");
    EXPECT_EQ(json::write(vivo()), "{}");
    // Published after closing, with a full refresh period to follow. An empty listener list and an
    // unchanged request count show that both the subscription and the timer ended with fechar.
    listeners.publish({0.5, 1, agora});
    vt.advance(ChartData::kAtualizarMs);
    EXPECT_EQ(listeners.size(), 0u);
    EXPECT_EQ(http.calls().size(), 1u);
}

TEST_F(ChartDataTest, ARefreshDropsTheLiveBlocksItOvertakesAndARowAmongOlderOnesReplacesEveryBlock)
{
    ready();
    listeners.publish({0.5, 1, 1'767'225'595'000});
    vt.advance(ChartData::kLoteMs);
    listeners.publish({0.5, 2, 1'767'225'605'000});
    vt.advance(ChartData::kLoteMs);
    EXPECT_EQ(vivos(), "[[1767225595,0.5,1],[1767225605,0.5,2]]");
    // Two batch periods have already passed, so this reaches exactly one refresh period after the
    // load.
    vt.advance(ChartData::kAtualizarMs - 2 * ChartData::kLoteMs);
    ASSERT_EQ(http.calls().size(), 2u);
    // The new last history time, 1767225600, lies between the two live points. Block 1 at ...595
    // leaves although the answer has no row for it, and block 2 at ...605 stays.
    answer(1, R"([{"asset":"11","price":"0.5","size":"1","timestamp":1767225600}])");
    EXPECT_EQ(vivos(), "[[1767225605,0.5,2]]") << "the first live block is in the history now";
    EXPECT_EQ(json::write(messages(ChartData::kVivoName).back().at("patch")), R"({"1":null})");
    EXPECT_EQ(pontos(), "[[1767225400,0.4,1],[1767225500,0.73,2],[1767225590,0.42,5],[1767225600,0.5,1],[1767225605,0.5,2]]");

    vt.advance(ChartData::kAtualizarMs);
    ASSERT_EQ(http.calls().size(), 3u);
    // This trade falls between points already sent, so appending a block would break the time
    // order. The history is rebuilt as one new block and the old ones are set to null. The numbers
    // show the shared counter: 0 was the load, 1 and 2 the live batches, 3 the first refresh, 4
    // this rebuild.
    answer(2, R"([{"asset":"22","price":"0.5","size":"7","timestamp":1767225450}])");
    EXPECT_EQ(json::write(messages(ChartData::kName).back().at("patch").at("historico")),
              R"({"0":null,"3":null,"4":[[1767225400,0.4,1],[1767225450,0.5,7],[1767225500,0.73,2],[1767225590,0.42,5],[1767225600,0.5,1]]})");
    EXPECT_EQ(historico(), "[[1767225400,0.4,1],[1767225450,0.5,7],[1767225500,0.73,2],[1767225590,0.42,5],[1767225600,0.5,1]]");
}

TEST_F(ChartDataTest, TheHistoryKeepsItsNewestPointsThroughRefreshesInWholeBlocks)
{
    // Makes `count` trades one second apart, starting at second 1'000'000 + from, so a point's
    // time tells its place in the whole run.
    const auto rows = [](int from, int count) {
        std::string out = "[";
        for (int i = from + count - 1; i >= from; --i) // newest first, as the services answer
            out += std::string(out.size() > 1 ? "," : "") + R"({"asset":"11","price":"0.5","size":"1","timestamp":)"
                + std::to_string(1'000'000 + i) + "}";
        return out + "]";
    };
    chart.abrir("11", kCond, "");
    answer(0, rows(0, static_cast<int>(ChartData::kHistoricoMax)));
    EXPECT_EQ(blocos(slice().at("historico")).size(), ChartData::kHistoricoMax);
    EXPECT_EQ(slice().at("historico").as_object().size(), ChartData::kHistoricoMax / ChartData::kBlocoMax);
    // Each round adds 600 trades that follow on from the last. The history goes 20000 + 600 - 1000
    // = 19600, then 19600 + 600 - 1000 = 19200, then 19800, which is under the limit and drops
    // nothing.
    for (int n = 1; n <= 3; ++n) {
        vt.advance(ChartData::kAtualizarMs);
        ASSERT_EQ(http.calls().size(), static_cast<std::size_t>(n + 1));
        answer(static_cast<std::size_t>(n), rows(static_cast<int>(ChartData::kHistoricoMax) + (n - 1) * 600, 600));
    }
    // 21 800 points: the two oldest blocks left, and no block was sent twice.
    const auto kept = blocos(slice().at("historico"));
    ASSERT_EQ(kept.size(), ChartData::kHistoricoMax - 200);
    EXPECT_EQ(json::write(kept.front()), "[1002000,0.5,1]");
    EXPECT_EQ(json::write(kept.back()), "[1021799,0.5,1]");
    const auto sentHistory = messages(ChartData::kName);
    ASSERT_GE(sentHistory.size(), 3u);
    std::string patches;
    // The last three history messages are the three refreshes; each is written as its block
    // numbers with their point counts, or null for a removed block.
    for (std::size_t i = sentHistory.size() - 3; i < sentHistory.size(); ++i) {
        for (const auto& kv : sentHistory[i].at("patch").at("historico").as_object())
            patches += std::string(kv.key()) + ":" + (kv.value().is_null() ? "null" : std::to_string(kv.value().as_array().size())) + " ";
        patches += "| ";
    }
    EXPECT_EQ(patches, "0:null 20:600 | 1:null 21:600 | 22:600 | ") << "each refresh sends its new block and drops whole ones";
    // A refresh that still lists a trade older than what is kept does not bring it back.
    vt.advance(ChartData::kAtualizarMs);
    // Second 1000000 was the very first point and left with block 0. Taking it back would count as
    // a row among older ones and force a rebuild of the whole history.
    answer(4, R"([{"asset":"11","price":"0.5","size":"1","timestamp":1000000}])");
    EXPECT_EQ(blocos(slice().at("historico")).size(), ChartData::kHistoricoMax - 200);
    EXPECT_EQ(messages(ChartData::kName).size(), sentHistory.size());
}

TEST_F(ChartDataTest, AnAnswerForAnEarlierStartIsDropped)
{
    chart.abrir("11", kCond, "22");
    // Same market and same URL with the tokens swapped, so one pending request serves both starts.
    chart.abrir("22", kCond, "11");
    ASSERT_EQ(http.calls().size(), 1u) << "the pending request is shared";
    // Token 11 is now the opposite one, so its 0.42 is mirrored to 0.58. A point at 0.42 would
    // mean that the first start had still taken the answer.
    answer(0, R"([{"asset":"11","price":"0.42","size":"5","timestamp":3}])");
    EXPECT_EQ(pontos(), "[[3,0.58,5]]") << "mapped for the latest start only";
    chart.fechar();
    chart.abrir("11", kCond, "22");
    // No second answer is given, so the point must come from the kept list. It shows 0.42 again:
    // the cache holds the raw rows, and mirroring happens for each start.
    vt.runDue();
    EXPECT_EQ(pontos(), "[[3,0.42,5]]") << "the cached list within 60 s";
}

} // namespace
