#include "exchange/ServerAssignment.h"
#include "exchange/VelkorServer.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"
#include "support/FakeHttp.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;
using Fault = Endpoints::VelkorApiFault;
using Desfecho = ServerAssignment::Desfecho;

namespace {

const std::string kCentral = "https://velkor.test/api";
const std::string kAtribuir = kCentral + "/servidor/atribuir?wallet=";
const std::string kFunder = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
const std::string kOutro = "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF";
const std::string kS2 = "https://s2.velkor.test/api";
const std::string kS3 = "https://s3.velkor.test/api";

HttpResponse noAnswer()
{
    HttpResponse r;
    r.error = "connection refused";
    return r;
}

std::string atribuicao(const std::string& api, const std::string& nome = "s2", bool fixo = false)
{
    std::string out = R"({"nome":)";
    json::writeString(out, nome);
    out += R"(,"api":)";
    json::writeString(out, api);
    return out + R"(,"fixo":)" + (fixo ? "true" : "false") + "}";
}

struct VelkorServerTest : ::testing::Test {
    VirtualTime vt;
    FakeHttp http{vt};
    std::unique_ptr<KvStore> store = [] {
        QString error;
        return KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    }();
    LocalStorage storage{*store, vt};
    VelkorServer velkor{http, vt, *store, kCentral};
    std::vector<boost::json::value> tags;
    ServerAssignment assignment{ServerAssignment::Deps{vt, velkor, storage, [this](std::string_view tag, boost::json::value data) {
                                                           EXPECT_EQ(tag, "servidor.escolhido");
                                                           tags.push_back(std::move(data));
                                                       }}};
    std::vector<Desfecho> outcomes;

    void run(const std::string& funder = kFunder)
    {
        assignment.atribuir(funder, [this](Desfecho d) { outcomes.push_back(d); });
    }
    std::string motivo() const
    {
        const auto stored = store->get(keys::kServidorMotivo);
        const auto parsed = stored ? json::parse(*stored) : std::nullopt;
        EXPECT_TRUE(parsed && json::integerOf(*parsed, "em") == vt.wallMs()) << stored.value_or("(none)");
        return parsed ? json::stringOf(*parsed, "texto").value_or("") : "";
    }
    void choose(const std::string& api, const std::string& nome = "s2")
    {
        store->set(keys::kServidor, ServerChoice{nome, api, false, 1}.toJson());
    }
    std::vector<std::string> urls() const
    {
        std::vector<std::string> out;
        for (const auto& c : http.calls())
            out.push_back(c.request.url);
        return out;
    }
};

TEST(VelkorApi, OnlyASecureAddressEndingInApiIsABase)
{
    struct Case {
        const char* api;
        Fault fault;
    };
    const Case cases[] = {
        {"https://s2.velkor.app/api", Fault::None},
        {"https://s2.velkor.app:8443/br/sp/api", Fault::None},
        {"https://s2.velkor.app/api/", Fault::None},
        {"http://127.0.0.1:9/velkor2/api", Fault::None},
        {"http://127.8.0.1/api", Fault::None},
        {"http://localhost:8080/api", Fault::None},
        {"http://[::1]:8080/api", Fault::None},
        {"http://s2.velkor.app/api", Fault::Insecure},
        {"http://127.0.0.1.example.com/api", Fault::Insecure},
        {"http://localhost.example.com/api", Fault::Insecure},
        {"http://0.0.0.0/api", Fault::Insecure},
        {"wss://s2.velkor.app/api", Fault::Insecure},
        {"ftp://s2.velkor.app/api", Fault::Insecure},
        {"https://s2.velkor.app/api?x=1", Fault::QueryOrFragment},
        {"https://s2.velkor.app/api?", Fault::QueryOrFragment},
        {"https://s2.velkor.app/api#top", Fault::QueryOrFragment},
        {"https://user:pw@s2.velkor.app/api", Fault::Credentials},
        {"https://s2.velkor.app@evil.example/api", Fault::Credentials},
        {"https://@s2.velkor.app/api", Fault::Credentials},
        {"https://s2.velkor.app", Fault::NoApiEnding},
        {"https://s2.velkor.app/", Fault::NoApiEnding},
        {"https://s2.velkor.app/apix", Fault::NoApiEnding},
        {"https://s2.velkor.app/api/v2", Fault::NoApiEnding},
        {"https:///api", Fault::NoHost},
        {"s2.velkor.app/api", Fault::NotAbsolute},
        {"/api", Fault::NotAbsolute},
        {"", Fault::NotAbsolute},
        {"https://s2.velkor.app/a b/api", Fault::NotAbsolute},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Endpoints::checkVelkorApi(c.api), c.fault) << c.api;
    // The default base is a setting held to the same rule, with the reason in the setting's words.
    EXPECT_EQ(Endpoints::check("http://velkor.app/api", Endpoints::Kind::VelkorApi),
              "needs an https address (http only on a loopback host)");
    EXPECT_EQ(Endpoints::check("http://127.0.0.1:4000/velkor/api", Endpoints::Kind::VelkorApi), "");
}

TEST(VelkorApi, WebSocketBaseKeepsTheSecurityOfItsScheme)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://s2.velkor.app/api", "wss://s2.velkor.app"},
        {"https://s2.velkor.app/br/api/", "wss://s2.velkor.app/br"},
        {"http://127.0.0.1:9/velkor2/api", "ws://127.0.0.1:9/velkor2"},
    };
    for (const auto& [api, ws] : cases)
        EXPECT_EQ(VelkorEndpoint::wsBaseOf(api), ws) << api;
}

