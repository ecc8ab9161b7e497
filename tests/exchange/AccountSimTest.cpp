#include "hub/HubLoopback.h"

#include "Engine.h"
#include "Ledger.h"
#include "SimServer.h"
#include "Simulator.h"
#include "crypto/Signer.h"
#include "diag/DiagLog.h"
#include "exchange/ApiCredentials.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/SigningSession.h"
#include "ladder/LadderTrading.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "support/FakePage.h"
#include "vault/Vault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velkor;
using namespace velkor::hubtest;
namespace bj = boost::json;

namespace {

constexpr const char* kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kOther = "0x00000000000000000000000000000000000b0b01";
constexpr const char* kServerWallet = "0x00000000000000000000000000000000005e4e01";

double number(const bj::value& v, std::string_view key) { return json::numberOf(v, key).value_or(std::nan("")); }

// The engine on its Qt runtime with the account armed, one ladder window on a market of the simulator, and
// the simulator's user channel carrying the account's events.
class AccountSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 33;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        configure(config);
        server = std::make_unique<sim::SimServer>(config);
        ASSERT_NE(server->start(), 0);
        std::string error;
        const auto endpoints = Endpoints::fromManifest(server->simulator().router().manifest(), error);
        ASSERT_TRUE(endpoints) << error;
        const auto manifest = json::parse(server->simulator().router().manifest());
        adminBase = manifest ? json::stringOf(*manifest, "admin").value_or("") : "";
        ASSERT_FALSE(adminBase.empty());
        dataBase = endpoints->dataApi;
        EngineConfig engineConfig;
        engineConfig.endpoints = *endpoints;
        QString qerror;
        engine = Engine::create(live.runtime(), engineConfig, &qerror);
        ASSERT_TRUE(engine) << qerror.toStdString();

        client = std::make_unique<ExchangeClient>(live.qt.http, endpoints->clob, endpoints->dataApi);
        clockSync = std::make_unique<ClockSync>(live.qt.http, endpoints->clob, live.qt.clock);
        const sim::Exchange& exchange = server->simulator().exchange();
        token = exchange.tokenId(sim::TokenRef{0, 0});
        opp = exchange.tokenId(sim::TokenRef{0, 1});
        condition = exchange.market(0).conditionId;
        if (!armed()) { // no key: the Velkor server acts for the wallet it assigned
            wallet = *crypto::Address::parse(kServerWallet);
            ASSERT_EQ(admin("/servidor", R"({"carteira":")" + std::string(kServerWallet) + R"("})").status, 200);
            page = std::make_unique<velkor::testing::FakePage>(engine->bridge(), "ladder-1", "/ladder");
            for (const char* slice : {"book", "conta", "ordens"})
                page->subscribe(slice);
            page->call("ladder_book_abrir", bj::object{{"token", token}, {"opp", opp}, {"cond", condition}});
            ASSERT_TRUE(waitFor([&] { return json::stringOf(page->sliceValue("book"), "bookStatus") == "live"; }));
            return;
        }
        std::string key = kKey;
        engine->vault().armSigningKey(SecretBuffer::takeText(key), false, {});
        ApiCredentials credentials(*client, engine->vault(), diag);
        std::optional<AccountResult<L2Credentials>> derived;
        credentials.deriveL2Credentials(false, [&](AccountResult<L2Credentials> r) { derived = std::move(r); });
        ASSERT_TRUE(waitFor([&] { return derived.has_value(); }));
        ASSERT_TRUE(derived->ok()) << derived->error->text;
        wallet = crypto::Signer::fromKeyText(*engine->vault().signingKey())->address();
        ASSERT_EQ(credentials.mergeL2Credentials(wallet, kEoa), std::nullopt);

