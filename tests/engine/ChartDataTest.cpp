#include "bridge/SliceHub.h"
#include "diag/DiagLog.h"
#include "market/ChartData.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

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
    VirtualTime vt;
    DiagLog diag{vt};
    FakeHttp http{vt};
    std::vector<std::string> sent;
    SliceHub slices{vt, vt, [this](std::string text) { sent.push_back(std::move(text)); }};
    TradeListeners listeners;
    TradesFetch trades{TradesFetch::Deps{vt, vt, diag, http, "https://data.test", kVelkor, [] { return DataSource::Indirect; }}};
    ChartData chart{ChartData::Deps{vt, vt, trades, listeners, slices}};

    ChartDataTest()
    {
        http.holdUnscripted(true);
        slices.subscribe(ChartData::kName);
    }
    const bj::value& slice() const { return *slices.value(ChartData::kName); }
    std::string pontos() const { return json::write(slice().at("pontos")); }
    std::string estado() const { return std::string(slice().at("estado").as_string()); }
    // Slice messages that carried `pontos`.
    int pontosSent() const
    {
        int n = 0;
        for (const auto& text : sent)
            n += text.find("\"pontos\"") != std::string::npos ? 1 : 0;
        return n;
    }
    void answer(std::size_t i, const std::string& body, int status = 200) { http.answer(i, jsonResponse(status, body)); }
    // The full fetch answered with two trades of the token and one of the opposite, newest first.
    void ready()
    {
        chart.abrir("11", kCond, "22");
        ASSERT_EQ(http.calls().size(), 1u);
        answer(0, R"([{"asset":"11","price":"0.42","size":"5","timestamp":1767225590},)"
                  R"({"asset":"22","price":"0.27","size":"2","timestamp":1767225500},)"
                  R"({"asset":"11","price":"0.40","size":"1","timestamp":1767225400}])");
        ASSERT_EQ(estado(), "pronto");
    }
};

TEST_F(ChartDataTest, TheFullFetchGivesTheTokensPointsSortedByTimeWithTheOppositeMirrored)
{
    EXPECT_EQ(json::write(slice()), R"({"estado":"carregando","pontos":[],"atualizadoMs":null})");
    chart.abrir("11", kCond, "22");
    EXPECT_EQ(estado(), "carregando");
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_EQ(http.calls()[0].request.url, kTrades + "&limit=20000") << "the cached 20-page fetch";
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
    vt.advance(ChartData::kAtualizarMs - 1);
    EXPECT_EQ(http.calls().size(), 1u);
    vt.advance(1);
    ASSERT_EQ(http.calls().size(), 2u);
    EXPECT_EQ(http.calls()[1].request.url, kTrades + "&limit=1000") << "one page";
    const int sentBefore = pontosSent();
    answer(1, R"([{"asset":"11","price":"0.43","size":"1","timestamp":1767225600},)"
              R"({"asset":"11","price":"0.43","size":"1","timestamp":1767225600},)"
              R"({"asset":"11","price":"0.42","size":"5","timestamp":1767225590}])");
    vt.advance(20);
    EXPECT_EQ(pontos(), "[[1767225400,0.4,1],[1767225500,0.73,2],[1767225590,0.42,5],[1767225600,0.43,1]]");
    EXPECT_EQ(pontosSent(), sentBefore + 1);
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
    EXPECT_NE(pontos(), before);
    chart.setVisivel(false);
    vt.advance(3 * ChartData::kAtualizarMs);
    EXPECT_EQ(http.calls().size(), 4u);
    chart.setVisivel(true);
    vt.advance(ChartData::kAtualizarMs);
    EXPECT_EQ(http.calls().size(), 5u);
}

TEST_F(ChartDataTest, AFailedFullFetchFailsAndTryingAgainLoads)
{
    chart.abrir("11", kCond, "");
    answer(0, R"({"detail":"fora"})", 503);
    EXPECT_EQ(estado(), "falhou");
    vt.advance(ChartData::kAtualizarMs);
    EXPECT_EQ(http.calls().size(), 1u) << "no refresh without data";
    chart.recarregar();
    EXPECT_EQ(estado(), "carregando");
    ASSERT_EQ(http.calls().size(), 2u) << "the failed request was not kept in the cache";
    EXPECT_EQ(http.calls()[1].request.url, kTrades + "&limit=20000");
    answer(1, R"([{"asset":"11","price":"0.5","size":"1","timestamp":7},{"asset":"22","price":"0.5","size":"1","timestamp":8}])");
    EXPECT_EQ(estado(), "pronto");
    EXPECT_EQ(pontos(), "[[7,0.5,1]]") << "without an opposite token only the token's rows";
}

TEST_F(ChartDataTest, LiveTradesArriveInBatchesEvery500MsAfterTheHistory)
{
    ready();
    vt.advance(100);
    const int sentBefore = pontosSent();
    const Millis agora = vt.wallMs();
    listeners.publish({0.44, 3, agora});
    listeners.publish({0.45, 1, agora + 100});
    listeners.publish({1.2, 1, agora + 100}); // not a price
    vt.advance(ChartData::kLoteMs - 1);
    EXPECT_EQ(pontosSent(), sentBefore) << "not before the batch";
    vt.advance(1);
    EXPECT_EQ(pontosSent(), sentBefore + 1) << "one message for the batch";
    const auto& p = slice().at("pontos").as_array();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(json::write(p[3]), "[" + json::formatDecimal(static_cast<double>(agora) / 1000) + ",0.44,3]");
    EXPECT_EQ(json::write(p[4]), "[" + json::formatDecimal(static_cast<double>(agora + 100) / 1000) + ",0.45,1]");

    // A trade no later than the last history point is kept but not drawn: nothing sent.
    listeners.publish({0.5, 1, 1'767'225'590'000});
    vt.advance(ChartData::kLoteMs);
    EXPECT_EQ(pontosSent(), sentBefore + 1);

    // The live list keeps its last 5000.
    for (int i = 0; i < 6000; ++i)
        listeners.publish({0.5, 1, agora + 1000 + i});
    vt.advance(ChartData::kLoteMs);
    const auto& q = slice().at("pontos").as_array();
    ASSERT_EQ(q.size(), 3u + 5000u);
    EXPECT_EQ(json::write(q.back()), "[" + json::formatDecimal(static_cast<double>(agora + 6999) / 1000) + ",0.5,1]");

    chart.fechar();
    EXPECT_EQ(json::write(slice()), R"({"estado":"carregando","pontos":[],"atualizadoMs":null})");
    listeners.publish({0.5, 1, agora});
    vt.advance(ChartData::kAtualizarMs);
    EXPECT_EQ(listeners.size(), 0u);
    EXPECT_EQ(http.calls().size(), 1u);
}

TEST_F(ChartDataTest, AnAnswerForAnEarlierStartIsDropped)
{
    chart.abrir("11", kCond, "22");
    chart.abrir("22", kCond, "11");
    ASSERT_EQ(http.calls().size(), 1u) << "the pending request is shared";
    answer(0, R"([{"asset":"11","price":"0.42","size":"5","timestamp":3}])");
    EXPECT_EQ(pontos(), "[[3,0.58,5]]") << "mapped for the latest start only";
    chart.fechar();
    chart.abrir("11", kCond, "22");
    vt.runDue();
    EXPECT_EQ(pontos(), "[[3,0.42,5]]") << "the cached list within 60 s";
}

} // namespace