TEST_F(VelkorServerTest, RequestsAreJsonUnlessTypedAndFailWithTheDetailOrTheStatusText)
{
    struct Case {
        HttpResponse response;
        int status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {jsonResponse(200, R"({"ok":1})"), 200, std::nullopt},
        {jsonResponse(404, R"({"detail":"carteira desconhecida"})"), 404, "carteira desconhecida"},
        {jsonResponse(503, R"({"detail":""})"), 503, "Service Unavailable"},
        {jsonResponse(500, "<html>oops</html>"), 500, "Internal Server Error"},
        {jsonResponse(418, R"({"error":"x"})"), 418, "HTTP 418"},
        {noAnswer(), 0, "connection refused"},
    };
    for (const auto& c : cases) {
        http.script("GET", kCentral + "/x", c.response);
        std::optional<VelkorAnswer> got;
        velkor.padrao().get("/x", 0, [&](VelkorAnswer a) { got = std::move(a); });
        EXPECT_FALSE(got) << "never inside the call";
        vt.runDue();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c.status);
        EXPECT_EQ(got->error ? std::optional(got->error->message) : std::nullopt, c.error);
        EXPECT_EQ(got->body, c.response.body);
        EXPECT_EQ(http.calls().back().request.headers.size(), 1u);
        EXPECT_EQ(http.calls().back().request.headers[0].name, "Content-Type");
        EXPECT_EQ(http.calls().back().request.headers[0].value, "application/json");
    }

    // A type the caller set stays the only one; the limit answers for a client that never does.
    http.holdUnscripted(true);
    VelkorRequest post{"POST", "/relayer/submit", {{"content-type", "text/plain"}}, "x", 2'000};
    std::optional<VelkorAnswer> got;
    velkor.atribuido().send(post, [&](VelkorAnswer a) { got = std::move(a); });
    const auto& sent = http.calls().back().request;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, kCentral + "/relayer/submit");
    EXPECT_EQ(sent.timeoutMs, 2'000);
    ASSERT_EQ(sent.headers.size(), 1u);
    EXPECT_EQ(sent.headers[0].value, "text/plain");
    vt.advance(1'999);
    EXPECT_FALSE(got);
    vt.advance(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 0);
    EXPECT_EQ(got->error->message, "sem resposta em 2000 ms");
    http.answer(http.calls().size() - 1, jsonResponse(200, "{}")); // too late: dropped
}

TEST_F(VelkorServerTest, AnInvalidApiForgetsTheChoiceWithItsReasonAndProbesNothing)
{
    struct Case {
        std::string answer;
        std::string reason;
    };
    const Case cases[] = {
        {atribuicao("https://s2.velkor.test/api?regiao=sp"), "api inválida (traz consulta ou fragmento): usando central"},
        {atribuicao("https://ops:segredo@s2.velkor.test/api"), "api inválida (traz usuário ou senha): usando central"},
        {atribuicao("http://s2.velkor.test/api"), "api inválida (não é um endereço seguro (https)): usando central"},
        {atribuicao("wss://s2.velkor.test/api"), "api inválida (não é um endereço seguro (https)): usando central"},
        {atribuicao("https://s2.velkor.test/v1"), "api inválida (não termina em /api): usando central"},
        {atribuicao("s2.velkor.test/api"), "api inválida (não é um endereço absoluto): usando central"},
        {R"({"nome":"s2","api":7,"fixo":false})", "api inválida (ausente): usando central"},
        {R"({"nome":"s2"})", "api inválida (ausente): usando central"},
    };
    for (const auto& c : cases) {
        choose(kS3, "s3");
        store->set(keys::kServidorPref, R"({"api":"https://velho/api"})");
        http.script("GET", kAtribuir, jsonResponse(200, c.answer));
        const std::size_t before = http.calls().size();
        run();
        EXPECT_FALSE(store->get(keys::kServidorPref)) << "removed before the answer";
        vt.runDue();
        EXPECT_EQ(http.calls().size(), before + 1) << "no probe: " << c.answer;
        EXPECT_FALSE(store->get(keys::kServidor)) << c.answer;
        EXPECT_EQ(velkor.atribuido().restBase(), kCentral);
        EXPECT_EQ(motivo(), c.reason);
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back(), Desfecho::ApiInvalida);
        ASSERT_FALSE(tags.empty());
        EXPECT_EQ(json::stringOf(tags.back(), "motivo"), c.reason);
        EXPECT_EQ(json::stringOf(tags.back(), "api"), kCentral);
    }
    EXPECT_EQ(tags.size(), std::size(cases));
}

TEST_F(VelkorServerTest, AProbeThatFailsAtThreeSecondsGetsSixMoreThenTheServerIsStored)
{
    http.holdUnscripted(true);
    run();
    ASSERT_EQ(http.calls().size(), 1u);
    EXPECT_EQ(http.calls()[0].request.url, kAtribuir + kFunder);
    EXPECT_EQ(http.calls()[0].request.timeoutMs, ServerAssignment::kAtribuirLimiteMs);
    vt.advance(400);
    http.answer(0, jsonResponse(200, atribuicao(kS2 + "/", "São Paulo 2", true)));
    ASSERT_EQ(http.calls().size(), 2u);
    EXPECT_EQ(http.calls()[1].request.url, kS2 + "/auth/time");
    EXPECT_EQ(http.calls()[1].request.timeoutMs, 3'000);

    vt.advance(2'999);
    EXPECT_EQ(http.calls().size(), 2u);
    vt.advance(1);
    ASSERT_EQ(http.calls().size(), 3u) << "the second probe starts when the first gives up";
    EXPECT_EQ(http.calls()[2].request.url, kS2 + "/auth/time");
    EXPECT_EQ(http.calls()[2].request.timeoutMs, 6'000);
    EXPECT_TRUE(outcomes.empty());
    vt.advance(5'000);
    http.answer(2, jsonResponse(200, R"({"time":1})"));
    ASSERT_EQ(outcomes, std::vector<Desfecho>{Desfecho::Escolhido});

    const auto choice = velkor.escolha();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->nome, "São Paulo 2");
    EXPECT_EQ(choice->api, kS2);
    EXPECT_TRUE(choice->fixo);
    EXPECT_EQ(choice->em, vt.wallMs());
    EXPECT_EQ(*store->get(keys::kServidor),
              R"({"nome":"São Paulo 2","api":")" + kS2 + R"(","fixo":true,"em":)" + std::to_string(vt.wallMs()) + "}");
    EXPECT_EQ(velkor.atribuido().restBase(), kS2);
    EXPECT_EQ(velkor.atribuido().wsBase(), "wss://s2.velkor.test");
    EXPECT_EQ(velkor.padrao().restBase(), kCentral);
    EXPECT_EQ(motivo(), "atribuído São Paulo 2 (respondeu na segunda sonda)");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(json::stringOf(tags[0], "api"), kS2);
    http.answer(1, jsonResponse(200, "{}")); // the first probe's late answer changes nothing
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(VelkorServerTest, ProbeOutcomesDecideBetweenTheAssignedServerAndTheDefault)
{
    struct Case {
        const char* name;
        std::vector<HttpResponse> probes; // an answer to each probe, in order
        Millis decidedAfterMs;            // from the first probe
        Desfecho outcome;
        std::optional<std::string> api;   // the stored choice after
        std::string reason;
    };
    const Case cases[] = {
        {"first answers", {jsonResponse(200, R"({"time":1})")}, 0, Desfecho::Escolhido, kS2, "atribuído s2"},
        {"first fails, second answers", {jsonResponse(502, "{}"), jsonResponse(200, "{}")}, 0, Desfecho::Escolhido, kS2,
         "atribuído s2 (respondeu na segunda sonda)"},
        {"both fail", {noAnswer(), jsonResponse(503, R"({"detail":"manutenção"})")}, 0, Desfecho::SemResposta,
         std::nullopt, "s2 não respondeu (manutenção): usando central"},
        {"both silent", {}, 9'000, Desfecho::SemResposta, std::nullopt,
         "s2 não respondeu (sem resposta em 6000 ms): usando central"},
    };
    http.holdUnscripted(true);
    for (const auto& c : cases) {
        choose(kS3, "s3"); // an older choice: kept only by a new one
        outcomes.clear();
        http.script("GET", kAtribuir, jsonResponse(200, atribuicao(kS2)));
        for (const auto& p : c.probes)
            http.script("GET", kS2 + "/auth/time", p);
        run();
        vt.runDue();
        if (c.decidedAfterMs > 0) {
            vt.advance(c.decidedAfterMs - 1);
            EXPECT_TRUE(outcomes.empty()) << c.name;
            vt.advance(1);
        }
        ASSERT_EQ(outcomes, std::vector<Desfecho>{c.outcome}) << c.name;
        const auto choice = velkor.escolha();
        EXPECT_EQ(choice ? std::optional(choice->api) : std::nullopt, c.api) << c.name;
        EXPECT_EQ(velkor.atribuido().restBase(), c.api.value_or(kCentral)) << c.name;
        EXPECT_EQ(motivo(), c.reason) << c.name;
        EXPECT_EQ(json::stringOf(tags.back(), "motivo"), c.reason) << c.name;
    }
}

TEST_F(VelkorServerTest, AFailedAssignmentCallKeepsTheLastChoice)
{
    struct Case {
        const char* name;
        std::optional<HttpResponse> answer; // nothing: no answer within 5 s
        std::string reason;
    };
    const Case cases[] = {
        {"error status", jsonResponse(503, R"({"detail":"fila cheia"})"), "atribuição falhou (fila cheia): mantido s3"},
        {"no answer", noAnswer(), "atribuição falhou (connection refused): mantido s3"},
        {"silence", std::nullopt, "atribuição falhou (sem resposta em 5000 ms): mantido s3"},
        {"not an object", jsonResponse(200, R"(["https://s2.velkor.test/api"])"), "atribuição falhou (resposta ilegível): mantido s3"},
        {"not JSON", jsonResponse(200, "<html>portal</html>"), "atribuição falhou (resposta ilegível): mantido s3"},
    };
    http.holdUnscripted(true);
    for (const auto& c : cases) {
        choose(kS3, "s3");
        const auto before = store->get(keys::kServidor);
        outcomes.clear();
        if (c.answer)
            http.script("GET", kAtribuir, *c.answer);
        run();
        vt.runDue();
        if (!c.answer)
            vt.advance(ServerAssignment::kAtribuirLimiteMs);
        ASSERT_EQ(outcomes, std::vector<Desfecho>{Desfecho::ChamadaFalhou}) << c.name;
        EXPECT_EQ(store->get(keys::kServidor), before) << c.name;
        EXPECT_EQ(velkor.atribuido().restBase(), kS3) << c.name;
        EXPECT_EQ(motivo(), c.reason) << c.name;
    }
    // Without a choice the default is what is kept.
    store->remove(keys::kServidor);
    http.script("GET", kAtribuir, jsonResponse(500, "{}"));
    run();
    vt.runDue();
    EXPECT_EQ(motivo(), "atribuição falhou (Internal Server Error): mantido central");
    EXPECT_EQ(json::stringOf(tags.back(), "api"), kCentral);
}

TEST_F(VelkorServerTest, ReasonsAreCutTo120Characters)
{
    const std::string nome = std::string(100, 'x') + "çãõ" + std::string(100, 'y');
    http.script("GET", kAtribuir, jsonResponse(200, atribuicao(kS2, nome)));
    http.script("GET", kS2 + "/auth/time", jsonResponse(200, "{}"));
    run();
    vt.runDue();
    const std::string texto = motivo();
    EXPECT_EQ(texto, "atribuído " + std::string(100, 'x') + "çãõ" + std::string(7, 'y'));
    EXPECT_EQ(velkor.escolha()->nome, nome) << "the name itself is stored whole";
}

TEST_F(VelkorServerTest, OnlyANewFunderAssignsAndANewerAssignmentSupersedesAnOlderOne)
{
    http.holdUnscripted(true);
    assignment.funderConhecido(std::nullopt);
    assignment.funderConhecido(std::string());
    EXPECT_TRUE(http.calls().empty());

    assignment.funderConhecido(kFunder);
    ASSERT_EQ(http.calls().size(), 1u);
    assignment.funderConhecido(kFunder);
    std::string lowerCase = kFunder;
    for (auto& ch : lowerCase)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    assignment.funderConhecido(lowerCase);
    EXPECT_EQ(http.calls().size(), 1u) << "the same wallet, whatever its case";

    assignment.funderConhecido(kOutro);
    ASSERT_EQ(http.calls().size(), 2u);
    EXPECT_EQ(http.calls()[1].request.url, kAtribuir + kOutro);
    http.answer(0, jsonResponse(200, atribuicao(kS3, "s3"))); // the older wallet's answer: superseded
    EXPECT_EQ(http.calls().size(), 2u) << "no probe for a superseded answer";
    http.answer(1, jsonResponse(200, atribuicao(kS2)));
    ASSERT_EQ(http.calls().size(), 3u);
    http.answer(2, jsonResponse(200, "{}"));
    EXPECT_EQ(velkor.atribuido().restBase(), kS2);
    EXPECT_EQ(tags.size(), 1u);

    assignment.funderConhecido(kFunder); // back to the first wallet: it differs from the last one
    EXPECT_EQ(http.calls().size(), 4u);
}

TEST_F(VelkorServerTest, AStoredChoiceThatIsNotAValidServerReadsAsTheDefault)
{
    for (const char* stored : {"not json", "[]", R"({"nome":"x"})", R"({"api":"http://s2.velkor.test/api"})",
                               R"({"api":"https://s2.velkor.test/api?x"})"}) {
        store->set(keys::kServidor, stored);
        EXPECT_FALSE(velkor.escolha()) << stored;
        EXPECT_EQ(velkor.atribuido().restBase(), kCentral) << stored;
    }
    store->set(keys::kServidor, R"({"api":"https://s2.velkor.test/api"})");
    EXPECT_EQ(velkor.atribuido().restBase(), kS2);
}

} // namespace