        page = std::make_unique<velkor::testing::FakePage>(engine->bridge(), "ladder-1", "/ladder");
        for (const char* slice : {"book", "conta", "ordens"})
            page->subscribe(slice);
        page->call("ladder_book_abrir", bj::object{{"token", token}, {"opp", opp}, {"cond", condition}});
        ASSERT_TRUE(waitFor([&] { return json::stringOf(page->sliceValue("book"), "bookStatus") == "live"; }));
        ASSERT_TRUE(waitFor([&] { return json::stringOf(page->sliceValue("conta"), "ws") == "live"; }));
        signing = std::make_unique<SigningSession>(*client, *clockSync, engine->vault(), meta, live.qt.clock, diag);
    }
    virtual bool armed() const { return true; }
    virtual void configure(sim::SimConfig&) const {}
    void TearDown() override
    {
        signing.reset();
        page.reset();
        engine.reset();
    }

    HttpResponse admin(const std::string& path, const std::string& body)
    {
        std::optional<HttpResponse> out;
        live.qt.http.send(HttpRequest{"POST", adminBase + path, {{"Content-Type", "application/json"}}, body, 0},
                          [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out.value_or(HttpResponse{});
    }
    // Places a signed order for the armed account through the engine's own signing and client.
    std::string place(const std::string& tokenId, double price, double size, Side side)
    {
        std::optional<Outcome<ClobRequest>> request;
        signing->placeOrderRequest(OrderInput{tokenId, price, size, 0.01}, side,
                                   [&request](Outcome<ClobRequest> r) { request = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return request.has_value(); }));
        if (!request || !request->ok())
            return {};
        std::optional<JsonResult> placed;
        client->sendClob(std::move(*request->value), [&placed](JsonResult r) { placed = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return placed.has_value(); }));
        EXPECT_TRUE(placed && placed->ok());
        return placed && placed->ok() ? json::stringOf(placed->value, "orderID").value_or("") : std::string();
    }
    // Wallet B takes `size` at `price` from the book (selling the main token it is given).
    void otherSells(double price, double size)
    {
        const std::string p = json::formatDecimal(price), q = json::formatDecimal(size);
        ASSERT_EQ(admin("/wallet", R"({"address":")" + std::string(kOther) + R"(","shares":{")" + token + R"(":")" + q + R"("}})").status, 200);
        ASSERT_EQ(admin("/order", R"({"token_id":")" + token + R"(","side":"SELL","price":")" + p + R"(","size":")" + q
                                      + R"(","owner":")" + kOther + R"("})").status, 200);
    }
    bool rowsHold(const std::string& id) const
    {
        const bj::value o = page->sliceValue("ordens");
        if (const auto* rows = json::member(o, "rows"); rows && rows->is_array())
            for (const auto& r : rows->get_array())
                if (json::stringOf(r, "id") == id)
                    return true;
        return false;
    }
    double held() const { return number(*json::member(page->sliceValue("conta"), "position"), "size"); }
    // The exchange's own figures for the wallet: /v2/positions size and average of the main token.
    std::pair<double, double> exchangePosition()
    {
        std::optional<HttpResponse> out;
        const std::string url = dataBase + "/v2/positions?user=" + wallet.lower();
        live.qt.http.send(HttpRequest{"GET", url, {}, {}, 0}, [&out](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        const auto parsed = out ? json::parse(out->body) : std::nullopt;
        const bj::value* rows = parsed ? (parsed->is_array() ? &*parsed : json::member(*parsed, "data")) : nullptr;
        if (rows && rows->is_array())
            for (const auto& r : rows->get_array())
                if (json::stringOf(r, "asset") == token || json::stringOf(r, "token_id") == token)
                    return {json::numberOf(r, "size").value_or(json::numberOf(r, "current_size").value_or(0)),
                            json::numberOf(r, "avgPrice").value_or(json::numberOf(r, "avg_price").value_or(0))};
        return {0, 0};
    }
    // The account's resting orders as the simulator holds them: "BUY main @0.47 x10", sorted.
    std::vector<std::string> simOrders()
    {
        sim::Ledger& ledger = server->simulator().ledger();
        std::vector<std::string> out;
        for (const auto* o : ledger.liveOrdersOfWallet(ledger.walletOwner(wallet.lower())))
            out.push_back(describe(o->side == sim::Side::Buy, o->ref.outcome == 0, sim::pipsValue(o->price),
                                   sim::microsValue(o->remaining())));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string describe(bool buy, bool main, double price, double size)
    {
        return std::string(buy ? "BUY " : "SELL ") + (main ? "main" : "opp") + " @"
            + json::formatDecimal(std::round(price * 100) / 100) + " x" + json::formatDecimal(std::round(size * 100) / 100);
    }
    // A click on a row of the window, answered when its action ended.
    bj::value click(const std::string& side, double price, double stake, const std::string& mode, int waitMs = 5'000)
    {
        const int asked = page->call("ladder_handle_trade", bj::object{{"side", side},
                                                                        {"price", json::formatDecimal(std::round(price * 100) / 100)},
                                                                        {"stake", stake},
                                                                        {"valueMode", mode}});
        EXPECT_TRUE(waitFor([&] { return page->reply(asked) != nullptr; }, waitMs));
        return page->reply(asked) ? *page->reply(asked) : bj::value();
    }
    double fairPrice() const
    {
        const bj::value book = page->sliceValue("book");
        const double bid = std::stod(json::stringOf(book, "bestBid").value_or("0"));
        const double ask = std::stod(json::stringOf(book, "bestAsk").value_or("1"));
        return std::round((bid + ask) / 2 * 100) / 100;
    }

    LiveRuntime live;
    std::unique_ptr<sim::SimServer> server;
    std::string adminBase, dataBase;
    std::unique_ptr<Engine> engine;
    DiagLog diag{live.qt.clock};
    std::unique_ptr<ExchangeClient> client;
    std::unique_ptr<ClockSync> clockSync;
    std::unique_ptr<KvStore> scratch = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
    LocalStorage scratchStorage{*scratch, live.qt.clock};
    MarketMetaCache meta{scratchStorage};
    std::unique_ptr<SigningSession> signing;
    std::unique_ptr<velkor::testing::FakePage> page;
    crypto::Address wallet;
    std::string token, opp, condition;
};

} // namespace

TEST_F(AccountSimTest, AnOrderOfTheAccountShowsAndItsFillsMoveThePosition)
{
    const double fair = fairPrice(); // the seeded book leaves this price empty on both sides
    const std::string id = place(token, fair, 10, Side::Buy);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitFor([&] { return rowsHold(id); })) << json::write(page->sliceValue("ordens"));

    // A second order, cancelled from the window: answered when the exchange confirmed, gone from the rows.
    const std::string low = place(token, fair - 0.05, 10, Side::Buy);
    ASSERT_TRUE(waitFor([&] { return rowsHold(low); }));
    const int asked = page->call("ladder_cancel_order", bj::object{{"orderId", low}});
    ASSERT_TRUE(waitFor([&] { return page->reply(asked) != nullptr; }));
    EXPECT_EQ(json::write(page->reply(asked)->at("value")), R"({"cancelados":1,"falharam":0})");
    EXPECT_TRUE(waitFor([&] { return !rowsHold(low); }));
    const int foreign = page->call("ladder_cancel_order", bj::object{{"orderId", "0x" + std::string(64, '7')}});
    ASSERT_TRUE(waitFor([&] { return page->reply(foreign) != nullptr; }));
    EXPECT_NE(json::write(*page->reply(foreign)).find("ordem desconhecida nesta janela"), std::string::npos);
    EXPECT_TRUE(rowsHold(id));

    // Another wallet sells into it: the window holds 10 at the order's price, as the exchange says.
    otherSells(fair, 10);
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 10) < 1e-9; })) << json::write(page->sliceValue("conta"));
    EXPECT_TRUE(waitFor([&] { return !rowsHold(id); }));
    const auto [size, avg] = exchangePosition();
    EXPECT_NEAR(size, 10, 1e-9);
    const bj::value conta = page->sliceValue("conta");
    EXPECT_NEAR(number(*json::member(conta, "position"), "avgPrice"), avg, 1e-9);
    EXPECT_TRUE(json::boolOf(page->sliceValue("conta"), "hasPosition").value_or(false));
    // The diagnostics report carries the account as the engine sees it.
    const int report = page->call("diag_report");
    ASSERT_TRUE(waitFor([&] { return page->reply(report) != nullptr; }));
    const std::string text = json::write(*page->reply(report));
    EXPECT_NE(text.find(R"(\"carteira\":\"tipo-0\")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(\"back\":10)"), std::string::npos) << text;

    // The account sells 5 into the best bid: 5 × (bid − fair) realized, 5 left.
    const double bid = fair - 0.01;
    ASSERT_FALSE(place(token, bid, 5, Side::Sell).empty());
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 5) < 1e-9; })) << json::write(page->sliceValue("conta"));
    EXPECT_NEAR(number(page->sliceValue("conta"), "realized"), 5 * (bid - fair), 1e-9);
    EXPECT_NEAR(exchangePosition().first, 5, 1e-9);
}

