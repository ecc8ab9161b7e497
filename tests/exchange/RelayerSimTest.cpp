// Deposit-wallet batches against the simulator's relayer over loopback: the
// ladder's merge and version-2 approval through the engine's bridge, and the
// relayer's faults with its polling on virtual time.
#include "hub/HubLoopback.h"

#include "Engine.h"
#include "SimServer.h"
#include "Simulator.h"
#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "diag/DiagLog.h"
#include "exchange/AccountVault.h"
#include "exchange/ApiCredentials.h"
#include "exchange/DepositRelayer.h"
#include "exchange/ExchangeClient.h"
#include "exchange/OrderTypes.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakePage.h"
#include "vault/Vault.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velkor;
using namespace velkor::hubtest;
namespace bj = boost::json;

namespace {

// The simulator wallet, the engine's vault and the MemoryVault of VirtualPolling all start from
// this one text. If one of them used another key, batches would be signed by a key that does not
// own the wallet under test.
constexpr const char* kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Each test gets its own fixture object and so its own simulator, which is why nonces, balances
// and armed faults do not carry over from one test to the next.
class RelayerSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 41;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        server = std::make_unique<sim::SimServer>(config);
        // start() answers 0 on failure. A fatal assertion in SetUp makes the framework skip the
        // test body, so the tests need not check the server again.
        ASSERT_NE(server->start(), 0);
        std::string error;
        endpoints = *Endpoints::fromManifest(server->simulator().router().manifest(), error);
        const auto manifest = json::parse(server->simulator().router().manifest());
        adminBase = json::stringOf(*manifest, "admin").value_or("");
        ASSERT_FALSE(adminBase.empty());

        // takeText is handed a local string built anew at every use, so it never works on the
        // shared constant itself.
        std::string keyText = kKey;
        key = crypto::Signer::fromKeyText(SecretBuffer::takeText(keyText))->address();
        const auto made =
            json::parse(admin("POST", "/deposit-wallet", R"({"key":")" + key.checksummed() + R"("})").body);
        wallet = *crypto::Address::parse(json::stringOf(*made, "wallet").value_or(""));
        // The address the simulator made must equal the one computed here from the key. Otherwise
        // the shares below would go to a wallet that the engine does not sign for.
        ASSERT_EQ(wallet, crypto::depositWalletUupsAddress(key));

