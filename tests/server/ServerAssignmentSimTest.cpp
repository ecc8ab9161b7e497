// Server assignment end to end: the engine's vault learns a funder, the engine asks the simulator's Velkor
// server which server serves it, and the ladders opened after read the new choice while the open ones keep
// theirs. The simulator plays the central server, a second server on another path of the same port and a
// dead one; it counts what reaches each.
#include "Engine.h"
#include "SimServer.h"
#include "config/Endpoints.h"
#include "exchange/ServerAssignment.h"
#include "exchange/VelkorServer.h"
#include "market/LadderBook.h"
#include "runtime/Json.h"
#include "runtime/QtRuntime.h"
#include "store/StorageKeys.h"
#include "support/FakePage.h"
#include "support/WaitFor.h"
#include "vault/Vault.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace velkor;
using velkor::testing::waitFor;

namespace {

constexpr int kWaitMs = 20'000;
const std::string kFunderA = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
const std::string kFunderB = "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF";
const std::string kFunderC = "0x6813Eb9362372EEF6200f3b1dbC3f819671cBA69";

struct Seen {
    std::int64_t pedidos = 0;
    std::int64_t livros = 0;
    std::int64_t relays = 0;
};

class ServerAssignmentSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 31;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        server = std::make_unique<sim::SimServer>(config);
        ASSERT_NE(server->start(), 0);
        origin = server->origin().toStdString();
        std::string error;
        const auto endpoints = Endpoints::fromManifest(server->simulator().router().manifest(), error);
        ASSERT_TRUE(endpoints) << error;
        central = endpoints->velkor;
        EngineConfig engineConfig;
        engineConfig.endpoints = *endpoints;
        QString why;
        engine = Engine::create(Runtime{qt.clock, qt.timers, qt.http, qt.ws}, engineConfig, &why);
        ASSERT_TRUE(engine) << why.toStdString();
        engine->store().set(keys::kDados, "servidor"); // the ladders' books come from the relay
    }

    std::optional<boost::json::value> call(const std::string& method, const std::string& path, const std::string& body = {})
    {
        std::optional<HttpResponse> out;
        qt.http.send(HttpRequest{method, origin + "/admin" + path, {{"Content-Type", "application/json"}}, body, 0},
                     [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        EXPECT_TRUE(out && out->ok()) << (out ? out->body : "no answer");
        return out ? json::parse(out->body) : std::nullopt;
    }
    void assignTo(const std::string& modo) { call("POST", "/servidor", R"({"modo":")" + modo + R"("})"); }
    std::map<std::string, Seen> seen()
    {
        std::map<std::string, Seen> out;
        const auto state = call("GET", "/servidor");
        if (const auto* servers = state ? json::member(*state, "servidores") : nullptr; servers && servers->is_object())
            for (const auto& [name, v] : servers->get_object())
                out[std::string(name)] = Seen{json::integerOf(v, "pedidos").value_or(0), json::integerOf(v, "livros").value_or(0),
                                              json::integerOf(v, "relays").value_or(0)};
        return out;
    }
    std::string motivo()
    {
        const auto stored = engine->store().get(keys::kServidorMotivo);
        const auto parsed = stored ? json::parse(*stored) : std::nullopt;
        return parsed ? json::stringOf(*parsed, "texto").value_or("") : "";
    }
    // The funder reaches the engine as the wallet setup gives it: inside the exchange credentials.
    void armFunder(const std::string& funder)
    {
        std::string creds = R"({"key":"k","secret":"c2VjcmV0","passphrase":"p","funder":")" + funder + R"("})";
        engine->vault().armL2Creds(SecretBuffer::takeText(creds), false, [](std::optional<std::string>) {});
    }
    // Waits for the next assignment's reason.
    std::string assigned(const std::string& funder)
    {
        engine->store().remove(keys::kServidorMotivo);
        armFunder(funder);
        EXPECT_TRUE(waitFor([&] { return engine->store().get(keys::kServidorMotivo).has_value(); }, kWaitMs)) << funder;
        return motivo();
    }

    market::LadderBook* ladder(const std::string& label)
    {
        WindowSession* session = engine->bridge().session(label);
        return session ? session->part<market::LadderBook>() : nullptr;
    }
    bool live(const std::string& label)
    {
        market::LadderBook* part = ladder(label);
        return part && part->store().bookStatus() == market::BookStatus::Live;
    }
    void openLadder(const std::string& label, std::size_t market)
    {
        const std::string token = server->simulator().exchange().tokenId(sim::TokenRef{market, 0});
        pages[label] = std::make_unique<velkor::testing::FakePage>(engine->bridge(), label, "/ladder");
        pages[label]->call("ladder_book_abrir", boost::json::object{{"token", token}});
        ASSERT_TRUE(waitFor([&] { return live(label); }, kWaitMs)) << label;
    }
    std::size_t tagsIn(const std::string& label)
    {
        std::size_t n = 0;
        if (WindowSession* session = engine->bridge().session(label))
            for (const auto& e : session->diag().events())
                n += e.tag == ServerAssignment::kTag ? 1 : 0;
        return n;
    }

    QtRuntime qt;
    std::unique_ptr<sim::SimServer> server;
    std::string origin;
    std::string central;
    std::unique_ptr<Engine> engine;
    std::map<std::string, std::unique_ptr<velkor::testing::FakePage>> pages;
};

TEST_F(ServerAssignmentSimTest, AFunderChangeMovesNewLaddersOnlyAndADeadServerFallsBackToTheDefault)
{
    const std::string segundo = origin + "/velkor2/api";

    openLadder("ladder-1", 0);
    EXPECT_EQ(ladder("ladder-1")->velkorBase(), central);
    auto before = seen();
    EXPECT_EQ(before["central"].relays, 1);
    EXPECT_GE(before["central"].livros, 1);
    EXPECT_EQ(before["segundo"].pedidos, 0);

    // The wallet becomes known: the engine asks for its server, probes it and keeps it.
    assignTo("segundo");
    EXPECT_EQ(assigned(kFunderA), "atribuído sim-2");
    const auto choice = engine->velkor().escolha();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->api, segundo);
    EXPECT_EQ(choice->nome, "sim-2");
    const auto state = call("GET", "/servidor");
    EXPECT_EQ(json::stringOf(*state, "carteira"), kFunderA);
    EXPECT_EQ(json::integerOf(*state, "atribuicoes"), 1);
    EXPECT_EQ(seen()["segundo"].pedidos, 1) << "one probe of /auth/time";
    EXPECT_EQ(tagsIn("ladder-1"), 1u);

    // The same wallet again (its credentials re-armed) asks nothing: checked after the next ladder's round trips.
    armFunder(kFunderA);

    // A ladder opened now reads the new server: its snapshot and relay socket reach the second base.
    openLadder("ladder-2", 1);
    EXPECT_EQ(ladder("ladder-2")->velkorBase(), segundo);
    EXPECT_EQ(json::integerOf(*call("GET", "/servidor"), "atribuicoes"), 1);
    auto after = seen();
    EXPECT_EQ(after["segundo"].relays, 1);
    EXPECT_GE(after["segundo"].livros, 1);
    EXPECT_EQ(after["central"].relays, 1);

    // The open ladder keeps its server: its relay dropped, it reconnects to the central one.
    const std::string tokenA = server->simulator().exchange().tokenId(sim::TokenRef{0, 0});
    call("POST", "/faults/drop", R"({"channel":"orderbook","token_id":")" + tokenA + R"("})");
    ASSERT_TRUE(waitFor([&] { return seen()["central"].relays == 2 && live("ladder-1"); }, kWaitMs));
    EXPECT_EQ(seen()["segundo"].relays, 1);
    EXPECT_EQ(ladder("ladder-1")->velkorBase(), central);

    // A dead server: both probes fail, the choice is forgotten and the next ladder reads the default.
    assignTo("morto");
    EXPECT_EQ(assigned(kFunderB), "sim-morto não respondeu (servidor fora do ar): usando central");
    EXPECT_FALSE(engine->store().get(keys::kServidor));
    EXPECT_EQ(seen()["morto"].pedidos, 2) << "the 3 s probe, then the 6 s one";
    openLadder("ladder-3", 2);
    EXPECT_EQ(ladder("ladder-3")->velkorBase(), central);
    EXPECT_EQ(seen()["central"].relays, 3);
    EXPECT_EQ(seen()["segundo"].relays, 1);
    EXPECT_TRUE(live("ladder-2")) << "the second server's ladder stays on it";
    EXPECT_EQ(ladder("ladder-2")->velkorBase(), segundo);

    // A failing assignment call keeps the last choice.
    assignTo("segundo");
    EXPECT_EQ(assigned(kFunderC), "atribuído sim-2");
    assignTo("falha");
    EXPECT_EQ(assigned(kFunderA), "atribuição falhou (atribuição indisponível): mantido sim-2");
    ASSERT_TRUE(engine->velkor().escolha());
    EXPECT_EQ(engine->velkor().escolha()->api, segundo);
    EXPECT_EQ(json::stringOf(*call("GET", "/servidor"), "carteira"), kFunderA);
}

} // namespace
