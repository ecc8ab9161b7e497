#include "diag/DiagLog.h"
#include "market/BookStore.h"
#include "market/HistoryAggregate.h"
#include "market/VolumeCache.h"
#include "market/VolumeHistory.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "support/FakeHttp.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::market;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;
namespace bj = boost::json;

namespace {

const std::string kToken = "11";
const std::string kOpp = "22";
const std::string kCond = "0x" + std::string(64, 'e');

TradeRow row(const std::string& asset, double price, double size, double ts) { return TradeRow{asset, price, size, ts}; }

TEST(HistoryAggregateTest, RowsLandOnThisTokensPricesRoundedToTheTick)
{
    struct Case {
        const char* name;
        TradeRow row;
        double tick;
        std::optional<double> preco; // nothing: discarded
    };
    const std::vector<Case> cases{
        {"token at its price", row(kToken, 0.42, 2, 10), 0.01, 0.42},
        {"opposite at 0.27 adds at 0.73", row(kOpp, 0.27, 2, 10), 0.01, 0.73},
        {"opposite off the tick", row(kOpp, 0.274, 2, 10), 0.01, 0.73},
        {"tick that is not > 0 counts as 0.01", row(kToken, 0.424, 2, 10), 0, 0.42},
        {"another token", row("33", 0.5, 2, 10), 0.01, std::nullopt},
        {"price 0", row(kToken, 0, 2, 10), 0.01, std::nullopt},
        {"price 1", row(kOpp, 1, 2, 10), 0.01, std::nullopt},
        {"size 0", row(kToken, 0.5, 0, 10), 0.01, std::nullopt},
        {"price not a number", row(kToken, std::nan(""), 2, 10), 0.01, std::nullopt},
        {"rounded out of (0, 1)", row(kToken, 0.2, 2, 10), 0.5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = HistoryAggregate::of({c.row}, kToken, kOpp, c.tick);
        if (c.preco) {
            EXPECT_EQ(a.porPreco, (PriceMap{{*c.preco, 2}}));
            EXPECT_EQ(a.usados, 1);
            EXPECT_EQ(a.ateSegundos, 10);
        } else {
            EXPECT_TRUE(a.porPreco.empty());
            EXPECT_EQ(a.descartados, 1);
            EXPECT_EQ(a.ateSegundos, 0);
        }
    }
    const auto a = HistoryAggregate::of({row(kToken, 0.42, 2, 30), row(kOpp, 0.58, 1, 50), row("33", 0.42, 9, 90)}, kToken, kOpp, 0.01);
    EXPECT_EQ(a.porPreco, (PriceMap{{0.42, 3}}));
    EXPECT_EQ(a.ateSegundos, 50) << "the newest used row";
}

TEST(HistoryAggregateTest, CapturedTradesAfterTheNewestHistoryTradeAreAddedTheOthersAreAlreadyCounted)
{
    auto a = HistoryAggregate::of({row(kToken, 0.42, 2, 1000)}, kToken, kOpp, 0.01);
    const auto m = a.merge({{0.42, 1, 999'999}, {0.42, 1, 1'000'000}, {0.43, 5, 1'000'001}, {std::nan(""), 1, 2'000'000}});
    EXPECT_EQ(m.mantidos, 1);
    EXPECT_EQ(m.jaNoHistorico, 2);
    EXPECT_EQ(a.porPreco, (PriceMap{{0.42, 2}, {0.43, 5}}));

    HistoryAggregate vazio;
    const auto todos = vazio.merge({{0.42, 1, 5}, {0.42, 2, 6}});
    EXPECT_EQ(todos.mantidos, 2) << "with no history every captured trade counts";
    EXPECT_EQ(vazio.porPreco, (PriceMap{{0.42, 3}}));
}

TEST(TradeCaptureTest, KeepsTheFirst5000WhileItLives)
{
    TradeListeners listeners;
    auto captura = std::make_unique<TradeCapture>(listeners);
    for (int i = 0; i < 5001; ++i)
        listeners.publish({0.5, 1, i});
    EXPECT_EQ(captura->trades().size(), TradeCapture::kMax);
    EXPECT_EQ(captura->trades().back().recebidoMs, 4999);
    captura.reset();
    EXPECT_EQ(listeners.size(), 0u);
}

// A book feed whose snapshots answer on the next turn with one fixed book.
struct InstantFeed final : BookFeed {
    explicit InstantFeed(Timers& t) : timers(t) {}
    Timers& timers;
    std::vector<BookLinkHandlers> links;
    struct Link final : BookLink {
        void ping() override {}
        void cure() override {}
    };
    bool direct() const override { return true; }
    std::unique_ptr<BookLink> open(const std::string&, BookLinkHandlers handlers) override
    {
        links.push_back(std::move(handlers));
        return std::make_unique<Link>();
    }
    void fetchSnapshot(const std::string&, bool, std::function<void(SnapshotAnswer)> done) override
    {
        timers.start(0, [done = std::move(done)] {
            done(SnapshotAnswer{true, *readSnapshot(R"({"bids":[{"price":"0.4","size":"1"}],"asks":[{"price":"0.45","size":"1"}]})"), 200, {}});
        });
    }
};

struct VolumeHistoryTest : ::testing::Test {
    VirtualTime vt;
    DiagLog diag{vt};
    FakeHttp http{vt};
    InstantFeed feed{vt};
    std::unique_ptr<KvStore> kv = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
    LocalStorage storage{*kv, vt};
    VolumeCache volumes{storage, vt};
    TradeListeners listeners;
    BookStore store{BookStore::Deps{vt, vt, diag, feed, &volumes, [] { return 0.0; }},
                    [this](const BookStore&, const BookChange& change) {
                        for (const auto& [p, s] : change.trades)
                            listeners.publish({p, s, vt.wallMs()});
                    }};
    TradesFetch trades{TradesFetch::Deps{vt, vt, diag, http, "https://data.test", "https://velkor.test/api",
                                         [] { return DataSource::Indirect; }}};
    VolumeHistory history{VolumeHistory::Deps{vt, diag, trades, listeners}};

    VolumeHistoryTest()
    {
        http.holdUnscripted(true);
        store.connect(kToken);
        open();
    }
    void open()
    {
        feed.links.back().onOpen();
        vt.runDue();
    }
    void lastTrade(const char* price, const char* size)
    {
        MarketBatch batch;
        translateMarketMessage(bj::parse(std::string(R"({"event_type":"last_trade_price","price":")") + price
                                         + R"(","size":")" + size + "\"}"),
                               kToken, batch);
        feed.links.back().onBatch(batch);
    }
    std::vector<std::string> logged(std::string_view tag) const
    {
        std::vector<std::string> out;
        for (const auto& e : diag.events())
            if (e.tag == tag)
                out.push_back(e.data ? json::write(*e.data) : "");
        return out;
    }
    // History: the token at 0.42 and the opposite at 0.27, the newest a second before the test's wall start.
    static std::string historico()
    {
        return R"([{"asset":"11","price":"0.42","size":"5","timestamp":1767225599},)"
               R"({"asset":"22","price":"0.27","size":"2","timestamp":1767225500},{"asset":"33","price":"0.3","size":"1","timestamp":1}])";
    }
};

TEST_F(VolumeHistoryTest, TheHistoryReplacesTheVolumeWithTheLiveTradesItCannotHoldYet)
{
    ASSERT_EQ(store.bookStatus(), BookStatus::Live);
    lastTrade("0.40", "100"); // before the load: replaced by the history
    vt.advance(3000);
    history.carregarVolumeHistorico(store, kCond, kOpp);
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_EQ(http.calls()[0].request.url, "https://velkor.test/api/data/trades?market=" + kCond + "&limit=20000");
    lastTrade("0.42", "1"); // arrived after the newest history trade
    store.somarVolumeOposto(0.73, 3);
    vt.advance(250);
    http.answer(0, jsonResponse(200, historico()));
    EXPECT_EQ(store.state().volumeByPrice, (PriceMap{{0.42, 6}, {0.73, 5}}));
    EXPECT_EQ(volumes.load(kToken), store.state().volumeByPrice) << "the cache is written";
    EXPECT_EQ(logged("volume.historico"),
              std::vector<std::string>{
                  R"({"negocios":3,"usados":2,"descartados":1,"linhas":2,"vivoMantido":2,"vivoJaNaFoto":0,"ms":250})"});
    EXPECT_EQ(listeners.size(), 0u) << "capturing ended with the fetch";

    // A second load within a minute is skipped; after it, a new fetch.
    vt.advance(59'999);
    history.carregarVolumeHistorico(store, kCond, kOpp);
    EXPECT_EQ(logged("volume.historico.pulou"), std::vector<std::string>{R"({"haMs":59999})"});
    EXPECT_EQ(http.calls().size(), 1u);
    vt.advance(1);
    history.carregarVolumeHistorico(store, kCond, kOpp);
    EXPECT_EQ(http.calls().size(), 2u);
}

TEST_F(VolumeHistoryTest, ACapturedTradeFromBeforeTheNewestHistoryTradeIsNotCountedTwice)
{
    vt.setWallMs(1'767'225'599'000 - 5'000);
    history.carregarVolumeHistorico(store, kCond, kOpp);
    lastTrade("0.42", "5"); // arrived 5 s before the newest history trade: that trade is this one
    http.answer(0, jsonResponse(200, historico()));
    EXPECT_EQ(store.state().volumeByPrice, (PriceMap{{0.42, 5}, {0.73, 2}}));
    EXPECT_NE(logged("volume.historico").at(0).find(R"("vivoMantido":0,"vivoJaNaFoto":1)"), std::string::npos);
}

TEST_F(VolumeHistoryTest, AnAnswerForAnotherSessionOrAFailureChangesNothing)
{
    lastTrade("0.40", "7");
    history.carregarVolumeHistorico(store, kCond, kOpp);
    history.carregarVolumeHistorico(store, kCond, kOpp);
    ASSERT_EQ(http.calls().size(), 1u) << "one load at a time";
    store.connect("99"); // another token
    open();
    http.answer(0, jsonResponse(200, historico()));
    EXPECT_TRUE(store.state().volumeByPrice.empty());
    EXPECT_TRUE(logged("volume.historico").empty());

    store.connect(kToken);
    open();
    const PriceMap antes = store.state().volumeByPrice;
    EXPECT_EQ(antes, (PriceMap{{0.40, 7}})) << "from the volume cache";
    vt.advance(TradesFetch::kCacheMs); // the shared answer above is now too old to share
    history.carregarVolumeHistorico(store, kCond, kOpp);
    ASSERT_EQ(http.calls().size(), 2u);
    http.answer(1, jsonResponse(500, R"({"detail":"caiu"})"));
    EXPECT_EQ(store.state().volumeByPrice, antes);
    EXPECT_EQ(logged("volume.historico.falhou"), std::vector<std::string>{R"({"modo":"indirect","motivo":"caiu"})"});
    history.carregarVolumeHistorico(store, kCond, kOpp);
    EXPECT_EQ(http.calls().size(), 3u) << "a failed load does not count for the one-minute rule";

    history.carregarVolumeHistorico(store, "", kOpp);
    store.disconnect();
    history.carregarVolumeHistorico(store, kCond, kOpp);
    EXPECT_EQ(http.calls().size(), 3u) << "nothing without a condition id or a connected token";
}

TEST_F(VolumeHistoryTest, SomarVolumeOpostoTakesOnlyPricesInsideTheBookAndSizesAboveZero)
{
    int heard = 0;
    auto sub = listeners.subscribe([&heard](const LiveTrade&) { ++heard; });
    for (const auto& [p, s] : std::vector<std::pair<double, double>>{{0, 1}, {1, 1}, {0.5, 0}, {0.5, -1}, {std::nan(""), 1}})
        store.somarVolumeOposto(p, s);
    EXPECT_TRUE(store.state().volumeByPrice.empty());
    EXPECT_EQ(heard, 0);
    store.somarVolumeOposto(0.73, 2);
    store.somarVolumeOposto(0.73, 1);
    EXPECT_EQ(store.state().volumeByPrice, (PriceMap{{0.73, 3}}));
    EXPECT_EQ(heard, 2);
}

} // namespace
