// The status monitor and the connection panel over loopback: the engine reads
// the simulator's status page and geoblock answer for every window that asked,
// follows the admin's changes on focus and on a forced region check, keeps its
// facts through malformed answers, and measures the exchange and the Velkor
// server.
#include "Engine.h"
#include "SimServer.h"
#include "config/Endpoints.h"
#include "runtime/Json.h"
#include "runtime/QtRuntime.h"
#include "status/StatusMonitor.h"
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

constexpr int kWaitMs = 15'000;

// Gives each test its own simulator, engine and markets page. A test changes what the simulator
// serves through admin, prompts the engine with a page call, then waits on the page's copy or on
// the session's diagnostics.
class StatusSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 7;
        config.traders = false;
        server = std::make_unique<sim::SimServer>(config);
        ASSERT_NE(server->start(), 0);
        origin = server->origin().toStdString();
        std::string error;
        // The engine's endpoints come from the running simulator's manifest, so the server has to
        // start before the engine is created.
        const auto endpoints = Endpoints::fromManifest(server->simulator().router().manifest(), error);
        ASSERT_TRUE(endpoints) << error;
        EngineConfig engineConfig;
        engineConfig.endpoints = *endpoints;
        QString why;
        engine = Engine::create(Runtime{qt.clock, qt.timers, qt.http, qt.ws}, engineConfig, &why);
        ASSERT_TRUE(engine) << why.toStdString();
        markets = std::make_unique<velkor::testing::FakePage>(engine->bridge(), "main", "/markets");
        markets->subscribe("status");
    }
    void TearDown() override
    {
        // The page is attached to the engine's bridge, so it goes first. The server and the Qt
        // runtime are destroyed later, with the fixture's members.
        markets.reset();
        engine.reset();
    }

    // Waits for the answer but does not check its status, so a test can expect a refusal such as
    // 400. With no answer in time it records a failure and returns a default response.
    HttpResponse admin(const std::string& path, const std::string& body)
    {
        std::optional<HttpResponse> out;
        qt.http.send(HttpRequest{"POST", origin + "/admin" + path, {{"Content-Type", "application/json"}}, body, 0},
                     [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out.value_or(HttpResponse{});
    }
    // The page's copy as "<estado>/<incidente>/<nosso> <nivel>:<pais>".
    static std::string shown(const velkor::testing::FakePage& page)
    {
        const bj::value v = page.sliceValue("status");
        // Before the first facts arrive there is nothing to format; a fixed text lets a wait poll
        // from the start without reading missing keys.
        if (!v.is_object() || !v.as_object().contains("corretora"))
            return "(none)";
        const bj::value& c = v.at("corretora");
        const bj::value& r = v.at("regiao");
        // With no incident the middle field is empty: estado "ok", nosso false, nivel "liberado"
        // and pais "BR" give "ok//pagina liberado:BR".
        return std::string(c.at("estado").as_string()) + "/" + std::string(c.at("incidente").as_string()) + "/"
            + (c.at("nosso").as_bool() ? "nosso" : "pagina") + " " + std::string(r.at("nivel").as_string()) + ":"
            + std::string(r.at("pais").as_string());
    }
    // A null page means the markets page. On a timeout the failure prints what the page last
    // showed, and the returned bool lets the caller's ASSERT_TRUE end the test there.
    bool shows(const std::string& expected, const velkor::testing::FakePage* page = nullptr)
    {
        const auto& p = page ? *page : *markets;
        const bool held = waitFor([&] { return shown(p) == expected; }, kWaitMs);
        EXPECT_TRUE(held) << "expected " << expected << ", the page shows " << shown(p);
        return held;
    }
    // Returns an empty object while the session describes no status, so a lookup in it finds
    // nothing and a wait can simply try again.
    bj::object diagnostics()
    {
        bj::object context;
        engine->bridge().session(markets->label())->describe(context);
        return context.contains("status") ? context.at("status").as_object() : bj::object();
    }

    QtRuntime qt;
    std::unique_ptr<sim::SimServer> server;
    std::string origin;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<velkor::testing::FakePage> markets;
};

TEST_F(StatusSimTest, EveryWindowFollowsTheStatusPageAndTheRegionFromOneMonitor)
{
    // SetUp has already subscribed the markets page, so this also checks that a subscription alone
    // starts no polling.
    EXPECT_FALSE(engine->status().polling()) << "nothing polls before a window asks";
    markets->call("status_abrir");
    ASSERT_TRUE(shows("ok//pagina liberado:BR"));

    // Being local, this page is destroyed at the end of the test body, before TearDown destroys
    // the engine.
    velkor::testing::FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    ladder.subscribe("status");
    ladder.call("status_abrir");
    ASSERT_TRUE(shows("ok//pagina liberado:BR", &ladder)) << "a second window gets the same facts at once";

    ASSERT_TRUE(
        admin("/status", R"({"status":"HASISSUES","incidents":[{"name":"Order delays","impact":"MAJOROUTAGE"}]})")
            .ok());
    // Only the ladder reports focus, yet both windows must show the outage, which proves that they
    // share the refreshed facts.
    ladder.call("status_foco");
    ASSERT_TRUE(shows("fora/Order delays/pagina liberado:BR"));
    ASSERT_TRUE(shows("fora/Order delays/pagina liberado:BR", &ladder));

    ASSERT_TRUE(admin("/region", R"({"blocked":true,"country":"UA","region":"UA-43"})").ok());
    markets->call("status_regiao");
    ASSERT_TRUE(shows("fora/Order delays/pagina bloqueado:UA", &ladder));
    // The region's level is also written to the engine's store, as JSON under this key.
    const auto stored = engine->store().get("velkor_regiao");
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::stringOf(*json::parse(*stored), "nivel"), "bloqueado");

    // The same blocked flag gives soFechar for Brazil where it gave bloqueado for UA, and the
    // lower-case "br" must reach the page as "BR".
    ASSERT_TRUE(admin("/region", R"({"blocked":true,"country":"br","region":"SP"})").ok());
    markets->call("status_regiao");
    ASSERT_TRUE(shows("fora/Order delays/pagina soFechar:BR"));
    // This body carries no incidents, so the incident's name must disappear while the region keeps
    // its level.
    ASSERT_TRUE(admin("/status", R"({"status":"UP"})").ok());
    markets->call("status_foco");
    ASSERT_TRUE(shows("ok//pagina soFechar:BR"));
}