TEST_F(AccountSimTest, DuplicatedAndFailedEventsAndADroppedChannelLeaveThePositionRight)
{
    const double fair = fairPrice();
    // Every user event sent twice: counted once.
    ASSERT_EQ(admin("/faults/user", R"({"mode":"duplicate","count":50})").status, 200);
    ASSERT_FALSE(place(token, fair, 10, Side::Buy).empty());
    otherSells(fair, 10);
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 10) < 1e-9; }));
    ASSERT_EQ(admin("/faults/clear", "{}").status, 200);

    // A trade reported MATCHED then FAILED: the position returns to what it was.
    ASSERT_EQ(admin("/faults/user", R"({"mode":"fail"})").status, 200);
    ASSERT_FALSE(place(token, fair - 0.01, 5, Side::Sell).empty());
    ASSERT_TRUE(waitFor([&] {
        for (const auto& e : engine->bridge().session("ladder-1")->diag().events())
            if (e.tag == "trade.desfeito")
                return true;
        return false;
    }));
    EXPECT_NEAR(held(), 10, 1e-9);
    EXPECT_NEAR(exchangePosition().first, 10, 1e-9);

    // The channel drops: it reconnects, and a fill after it is counted once.
    ASSERT_EQ(admin("/faults/drop", R"({"channel":"user"})").status, 200);
    ASSERT_TRUE(waitFor([&] { return json::stringOf(page->sliceValue("conta"), "ws") != "live"; }));
    ASSERT_TRUE(waitFor([&] { return json::stringOf(page->sliceValue("conta"), "ws") == "live"; }));
    ASSERT_FALSE(place(token, fair - 0.01, 5, Side::Sell).empty());
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 5) < 1e-9; }));
    EXPECT_NEAR(exchangePosition().first, 5, 1e-9);
}