        // A plain (version-1) market, whose condition id is merged with
        // mergePositions.
        const sim::Exchange& exchange = server->simulator().exchange();
        for (std::size_t m = 0; m < exchange.marketCount(); ++m)
            if (exchange.market(m).version == "v1") {
                market = m;
                break;
            }
        // Outcomes 0 and 1 of the same market form the pair: one share of each, under this
        // condition id, merges into one unit of collateral.
        token = exchange.tokenId(sim::TokenRef{market, 0});
        opp = exchange.tokenId(sim::TokenRef{market, 1});
        condition = exchange.market(market).conditionId;
        // 20 shares on both sides make 20 mergeable pairs. The figures in the tests count from
        // here: a merge of 12 leaves 8 of each, and the automatic one takes all 20.
        ASSERT_EQ(admin("POST", "/wallet",
                      R"({"address":")" + wallet.checksummed() + R"(","shares":{")" + token + R"(":"20",")" + opp +
                          R"(":"20"}})")
                      .status,
            200);
    }

    // An engine whose account is the key's deposit wallet, with API credentials.
    std::unique_ptr<Engine> depositEngine()
    {
        EngineConfig engineConfig;
        engineConfig.endpoints = endpoints;
        QString qerror;
        // A function that returns a value cannot use ASSERT, so a failure is recorded with EXPECT
        // and answered with null. Callers must assert the pointer before they use it.
        auto engine = Engine::create(live.runtime(), engineConfig, &qerror);
        EXPECT_TRUE(engine) << qerror.toStdString();
        if (!engine)
            return nullptr;
        // The key has to be in the vault before the credentials are derived, because
        // ApiCredentials works from this same vault.
        std::string keyText = kKey;
        engine->vault().armSigningKey(SecretBuffer::takeText(keyText), false, {});
        ExchangeClient client(live.qt.http, endpoints.clob, endpoints.dataApi);
        DiagLog diag{live.qt.clock};
        ApiCredentials credentials(client, engine->vault(), diag);
        std::optional<AccountResult<L2Credentials>> derived;
        credentials.deriveL2Credentials(false, [&](AccountResult<L2Credentials> r) { derived = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return derived.has_value(); }));
        if (!derived || !derived->ok())
            return nullptr;
        // An empty optional means success here. This call ties the credentials to the deposit
        // wallet instead of the key's own address.
        EXPECT_EQ(credentials.mergeL2Credentials(wallet, kDepositWallet), std::nullopt);
        return engine;
    }

    // Makes a blocking call out of the asynchronous send by waiting until the callback has filled
    // `out`. A timeout is recorded as a non-fatal failure and yields a default response.
    HttpResponse admin(const std::string& method, const std::string& path, const std::string& body = {})
    {
        std::optional<HttpResponse> out;
        live.qt.http.send(HttpRequest{method, adminBase + path, {{"Content-Type", "application/json"}}, body, 0},
            [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out.value_or(HttpResponse{});
    }
    // The wallet's collateral and its shares of both tokens, as the simulator
    // keeps them.
    std::array<double, 3> holdings()
    {
        // The result is ordered collateral, `token`, `opp`, and the tests index it by position.
        const auto w = json::parse(admin("GET", "/wallet?address=" + wallet.checksummed()).body);
        // Amounts arrive as JSON strings, so "20" becomes 20.0. A missing or non-string entry
        // counts as zero, which also covers a token that is no longer listed under the holdings.
        const auto number = [](const bj::value* v) {
            return v && v->is_string() ? std::stod(std::string(v->as_string())) : 0.0;
        };
        const bj::value* held = json::member(*w, "holdings");
        return {number(json::member(*w, "collateral")), number(held ? json::member(*held, token) : nullptr),
            number(held ? json::member(*held, opp) : nullptr)};
    }
    std::uint64_t nonce()
    {
        // Asks the endpoint that serves the preparation of a batch. Reading does not use up the
        // nonce, so a test may call this as often as it likes; only a mined batch moves it on.
        const auto prep = json::parse(velkorGet("/relayer/v2-prep?wallet=" + wallet.checksummed()).body);
        return std::stoull(json::stringOf(*prep, "nonce").value_or("0"));
    }
    HttpResponse velkorGet(const std::string& path)
    {
        std::optional<HttpResponse> out;
        live.qt.http.send(
            HttpRequest{"GET", endpoints.velkor + path, {}, {}, 0}, [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out.value_or(HttpResponse{});
    }

    // Members are destroyed in reverse order, so the server is gone before the runtime whose HTTP
    // client talked to it.
    LiveRuntime live;
    std::unique_ptr<sim::SimServer> server;
    Endpoints endpoints;
    std::string adminBase;
    crypto::Address key, wallet;
    std::size_t market = 0;
    std::string token, opp, condition;
};

// The relayer with real loopback requests and its polling on virtual time, so a
// batch that never confirms is followed to its end in moments; every request
// and every signature is counted.
struct VirtualPolling {
    // Only the relayer's own waiting runs on this clock. The requests still use the live HTTP
    // client and live timers.
    VirtualTime vt;
    MemoryVault vault;
    // Requests sent but not yet answered. drive() holds virtual time still until this is back at
    // zero.
    int inFlight = 0;
    int submits = 0;
    // Counted from the relayer's log entries: the hook adds one for the tag "relayer.assinado" and
    // zero for any other.
    int signatures = 0;
    std::vector<std::string> states;
    // Declared last so that it is destroyed first: its callbacks hold `this` and reach into the
    // clock, the vault and the counters above.
    std::unique_ptr<DepositRelayer> relayer;

    // The callbacks capture `this` and `live` by reference, so the object must stay where it was
    // built and `live` must outlive it. exchangeNow gives seconds, not milliseconds.
    VirtualPolling(LiveRuntime& live, const std::string& velkorBase, const crypto::Address& wallet,
        std::function<std::int64_t()> exchangeNow)
    {
        std::string keyText = kKey;
        vault.armSigningKey(SecretBuffer::takeText(keyText));
        relayer = std::make_unique<DepositRelayer>(DepositRelayer::Deps{
            vt,
            [this, &live, velkorBase](VelkorRequest r, VelkorEndpoint::Done done) {
                ++inFlight;
                if (r.method == "POST")
                    ++submits;
                VelkorEndpoint(live.qt.http, live.qt.timers, velkorBase)
                    .send(std::move(r), [this, done](VelkorAnswer a) {
                        // The count falls before `done` runs. If `done` sends a follow-up request,
                        // the count rises again and drive() goes on waiting.
                        --inFlight;
                        done(std::move(a));
                    });
            },
            [exchangeNow](std::function<void(std::int64_t)> done) { done(exchangeNow()); },
            [this] { return vault.signingKey(); },
            [wallet] { return std::optional<crypto::Address>(wallet); },
            [] { return std::optional<int>(3); },
            [this](std::string_view tag, bj::value) { signatures += tag == "relayer.assinado"; },
        });
    }
    // Answers every request, then moves virtual time one poll on, until `ended`.
    bool drive(const std::function<bool()>& ended)
    {
        // The order inside the loop matters: first the network falls idle, then the end is tested,
        // and only then does time move. Advancing earlier would let polls and timeouts fire ahead
        // of answers still on the wire. The limit of 200 turns has to stay above kPollMax, or a
        // stuck batch would run out of turns before the relayer gives up.
        for (int i = 0; i < 200; ++i) {
            if (!waitFor([this] { return inFlight == 0; }))
                return false;
            if (ended())
                return true;
            vt.advance(DepositRelayer::kPollMs);
        }
        return false;
    }
    std::optional<DepositRelayer::MergeOutcome> merge(
        const std::string& condition, const std::string& yes, const std::string& no, double max)
    {
        std::optional<DepositRelayer::MergeOutcome> out;
        // The states are appended and never cleared, so a test that compares the whole list needs
        // a fresh VirtualPolling for each merge.
        relayer->mergePairs(
            {condition, false, yes, no, max, "v1"}, [this](const std::string& s) { states.push_back(s); },
            [&out](DepositRelayer::MergeOutcome o) { out = std::move(o); });
        EXPECT_TRUE(drive([&out] { return out.has_value(); }));
        return out;
    }
};

} // namespace

// The ladder window of a deposit wallet merges its pairs and approves the newer
// exchange through the bridge; the exchange's clock is an hour ahead of ours,
// so only a deadline in exchange time is accepted.
TEST_F(RelayerSimTest, ALadderMergesTwelvePairsAndApprovesVersionTwo)
{
    auto engine = depositEngine();
    ASSERT_TRUE(engine);
    // 3,600,000 ms are 3600 s, so a deadline set less than an hour ahead by the local clock has
    // already passed at the exchange.
    ASSERT_EQ(admin("POST", "/faults/clock", R"({"skew_ms":3600000})").status, 200);

    velkor::testing::FakePage page(engine->bridge(), "ladder-1", "/ladder");
    // Automatic merging is switched off before the ladder opens. Left on, the window could merge
    // all 20 pairs by itself before the page asks for its 12.
    page.call("store_set", bj::object{{"key", "velkor_ladder_layout"}, {"value", R"({"juntarAutomatico":false})"}});
    page.subscribe("book");
    page.subscribe("juntar");
    page.call("ladder_book_abrir", bj::object{{"token", token}, {"opp", opp}, {"cond", condition}});
    ASSERT_TRUE(waitFor([&] { return json::stringOf(page.sliceValue("book"), "bookStatus") == "live"; }));
    // The merge is asked for only after the window has read the position; until then it does not
    // know of the 20 pairs.
    ASSERT_TRUE(waitFor([&] { return json::numberOf(page.sliceValue("juntar"), "paresLivres") == 20.0; }));
    EXPECT_EQ(json::boolOf(page.sliceValue("juntar"), "botao"), true);

    const auto before = holdings();
    const std::uint64_t nonceBefore = nonce();
    const int asked = page.call("ladder_merge_pairs", bj::object{{"maxPairs", 12}});
    // Asked again while the first runs: nothing is sent, and the answer says so at once.
    const int again = page.call("ladder_merge_pairs", bj::object{{"maxPairs", 12}});
    // There is no wait between the call and this check: the refusal must already be there when
    // page.call returns.
    ASSERT_NE(page.reply(again), nullptr);
    EXPECT_EQ(json::write(page.reply(again)->at("value")), R"({"ok":false,"emAndamento":true})");
    // The engine polls on live timers here, not on the virtual clock, hence the longer limit.
    ASSERT_TRUE(waitFor([&] { return page.reply(asked) != nullptr; }, 20'000));
    const bj::value merged = page.reply(asked)->at("value");
    EXPECT_EQ(json::boolOf(merged, "ok"), true) << json::write(merged);
    EXPECT_EQ(json::numberOf(merged, "cotas"), 12.0);
    const auto after = holdings();
    // Each pair gives back one unit of collateral: 12 pairs add 12 and take 12 from both tokens,
    // leaving 8 of each.
    EXPECT_DOUBLE_EQ(after[0] - before[0], 12);
    EXPECT_DOUBLE_EQ(before[1] - after[1], 12);
    EXPECT_DOUBLE_EQ(before[2] - after[2], 12);
    EXPECT_EQ(nonce(), nonceBefore + 1); // one batch, signed and executed once
    const auto progress = page.events("relayer:progresso");
    ASSERT_FALSE(progress.empty());
    // Only the last state is fixed; how many come before it depends on the timing of the polls.
    EXPECT_EQ(json::stringOf(progress.back(), "estado"), "STATE_CONFIRMED");

    const int check = page.call("ladder_v2_check");
    ASSERT_TRUE(waitFor([&] { return page.reply(check) != nullptr; }));
    // The whole text is compared, so an extra field or another field order fails too.
    EXPECT_EQ(json::write(page.reply(check)->at("value")), R"({"liberada":false,"comoLiberar":"botao","faltam":2})");
    const int approve = page.call("ladder_v2_approve");
    ASSERT_TRUE(waitFor([&] { return page.reply(approve) != nullptr; }, 20'000));
    EXPECT_EQ(json::write(page.reply(approve)->at("value")), R"({"ok":true})");
    const int recheck = page.call("ladder_v2_check");
    ASSERT_TRUE(waitFor([&] { return page.reply(recheck) != nullptr; }));
    EXPECT_EQ(json::write(page.reply(recheck)->at("value")), R"({"liberada":true})");
    // One nonce for the merge and one for the approval: although two permissions were lacking, a
    // single batch granted them.
    EXPECT_EQ(nonce(), nonceBefore + 2);

    // Bad input at the boundary changes nothing.
    const int bad = page.call("ladder_merge_pairs", bj::object{{"maxPairs", -1}});
    ASSERT_TRUE(waitFor([&] { return page.reply(bad) != nullptr; }));
    EXPECT_EQ(json::stringOf(page.reply(bad)->at("error"), "text"), "quantidade de pares inválida");
    // `after` was read before the approval, so this equality also shows that the approval moved
    // neither collateral nor shares.
    EXPECT_EQ(holdings(), after);
}

// A ladder of a deposit wallet holding 20 pairs merges them by itself once they have held still for three
// readings; the simulator's wallet gets $20 of collateral for 20 shares of each token, in one batch.
TEST_F(RelayerSimTest, AWindowMergesItsPairsByItselfOnceAndTheWalletAgrees)
{
    auto engine = depositEngine();
    ASSERT_TRUE(engine);
    // Read before the window exists, because the merge starts without any command once the ladder
    // is open.
    const auto before = holdings();
    const std::uint64_t nonceBefore = nonce();

    velkor::testing::FakePage page(engine->bridge(), "ladder-1", "/ladder");
    page.call("store_set", bj::object{{"key", "velkor_ladder_layout"}, {"value", R"({"juntarAutomatico":true})"}});
    page.subscribe("juntar");
    page.call("ladder_book_abrir", bj::object{{"token", token}, {"opp", opp}, {"cond", condition}});
    const auto noticeKeys = [&page] {
        std::vector<std::string> keys;
        for (const auto& n : page.events("conta:aviso"))
            keys.push_back(json::stringOf(n, "key").value_or(""));
        return keys;
    };
    // Waits for the notice and not for the balances, so the checks below begin once the window
    // itself reports the merge as done.
    ASSERT_TRUE(waitFor([&] { return !noticeKeys().empty(); }, 40'000));
    // Comparing the full list also rules out an error notice or a second merge beside the expected
    // one.
    EXPECT_EQ(noticeKeys(), std::vector<std::string>{"ladder.juntar.auto"});
    EXPECT_EQ(page.events("conta:aviso")[0].at("args"), bj::array{"20"});

    const auto after = holdings();
    EXPECT_DOUBLE_EQ(after[0] - before[0], 20);
    EXPECT_DOUBLE_EQ(before[1] - after[1], 20);
    EXPECT_DOUBLE_EQ(before[2] - after[2], 20);
    EXPECT_EQ(nonce(), nonceBefore + 1);
    // The position read after the merge shows no pairs left, and nothing more was sent.
    ASSERT_TRUE(waitFor([&] { return json::numberOf(page.sliceValue("juntar"), "paresLivres") == 0.0; }, 20'000));
    EXPECT_EQ(json::boolOf(page.sliceValue("juntar"), "juntando"), false);
    // The nonce is read again after the position has settled at zero. A second batch, started from
    // a reading taken before the merge, would show up here.
    EXPECT_EQ(nonce(), nonceBefore + 1);
    EXPECT_EQ(noticeKeys().size(), 1u);
}

TEST_F(RelayerSimTest, FaultsEndInAClearStateWithNothingSignedTwice)
{
    // The exchange keeps milliseconds while the relayer's clock callback is fed whole seconds, so
    // the division drops the fraction.
    const auto exchangeNow = [this] { return server->simulator().exchange().nowMs() / 1000; };
    struct Case {
        const char* name;
        std::string fault;
        std::string text;
        int nonceStep; // a failed batch was mined and spent its nonce; a refused or
                       // stuck one did not
    };
    const std::vector<Case> cases = {
        {"refused", "refuse", "relayer recusou o lote (simulado)", 0},
        {"stuck pending", "stuck", "sem confirmação em 2 min — confira antes de tentar de novo", 0},
        {"failed after pending", "fail", "execution reverted (simulado)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case starts the counters at zero and the state list empty.
        VirtualPolling relayer(live, endpoints.velkor, wallet, exchangeNow);
        // The simulator is shared by the cases, so the fault is armed for a single batch; a larger
        // count would spill into the next case.
        ASSERT_EQ(admin("POST", "/faults/relayer", R"({"mode":")" + c.fault + R"(","count":1})").status, 200);
        const auto before = holdings();
        const std::uint64_t nonceBefore = nonce();
        // Asks for 5 of the 20 pairs. As none of the cases succeeds, the next one finds all 20
        // again.
        const auto out = relayer.merge(condition, token, opp, 5);
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->ok);
        // The three faults share this reason; only the detail text tells them apart.
        EXPECT_EQ(out->motivo, "falhou");
        ASSERT_TRUE(out->detalhe);
        EXPECT_EQ(out->detalhe->text, c.text);
        // A silent retry would show as 2 here or in the signature count.
        EXPECT_EQ(relayer.submits, 1);
        EXPECT_EQ(relayer.signatures, 1);
        // This holds for the mined failure as well: the batch spends its nonce, yet no part of it
        // takes effect.
        EXPECT_EQ(holdings(), before);
        EXPECT_EQ(nonce(), nonceBefore + static_cast<std::uint64_t>(c.nonceStep));
        if (c.fault == "stuck") {
            // One entry for each poll, though the state never changes: the relayer asked kPollMax
            // times and then gave up.
            EXPECT_EQ(relayer.states, std::vector<std::string>(DepositRelayer::kPollMax, "STATE_PENDING"));
        }
    }
    // After the faults the next merge prepares afresh and goes through.
    VirtualPolling relayer(live, endpoints.velkor, wallet, exchangeNow);
    const auto before = holdings();
    const auto out = relayer.merge(condition, token, opp, 5);
    ASSERT_TRUE(out && out->ok);
    EXPECT_EQ(out->cotas, 5);
    EXPECT_DOUBLE_EQ(holdings()[0] - before[0], 5);
}

TEST_F(RelayerSimTest, TheRelayerRefusesAReplayedOrForgedBatch)
{
    const auto exchangeNow = [this] { return server->simulator().exchange().nowMs() / 1000; };
    VirtualPolling relayer(live, endpoints.velkor, wallet, exchangeNow);
    std::string sent;
    // Replaces the relayer built by the constructor with one whose transport keeps the submitted
    // body. It still maintains inFlight, because merge() runs through drive(), which would
    // otherwise move time on before the answers arrive.
    relayer.relayer = std::make_unique<DepositRelayer>(DepositRelayer::Deps{relayer.vt,
        [&](VelkorRequest r, VelkorEndpoint::Done done) {
            ++relayer.inFlight;
            if (r.method == "POST")
                sent = r.body;
            VelkorEndpoint(live.qt.http, live.qt.timers, endpoints.velkor)
                .send(std::move(r), [&relayer, done](VelkorAnswer a) {
                    --relayer.inFlight;
                    done(std::move(a));
                });
        },
        [exchangeNow](std::function<void(std::int64_t)> done) { done(exchangeNow()); },
        [&relayer] { return relayer.vault.signingKey(); }, [this] { return std::optional<crypto::Address>(wallet); },
        [] { return std::optional<int>(3); }, [](std::string_view, bj::value) {}});
    // This merge has to succeed: only then is its nonce spent and the captured body out of date.
    const auto out = relayer.merge(condition, token, opp, 3);
    ASSERT_TRUE(out && out->ok);
    const auto after = holdings();

    // Posts straight to the endpoint, since DepositRelayer would prepare and sign a new batch
    // instead of sending the old bytes.
    const auto post = [&](const std::string& body) {
        std::optional<HttpResponse> r;
        live.qt.http.send(
            HttpRequest{"POST", endpoints.velkor + "/relayer/submit", {{"Content-Type", "application/json"}}, body, 0},
            [&r](HttpResponse x) { r = std::move(x); });
        EXPECT_TRUE(waitFor([&] { return r.has_value(); }));
        return r.value_or(HttpResponse{});
    };
    const auto replay = post(sent);
    EXPECT_EQ(replay.status, 400);
    // The text must name the nonce, so a 400 for a malformed body would not pass as a refused
    // replay.
    EXPECT_NE(replay.body.find("nonce"), std::string::npos) << replay.body;

    // The same batch at the current nonce, but with its amount changed after
    // signing.
    auto forged = *json::parse(sent);
    // Without the current nonce the batch would be refused as a replay, with 400, and the altered
    // content would never be put to the test.
    forged.as_object()["nonce"] = std::to_string(nonce());
    auto& call = forged.at("depositWalletParams").at("calls").as_array().back().as_object();
    std::string data(call.at("data").as_string());
    // Swaps the last digit of the call data for one that surely differs: 1 becomes 2, anything
    // else becomes 1. The length stays the same, so the data remains well formed.
    data.back() = data.back() == '1' ? '2' : '1';
    call["data"] = data;
    const auto refused = post(json::write(forged));
    // 401 and not 400: the refusal is about the signature, not about the nonce or the form of the
    // request.
    EXPECT_EQ(refused.status, 401) << refused.body;
    EXPECT_EQ(holdings(), after);
}