TEST_F(StatusSimTest, MalformedAnswersKeepTheFactsAndSayWhyInTheDiagnostics)
{
    // Both facts are set away from the healthy "ok//pagina liberado:BR" before the first read, so
    // falling back to defaults could not pass for keeping them.
    ASSERT_TRUE(admin("/status", R"({"status":"UP","incidents":[{"name":"Slow API","impact":"MINOROUTAGE"}]})").ok());
    ASSERT_TRUE(admin("/region", R"({"blocked":true,"country":"BR","region":"SP"})").ok());
    markets->call("status_abrir");
    ASSERT_TRUE(shows("instavel/Slow API/pagina soFechar:BR"));

    // The two bodies are malformed in different ways: this one is not JSON, while the region's
    // parses but holds text where a boolean belongs. Both must give the same reason.
    ASSERT_TRUE(admin("/status", R"({"raw":"<html>we are down</html>"})").ok());
    ASSERT_TRUE(admin("/region", R"({"raw":"{\"blocked\":\"maybe\"}"})").ok());
    markets->call("status_foco");
    markets->call("status_regiao");
    // The page is expected not to change, so it cannot tell when the bad answers have arrived. The
    // diagnostics can, and the page is compared only after both failures appear there.
    ASSERT_TRUE(waitFor(
        [&] {
            const bj::object d = diagnostics();
            return json::stringOf(d, "falhaStatus") == "resposta fora do formato"
                && json::stringOf(d, "falhaRegiao") == "resposta fora do formato";
        },
        kWaitMs))
        << json::write(diagnostics());
    EXPECT_EQ(shown(*markets), "instavel/Slow API/pagina soFechar:BR");

    // The body is empty as well, but the reason must name the HTTP status, replacing the format
    // failure left by the previous check.
    ASSERT_TRUE(admin("/region", R"({"raw":"","http":503})").ok());
    markets->call("status_regiao");
    ASSERT_TRUE(waitFor([&] { return json::stringOf(diagnostics(), "falhaRegiao") == "http 503"; }, kWaitMs));
    EXPECT_EQ(shown(*markets), "instavel/Slow API/pagina soFechar:BR");

    // The simulator refuses an ill-typed admin call and keeps what it served.
    EXPECT_EQ(admin("/region", R"({"blocked":"yes"})").status, 400);
    // This body is valid JSON, but incidents is an object instead of a list.
    EXPECT_EQ(admin("/status", R"({"incidents":{"name":"x"}})").status, 400);
}

TEST_F(StatusSimTest, TheConnectionPanelMeasuresTheExchangeAndTheServerWhileShown)
{
    markets->subscribe("conexao");
    markets->call("conexao_abrir");
    const auto samples = [&] {
        const bj::value v = markets->sliceValue("conexao");
        // Gives an empty list until the panel has published samples, so the waits below can call
        // it at once.
        return v.is_object() && v.as_object().contains("amostras") ? v.at("amostras").as_array() : bj::array();
    };
    ASSERT_TRUE(waitFor([&] { return samples().size() >= 2; }, kWaitMs));
    // A null entry would fail this check, so both early samples must have been answered, each with
    // a value from 0 to 4999.
    for (const auto& s : samples())
        EXPECT_TRUE(s.is_int64() && s.as_int64() >= 0 && s.as_int64() < 5'000) << json::write(s);
    // The server's measurement is waited for separately, as samples of the exchange do not show
    // that it has arrived.
    ASSERT_TRUE(waitFor([&] { return markets->sliceValue("conexao").at("servidor").as_array().size() == 1; }, kWaitMs));
    EXPECT_TRUE(markets->sliceValue("conexao").at("servidor").as_array()[0].is_int64());
    EXPECT_EQ(markets->sliceValue("conexao").at("indireto"), false);

    // An unanswered exchange sample is kept as no answer.
    ASSERT_TRUE(admin("/faults/http", R"({"status":503,"path":"/clob/time","count":3})").ok());
    // Earlier good samples may still be in the list, so only the newest entry is tested for null.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto list = samples();
            return !list.empty() && list.back().is_null();
        },
        kWaitMs));
    markets->call("conexao_fechar");
}

} // namespace