// The markets page's account panels over the same armed account: label, balance, the open orders with a
// cancel, a foreign id refused, and the positions once a fill made one.
TEST_F(AccountSimTest, TheMarketsPageShowsTheAccountAndCancelsFromItsOrders)
{
    velkor::testing::FakePage main(engine->bridge(), "main", "/markets");
    main.subscribe("contaNavegador");
    const auto call = [&](const std::string& command, bj::value args = bj::object()) {
        const int id = main.call(command, std::move(args));
        EXPECT_TRUE(waitFor([&] { return main.reply(id) != nullptr; }));
        return main.reply(id) ? bj::value(*main.reply(id)) : bj::value();
    };
    const auto conta = [&] { return main.sliceValue("contaNavegador"); };
    call("conta_navegador_abrir");
    ASSERT_TRUE(waitFor([&] { return json::boolOf(conta(), "conectado").value_or(false) && json::numberOf(conta(), "saldo"); }));
    const std::string label = json::stringOf(conta(), "carteira").value_or("");
    EXPECT_EQ(label, wallet.checksummed().substr(0, 6) + "…" + wallet.checksummed().substr(38));

    const double fair = fairPrice();
    const std::string resting = place(token, fair - 0.05, 10, Side::Buy);
    ASSERT_FALSE(resting.empty());
    const auto orders = [&] { return conta().at("ordens").as_array(); };
    // A read at most 2 s old is shared: the panel's refresh sees the new order once that one has aged.
    ASSERT_TRUE(waitFor([&] {
        call("conta_navegador_ordens");
        return orders().size() == 1;
    }));
    EXPECT_EQ(json::stringOf(orders()[0], "id"), resting);
    EXPECT_EQ(json::stringOf(orders()[0], "lado"), "BUY");
    EXPECT_EQ(json::numberOf(orders()[0], "original"), 10);

    const auto foreign = call("conta_navegador_cancelar", bj::object{{"orderId", "0x" + std::string(64, 'a')}});
    EXPECT_TRUE(foreign.as_object().contains("error")) << json::write(foreign);
    EXPECT_EQ(orders().size(), 1u);
    const auto cancelled = call("conta_navegador_cancelar", bj::object{{"orderId", resting}});
    EXPECT_FALSE(cancelled.as_object().contains("error")) << json::write(cancelled);
    ASSERT_TRUE(waitFor([&] { return orders().empty(); }));

    // A fill makes a position the panel lists.
    ASSERT_FALSE(place(token, fair, 10, Side::Buy).empty());
    otherSells(fair, 10);
    ASSERT_TRUE(waitFor([&] {
        call("conta_navegador_posicoes");
        const bj::value now = conta();
        const auto* p = json::member(now, "posicoes");
        const auto* active = p ? json::member(*p, "active") : nullptr;
        return active && active->is_array() && !active->as_array().empty();
    }));
}

