// The catalogue end to end over loopback: the engine loads the simulator's catalogue in parts for the markets
// page, revalidates it with entity tags, follows a new generation, and falls back to the catalogue API when a
// part or the whole server catalogue fails.
#include "Engine.h"
#include "SimServer.h"
#include "catalog/CatalogueService.h"
#include "config/Endpoints.h"
#include "runtime/Json.h"
#include "runtime/QtRuntime.h"
#include "support/FakePage.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace velkor;
using velkor::testing::waitFor;
namespace bj = boost::json;

namespace {

constexpr int kWaitMs = 30'000;

class CatalogueSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 41;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        config.extraEvents = 1'000; // a catalogue of several parts, its last one in summaries
        server = std::make_unique<sim::SimServer>(config);
        ASSERT_NE(server->start(), 0);
        origin = server->origin().toStdString();
        std::string error;
        const auto endpoints = Endpoints::fromManifest(server->simulator().router().manifest(), error);
        ASSERT_TRUE(endpoints) << error;
        EngineConfig engineConfig;
        engineConfig.endpoints = *endpoints;
        QString why;
        engine = Engine::create(Runtime{qt.clock, qt.timers, qt.http, qt.ws}, engineConfig, &why);
        ASSERT_TRUE(engine) << why.toStdString();
        page = std::make_unique<velkor::testing::FakePage>(engine->bridge(), "main", "/markets");
        page->subscribe("catalogo");
    }
    void TearDown() override
    {
        page.reset();
        engine.reset();
    }

    bj::value admin(const std::string& path, const std::string& body = "{}")
    {
        std::optional<HttpResponse> out;
        qt.http.send(HttpRequest{"POST", origin + "/admin" + path, {{"Content-Type", "application/json"}}, body, 0},
                     [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        EXPECT_TRUE(out && out->ok()) << (out ? out->body : "no answer");
        return out ? json::parse(out->body).value_or(bj::value()) : bj::value();
    }
    // Runs a reload to its end and answers its report.
    bj::object reload()
    {
        EXPECT_TRUE(engine->catalogue().refresh());
        EXPECT_TRUE(waitFor([&] { return !engine->catalogue().loading(); }, kWaitMs));
        // The page's copy follows the last publication.
        EXPECT_TRUE(waitFor([&] { return !json::boolOf(page->sliceValue("catalogo"), "maisChegando").value_or(true); }, kWaitMs));
        return engine->catalogue().lastReport();
    }
    const bj::object& eventos() { return (m_copy = page->sliceValue("catalogo")).at("eventos").as_object(); }
    std::size_t summaries()
    {
        std::size_t n = 0;
        for (const auto& [id, e] : eventos())
            n += e.as_object().contains("resumo") ? 1 : 0;
        return n;
    }

    QtRuntime qt;
    std::unique_ptr<sim::SimServer> server;
    std::string origin;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<velkor::testing::FakePage> page;
    bj::value m_copy;
};

TEST_F(CatalogueSimTest, LoadsInPartsRevalidatesWithTagsAndFollowsANewGeneration)
{
    const std::size_t worldEvents = server->simulator().exchange().world().events().size();
    const int parts = static_cast<int>(server->simulator().catalogue().partCount());
    ASSERT_GE(parts, 3);

    page->call("catalogo_abrir");
    ASSERT_TRUE(waitFor([&] { return !engine->catalogue().loading() && !engine->catalogue().lastReport().empty(); }, kWaitMs));
    auto report = engine->catalogue().lastReport();
    EXPECT_EQ(report.at("como"), "completo");
    EXPECT_EQ(report.at("partes"), parts);
    ASSERT_TRUE(waitFor([&] { return eventos().size() == worldEvents; }, kWaitMs));
    const bj::value copy = page->sliceValue("catalogo");
    EXPECT_EQ(copy.at("ordem").as_array().size(), worldEvents);
    EXPECT_FALSE(copy.at("carregando").as_bool());
    EXPECT_GT(summaries(), 0u) << "the last part is sent as summaries";

    // Arsenal's game: one game key over its events, the main one with markets and priced selections.
    std::string gameKey;
    bool arsenalMarkets = false;
    for (const auto& [id, e] : eventos()) {
        const auto title = json::stringOf(e, "titulo").value_or("");
        if (title.find("Arsenal") == std::string::npos || e.as_object().contains("resumo"))
            continue;
        if (gameKey.empty())
            gameKey = json::stringOf(e, "jogo").value_or("");
        for (const auto& m : e.at("mercados").as_array())
            for (const auto& s : m.at("selecoes").as_array())
                arsenalMarkets = arsenalMarkets || (!json::stringOf(s, "clobId").value_or("").empty()
                                                    && json::numberOf(s, "price").value_or(0) > 0);
    }
    EXPECT_FALSE(gameKey.empty());
    EXPECT_TRUE(arsenalMarkets);

    // Nothing changed: every part answers 304.
    report = reload();
    EXPECT_EQ(report.at("como"), "completo");
    EXPECT_EQ(report.at("naoMudaram"), parts);
    EXPECT_EQ(eventos().size(), worldEvents);

    // Traders move prices and the simulator freezes a new generation: changed parts come whole.
    admin("/act", R"({"count":400})");
    const auto generation = json::stringOf(admin("/catalogue/rebuild"), "generation").value_or("");
    EXPECT_FALSE(generation.empty());
    report = reload();
    EXPECT_EQ(report.at("como"), "completo");
    EXPECT_LT(json::integerOf(report, "naoMudaram").value_or(parts), parts);
    EXPECT_EQ(eventos().size(), worldEvents);

    // Summaries asked by the page come back with their markets.
    std::string summaryId;
    for (const auto& [id, e] : eventos())
        if (e.as_object().contains("resumo")) {
            summaryId = std::string(id);
            break;
        }
    ASSERT_FALSE(summaryId.empty());
    page->call("catalogo_completar", bj::object{{"ids", bj::array{bj::string(summaryId)}}});
    ASSERT_TRUE(waitFor([&] {
        const auto& e = eventos().at(summaryId).as_object();
        return !e.contains("resumo") && !e.at("mercados").as_array().empty();
    }, kWaitMs));
}

TEST_F(CatalogueSimTest, FailingPartsFallBackToTheCatalogueApiAndAFailedFirstPartPausesTheServer)
{
    page->call("catalogo_abrir");
    ASSERT_TRUE(waitFor([&] { return !engine->catalogue().loading() && !engine->catalogue().lastReport().empty(); }, kWaitMs));
    ASSERT_EQ(engine->catalogue().lastReport().at("como"), "completo");
    const std::size_t loaded = eventos().size();

    // A middle part fails twice: the load is partial and the catalogue API fills in.
    admin("/faults/catalogo", R"({"parte":1,"mode":"fail","count":2})");
    auto report = reload();
    EXPECT_EQ(report.at("como"), "parcial");
    EXPECT_EQ(report.at("falharam"), 1);
    EXPECT_GT(eventos().size(), 0u);
    EXPECT_FALSE(json::boolOf(page->sliceValue("catalogo"), "falhou").value_or(true));

    // The first part comes without its part count: nothing of the server catalogue, the API serves the list,
    // and the server catalogue rests for five minutes (the next load does not ask it).
    admin("/faults/catalogo", R"({"parte":0,"mode":"headers","count":1})");
    report = reload();
    EXPECT_EQ(report.at("como"), "indisponivel");
    EXPECT_EQ(report.at("motivo"), "catalogo sem X-Catalogo-Partes");
    EXPECT_GT(eventos().size(), 0u);
    report = reload();
    EXPECT_EQ(report.at("como"), "indisponivel");
    EXPECT_EQ(report.at("motivo"), "pausado após falha");
    EXPECT_GT(eventos().size(), 0u);
    EXPECT_LE(eventos().size(), loaded);

    // Bad fault arguments are refused and arm nothing.
    std::optional<HttpResponse> bad;
    qt.http.send(HttpRequest{"POST", origin + "/admin/faults/catalogo", {{"Content-Type", "application/json"}},
                             R"({"parte":-1,"mode":"fail"})", 0},
                 [&bad](HttpResponse r) { bad = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return bad.has_value(); }));
    EXPECT_EQ(bad->status, 400);
}

} // namespace