TEST_F(AccountSimTest, ClicksOnTheLadderPlaceTheOrdersTheSimulatorHolds)
{
    const double fair = fairPrice(); // nothing rests at fair; bids below, asks above
    const auto round2 = [](double x) { return std::round(x * 100) / 100; };
    struct Click {
        const char* side;
        double price, stake;
        const char* mode;
        bool buyMain;
        double orderPrice, shares;
    };
    const double p1 = round2(fair - 0.02), p2 = round2(fair - 0.03), p3 = round2(fair + 0.02), p4 = round2(fair + 0.03);
    const Click clicks[] = {
        {"back", p1, 10, "cotas", true, p1, 10},
        {"back", p2, 6, "stake", true, p2, round2(6 / p2)},
        {"lay", p3, 12, "cotas", false, round2(1 - p3), 12},
        {"lay", p4, 4, "stake", false, round2(1 - p4), round2(4 / p4)},
        {"lay", p4, 5, "liability", false, round2(1 - p4), round2(5 / (1 - p4))},
    };
    std::vector<std::string> want;
    for (const auto& c : clicks) {
        SCOPED_TRACE(std::string(c.side) + " " + c.mode);
        const bj::value answer = click(c.side, c.price, c.stake, c.mode);
        ASSERT_EQ(json::stringOf(*json::member(answer, "value"), "resultado"), "enviada") << json::write(answer);
        want.push_back(describe(true, c.buyMain, c.orderPrice, c.shares));
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(simOrders(), want);
    EXPECT_TRUE(waitFor([&] {
        const bj::value ordens = page->sliceValue("ordens");
        const auto* rows = json::member(ordens, "rows");
        return rows && rows->is_array() && rows->get_array().size() == want.size();
    })) << json::write(page->sliceValue("ordens"));

    // Under the minimum: stopped in the window, nothing reaches the exchange.
    const bj::value small = click("back", p1, 4, "cotas");
    EXPECT_EQ(json::stringOf(*json::member(small, "value"), "resultado"), "parada");
    EXPECT_EQ(simOrders(), want);
    // Bad input is refused at the bridge.
    const bj::value bad = click("back", p1, 1e12, "cotas");
    EXPECT_NE(json::write(bad).find("valor inválido"), std::string::npos) << json::write(bad);

    // All cancelled (every order of the two tokens), then a back position of 10 filled at fair.
    const int cancelled = page->call("ladder_cancel_all");
    ASSERT_TRUE(waitFor([&] { return page->reply(cancelled) != nullptr; }));
    EXPECT_TRUE(simOrders().empty());
    ASSERT_EQ(json::stringOf(*json::member(click("back", fair, 10, "cotas"), "value"), "resultado"), "enviada");
    otherSells(fair, 10);
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 10) < 1e-9; })) << json::write(page->sliceValue("conta"));
    ASSERT_TRUE(waitFor([&] { return simOrders().empty(); }));

    // A lay of 15 reduces the back first (sells the 10 held at the row price), then buys 5 of the other side.
    const bj::value lay = click("lay", p4, 15, "cotas");
    ASSERT_EQ(json::stringOf(*json::member(lay, "value"), "resultado"), "enviada") << json::write(lay);
    EXPECT_EQ(simOrders(), (std::vector<std::string>{describe(true, false, round2(1 - p4), 5), describe(false, true, p4, 10)}));
}

// With `avisoPlantadaSeg` = 1 a resting order of the window turns the warning on once, with the tone; a press
// acknowledges it, the same order warns again a second later, and a cancelled order takes the warning with it.
TEST_F(AccountSimTest, ARestingOrderWarnsAfterItsSecondsAndAPressAcknowledgesIt)
{
    page->call("store_set", bj::object{{"key", "velkor_ladder_layout"}, {"value", R"({"avisoPlantadaSeg":1,"sound":true})"}});
    page->subscribe("plantada");
    const auto on = [&] { return json::boolOf(page->sliceValue("plantada"), "plantadaVelha") == true; };
    const auto tones = [&] {
        const auto events = page->events("conta:som");
        return std::count_if(events.begin(), events.end(), [](const bj::value& e) { return json::stringOf(e, "tipo") == "plantada"; });
    };
    const bj::value placed = click("back", std::round((fairPrice() - 0.03) * 100) / 100, 10, "cotas");
    ASSERT_EQ(json::stringOf(*json::member(placed, "value"), "resultado"), "enviada") << json::write(placed);
    ASSERT_TRUE(waitFor(on, 10'000)) << json::write(page->sliceValue("plantada"));
    const bj::value warned = page->sliceValue("plantada");
    const auto* ids = json::member(warned, "ordens");
    ASSERT_TRUE(ids && ids->is_array() && ids->get_array().size() == 1);
    EXPECT_TRUE(rowsHold(std::string(ids->get_array()[0].as_string())));
    EXPECT_EQ(tones(), 1);

    const int pressed = page->call("ladder_reconhecer_plantada");
    ASSERT_NE(page->reply(pressed), nullptr);
    EXPECT_EQ(json::write(page->reply(pressed)->at("value")), R"({"reconhecida":true})");
    ASSERT_TRUE(waitFor([&] { return !on(); }));
    ASSERT_TRUE(waitFor(on, 10'000));
    EXPECT_EQ(tones(), 2);

    const int cancelled = page->call("ladder_cancel_all");
    ASSERT_TRUE(waitFor([&] { return page->reply(cancelled) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return !on(); }, 10'000));
    const int late = page->call("ladder_reconhecer_plantada");
    EXPECT_EQ(json::write(page->reply(late)->at("value")), R"({"reconhecida":false})");
}

// Without a key the window's clicks go to the Velkor server, which places them for the wallet it assigned.
class ServerOrderSimTest : public AccountSimTest {
protected:
    bool armed() const override { return false; }
};

TEST_F(ServerOrderSimTest, ClicksWithoutAKeyArePlacedByTheVelkorServer)
{
    const double fair = fairPrice();
    const double back = std::round((fair - 0.02) * 100) / 100, lay = std::round((fair + 0.02) * 100) / 100;
    const bj::value b = click("back", back, 10, "cotas");
    ASSERT_EQ(json::stringOf(*json::member(b, "value"), "resultado"), "enviada") << json::write(b);
    const bj::value l = click("lay", lay, 6, "stake");
    ASSERT_EQ(json::stringOf(*json::member(l, "value"), "resultado"), "enviada") << json::write(l);
    EXPECT_EQ(simOrders(), (std::vector<std::string>{describe(true, true, back, 10),
                                                     describe(true, false, std::round((1 - lay) * 100) / 100,
                                                              std::round(6 / lay * 100) / 100)}));
    // The server's refusal is a notice and the click's end, never a rejection.
    const bj::value broke = click("back", back, 100000, "cotas"); // far beyond the wallet's $10,000
    EXPECT_EQ(json::stringOf(*json::member(broke, "value"), "resultado"), "recusada") << json::write(broke);
    const auto notices = page->events("conta:aviso");
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(json::write(notices.back()).find("ladder.avisos.saldo.titulo"), std::string::npos) << json::write(notices.back());
    EXPECT_EQ(simOrders().size(), 2u);
}

namespace {

// A ladder click's result, or "" when it did not end.
std::string resultOf(const bj::value& answer)
{
    const auto* v = json::member(answer, "value");
    return v ? json::stringOf(*v, "resultado").value_or("") : std::string();
}

bool noticeSays(const velkor::testing::FakePage& page, std::size_t from, std::string_view key)
{
    const auto notices = page.events("conta:aviso");
    for (std::size_t i = from; i < notices.size(); ++i)
        if (json::write(notices[i]).find(key) != std::string::npos)
            return true;
    return false;
}

} // namespace

// Each trading fault of the exchange met by clicks of the window: no order is there twice, each fill is
// counted once, and the window's position ends equal to the simulator's.
TEST_F(AccountSimTest, TradingFaultsEndWithoutDuplicatesAndWithTheSimulatorsPosition)
{
    const auto round2 = [](double x) { return std::round(x * 100) / 100; };
    const double fair = fairPrice();
    const double low = round2(fair - 0.04);
    const auto orders = [&] { return simOrders(); };
    // Without the user channel the window learns of a fill from its reads, which wait 8 s after a local change.
    const auto settledOn = [&](double position) {
        EXPECT_TRUE(waitFor([&] { return std::abs(held() - position) < 1e-9; }, 20'000))
            << json::write(page->sliceValue("conta"));
        EXPECT_TRUE(waitFor([&] { return std::abs(exchangePosition().first - position) < 1e-9; }));
    };
    double position = 0;

    struct Case {
        const char* name;
        const char* fault;
        const char* result;
        bool placed;
    };
    // Refused before anything happens, or accepted without an answer (the engine's 15 s limit ends the click).
    const Case refusals[] = {
        {"425", R"({"mode":"status","status":425})", "recusada", false},
        {"500", R"({"mode":"status","status":500})", "recusada", false},
        {"accepted, never answered", R"({"mode":"timeout"})", "sem-resposta", true},
    };
    std::vector<std::string> want;
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(admin("/faults/order", c.fault).status, 200);
        EXPECT_EQ(resultOf(click("back", low, 10, "cotas", 20'000)), c.result); // the engine gives up at 15 s
        if (c.placed)
            want.push_back(describe(true, true, low, 10));
        EXPECT_EQ(orders(), want);
        ASSERT_EQ(admin("/faults/clear", "{}").status, 200);
    }
    // The unanswered order is found by the reads and shown on its row, once.
    EXPECT_TRUE(waitFor([&] {
        const bj::value ordens = page->sliceValue("ordens");
        const auto* rows = json::member(ordens, "rows");
        return rows && rows->is_array() && rows->get_array().size() == 1;
    }, 10'000)) << json::write(page->sliceValue("ordens"));

    {
        SCOPED_TRACE("a cancel that confirms nothing");
        ASSERT_EQ(admin("/faults/order", R"({"mode":"silent-cancel"})").status, 200);
        const std::size_t seen = page->events("conta:aviso").size();
        const int first = page->call("ladder_cancel_all");
        ASSERT_TRUE(waitFor([&] { return page->reply(first) != nullptr; }));
        EXPECT_EQ(orders(), want); // the probe finds it live: not reported as cancelled
        EXPECT_TRUE(waitFor([&] { return noticeSays(*page, seen, "naoCancelada"); }));
        const int second = page->call("ladder_cancel_all");
        ASSERT_TRUE(waitFor([&] { return page->reply(second) != nullptr; }));
        want.clear();
        EXPECT_EQ(orders(), want);
    }
    {
        SCOPED_TRACE("a taker fill answered delayed, its event sent twice");
        otherSells(fair, 10);
        ASSERT_EQ(admin("/faults/order", R"({"mode":"delayed"})").status, 200);
        ASSERT_EQ(admin("/faults/user", R"({"mode":"duplicate","count":20})").status, 200);
        EXPECT_EQ(resultOf(click("back", fair, 10, "cotas")), "enviada");
        position += 10;
        settledOn(position);
        EXPECT_EQ(orders(), want);
        ASSERT_EQ(admin("/faults/clear", "{}").status, 200);
    }
    {
        SCOPED_TRACE("a maker fill while the user channel says nothing");
        ASSERT_EQ(admin("/faults/user", R"({"mode":"freeze","count":1000})").status, 200);
        EXPECT_EQ(resultOf(click("back", fair, 6, "cotas")), "enviada");
        otherSells(fair, 6);
        position += 6;
        settledOn(position);
        EXPECT_EQ(orders(), want);
        ASSERT_EQ(admin("/faults/clear", "{}").status, 200);
    }
}

// Trades confirm on chain slowly here, so a sell right after a buy meets the settlement lag.
class SlowSettlementSimTest : public AccountSimTest {
protected:
    void configure(sim::SimConfig& config) const override
    {
        config.minedAfterMs = 20'000;
        config.confirmedAfterMs = 40'000;
    }
};

TEST_F(SlowSettlementSimTest, SellsRefusedForBalanceLeaveThePositionOfTheSimulator)
{
    const auto round2 = [](double x) { return std::round(x * 100) / 100; };
    const double fair = fairPrice();
    const double high = round2(fair + 0.03);
    otherSells(fair, 10);
    ASSERT_EQ(resultOf(click("back", fair, 10, "cotas")), "enviada");
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 10) < 1e-9; }));

    // The lay reduces the back by selling shares still settling: refused, nothing rests, the position stays.
    ASSERT_EQ(admin("/faults/order", R"({"mode":"settling"})").status, 200);
    const std::size_t seen = page->events("conta:aviso").size();
    EXPECT_EQ(resultOf(click("lay", high, 10, "cotas")), "recusada");
    EXPECT_TRUE(waitFor([&] { return noticeSays(*page, seen, "vendaRecusada.liquidando"); }));
    EXPECT_TRUE(simOrders().empty());
    EXPECT_NEAR(held(), 10, 1e-9);
    EXPECT_NEAR(exchangePosition().first, 10, 1e-9);
}

// A plain balance refusal names the real balance: the window's position is corrected to it.
TEST_F(AccountSimTest, ASellRefusedWithThePlainBalanceCorrectsThePosition)
{
    const auto round2 = [](double x) { return std::round(x * 100) / 100; };
    const double fair = fairPrice();
    otherSells(fair, 10);
    ASSERT_EQ(resultOf(click("back", fair, 10, "cotas")), "enviada");
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 10) < 1e-9; }));
    // Every trade confirmed (no trade of the account still settling), then 4 of the shares leave the wallet.
    ASSERT_TRUE(waitFor([&] {
        return server->simulator().ledger().unsettledShares(server->simulator().ledger().walletOwner(wallet.lower()),
                                                            sim::TokenRef{0, 0})
            == 0;
    }));
    ASSERT_EQ(admin("/wallet", R"({"address":")" + wallet.lower() + R"(","shares":{")" + token + R"(":"6"}})").status, 200);
    ASSERT_EQ(admin("/faults/order", R"({"mode":"bare-balance"})").status, 200);
    EXPECT_EQ(resultOf(click("lay", round2(fair + 0.03), 10, "cotas")), "recusada");
    EXPECT_TRUE(waitFor([&] { return std::abs(held() - 6) < 1e-9; })) << json::write(page->sliceValue("conta"));
    EXPECT_TRUE(simOrders().empty());
    EXPECT_NEAR(exchangePosition().first, 6, 1e-9);
}

// Exits over the exchange: a position closed at a price and one closed at market with two clicks both end flat,
// the simulator's wallet holding no shares and the collateral the fills say.
TEST_F(AccountSimTest, APositionClosedAtAPriceAndOneClosedAtMarketEndFlat)
{
    sim::Ledger& ledger = server->simulator().ledger();
    const std::uint32_t owner = ledger.walletOwner(wallet.lower());
    const auto collateral = [&] { return sim::microsValue(ledger.wallet(owner)->collateral); };
    const auto simShares = [&](int outcome) {
        const auto& h = ledger.wallet(owner)->holdings;
        const auto it = h.find(sim::Ledger::tokenKey(sim::TokenRef{0, outcome}));
        return it == h.end() ? 0.0 : sim::microsValue(it->second.shares);
    };
    const auto fee = [&](double price, bool taker) {
        const auto& fd = server->simulator().exchange().market(0).fee;
        if (!taker && (!fd || fd->takerOnly))
            return 0.0;
        return sim::microsValue(ledger.fee(0, static_cast<sim::Pips>(std::llround(price * sim::kPipsPerUnit)), 10'000'000));
    };
    const auto otherBuys = [&](double price, double size) {
        ASSERT_EQ(admin("/wallet", R"({"address":")" + std::string(kOther) + R"(","collateral":"1000"})").status, 200);
        ASSERT_EQ(admin("/order", R"({"token_id":")" + token + R"(","side":"BUY","price":")" + json::formatDecimal(price)
                                      + R"(","size":")" + json::formatDecimal(size) + R"(","owner":")" + kOther + R"("})").status,
                  200);
    };
    const auto exit = [&](const std::string& command, bj::object args) {
        const int asked = page->call(command, std::move(args));
        EXPECT_TRUE(waitFor([&] { return page->reply(asked) != nullptr; }, 20'000));
        return page->reply(asked) ? resultOf(*page->reply(asked)) : std::string();
    };
    const auto flat = [&] { return json::boolOf(page->sliceValue("conta"), "hasPosition") == false; };
    const double start = collateral();
    const double fair = fairPrice();
    const double bid = std::round((fair - 0.01) * 100) / 100;

    // 10 bought, then closed at the fair price into another wallet's bid there.
    ASSERT_FALSE(place(token, fair, 10, Side::Buy).empty());
    otherSells(fair, 10);
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 10) < 1e-9; }));
    otherBuys(fair, 10);
    EXPECT_EQ(exit("ladder_close_at_price", bj::object{{"price", json::formatDecimal(fair)}}), "enviada");
    ASSERT_TRUE(waitFor([&] { return simShares(0) < 1e-9; }));
    EXPECT_TRUE(waitFor(flat, 20'000)) << json::write(page->sliceValue("conta"));

    // 10 bought again, closed at market: the first click arms, the second sells below the best bid.
    ASSERT_FALSE(place(token, fair, 10, Side::Buy).empty());
    otherSells(fair, 10);
    ASSERT_TRUE(waitFor([&] { return std::abs(held() - 10) < 1e-9; }));
    otherBuys(bid, 10);
    EXPECT_EQ(exit("ladder_close_market", {}), "armada");
    EXPECT_TRUE(simOrders().empty()) << "the arming click sends nothing";
    EXPECT_EQ(exit("ladder_close_market", {}), "enviada");
    ASSERT_TRUE(waitFor([&] { return simShares(0) < 1e-9; }));
    EXPECT_TRUE(waitFor(flat, 20'000)) << json::write(page->sliceValue("conta"));

    EXPECT_TRUE(simOrders().empty());
    EXPECT_NEAR(simShares(1), 0, 1e-9);
    EXPECT_NEAR(exchangePosition().first, 0, 1e-9);
    // Bought twice at the fair price (as maker), sold at it and at the other wallet's bid (as taker).
    const double expected = start - 2 * 10 * fair - 2 * fee(fair, false) + 10 * fair - fee(fair, true) + 10 * bid - fee(bid, true);
    EXPECT_NEAR(collateral(), expected, 1e-6);
}
