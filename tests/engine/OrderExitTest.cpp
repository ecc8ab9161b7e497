/*
 * Checks leaving a position in two ways: at a chosen price with closeAtPrice, and at market with
 * closeMarket, which needs a second click to confirm. The Exits fixture joins the real placement,
 * cancel and open-orders objects to a scripted exchange, so a test sees the orders and cancels
 * that would go out and the notices that go with them. An exit first cancels what the mode asks
 * for, then sells free shares, then locks shares held by resting sells by buying the other token.
 * Position, book, resting orders and answers must be set before the click, because the exit works
 * from them.
 */
#include "diag/DiagLog.h"
#include "ladder/OpenOrdersList.h"
#include "ladder/OrderCancel.h"
#include "ladder/OrderExit.h"
#include "ladder/OrderPlacement.h"
#include "market/BookState.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <deque>

using namespace velkor;
namespace bj = boost::json;

namespace {

using Result = OrderPlacement::SendResult;
using Cancel = OrderExit::CancelFirst;

// The two tokens are complements: a price p on one corresponds to 1 − p on the other.
const std::string kMain = "111";
const std::string kOpp = "222";

std::string id(char c) { return "0x" + std::string(64, c); }

// A successful answer with status live. Different characters give the orders different ids.
Result accepted(char c)
{
    OrderAnswer a;
    a.success = true;
    a.status = "live";
    a.orderId = id(c);
    Result r;
    r.answer = a;
    return r;
}

// An order as the exchange lists it: numbers written as strings, nothing matched yet.
bj::value resting(const std::string& orderId, const std::string& token, const std::string& side, double price, double size)
{
    return bj::object{{"id", orderId}, {"asset_id", token}, {"side", side}, {"price", json::formatDecimal(price)},
                      {"original_size", json::formatDecimal(size)}, {"size_matched", "0"}, {"status", "LIVE"}};
}

// One window's exits on virtual time, over the real placement, cancel and open-orders list: a scripted exchange
// (order answers in order, none left: the request hangs; cancels confirmed unless scripted), a position, a book,
// and every notice as "title / detail" without the common prefix.
struct Exits {
    explicit Exits(std::string opp = kOpp)
    {
        OpenOrdersList::Effects lfx;
        // Answers at once with whatever rest holds at that moment, so rest must be filled before
        // the refresh.
        lfx.read = [this](Millis, OpenOrdersList::ReadDone done) { done(OpenOrdersList::ReadResult{rest, "teste"}, {}); };
        list = std::make_unique<OpenOrdersList>(vt, vt, diag, kMain, opp, std::move(lfx));
        const auto notice = [this](Notice title, std::optional<Notice> detail) {
            const auto name = [](const Notice& n) {
                // Cuts off the common prefix and shows a notice without a key as "texto". A key
                // shorter than the prefix would make substr throw.
                return n.key.empty() ? std::string("texto") : n.key.substr(std::string("ladder.avisos.").size());
            };
            notices.push_back(name(title) + (detail ? " / " + name(*detail) : ""));
            // Only the latest notice keeps its arguments, and one without a detail empties
            // lastDetail. A test has to check them before the next notice comes.
            lastTitle = title;
            lastDetail = detail ? detail->args : bj::array{};
        };
        OrderPlacement::Effects fx;
        fx.send = [this](const OrderInput& in, Side side, OrderPlacement::SendDone done) {
            // Recorded before any answer, so an order that hangs shows up in sent too.
            sent.push_back(std::string(sideName(side)) + " " + in.tokenId + " @" + json::formatDecimal(in.price) + " x"
                           + json::formatDecimal(in.size));
            if (answers.empty()) {
                hanging.push_back(std::move(done));
                return;
            }
            Result r = answers.front();
            // Taken off the queue before done runs, because done may send the next order, which
            // must find the next answer at the front.
            answers.pop_front();
            done(std::move(r));
        };
        fx.bookTick = [] { return 0.01; };
        fx.position = [this] { return pos; };
        fx.notice = notice;
        placement = std::make_unique<OrderPlacement>(vt, vt, diag, *list, kMain, opp, std::move(fx));
        OrderCancel::Effects cfx;
        cfx.send = [this](const std::string& orderId, std::function<void(OrderCancel::Answer)> done) {
            cancels.push_back(orderId);
            const auto it = cancelAnswers.find(orderId);
            // A cancel without a scripted answer is confirmed, so a case scripts just the
            // refusals.
            done({json::parse(it == cancelAnswers.end() ? R"({"canceled":[")" + orderId + R"("]})" : it->second), {}});
        };
        cfx.probe = [this](const std::string& orderId, std::function<void(std::optional<bj::object>)> done) {
            const auto it = probes.find(orderId);
            done(it == probes.end() ? std::nullopt : std::optional<bj::object>(json::parse(it->second)->as_object()));
        };
        cfx.notice = notice;
        cancel = std::make_unique<OrderCancel>(vt, diag, *list, std::move(cfx));
        OrderExit::Effects efx;
        efx.position = [this] { return pos; };
        efx.cancelFirst = [this] { return mode; };
        // The written return type keeps this a reference. Without it the lambda would return a
        // copy of the book.
        efx.book = [this]() -> const market::BookState& { return book; };
        efx.currentPrice = [this] { return current; };
        efx.notice = notice;
        efx.refreshPosition = [this] { ++positionReads; };
        efx.refreshOrders = [this] { ++orderReads; };
        exit = std::make_unique<OrderExit>(vt, diag, *list, *placement, *cancel, kMain, opp, std::move(efx));
    }
    // Puts the orders into the list the way the program does, through a read. runDue then runs
    // anything the refresh left for the present instant.
    void rests(std::vector<bj::value> orders)
    {
        rest = std::move(orders);
        list->refresh(true);
        vt.runDue();
    }
    // The answer given at once, or "sem resposta" while the exit runs (its later answer lands in a copy of its own).
    std::string atPrice(double price)
    {
        auto out = std::make_shared<std::string>("sem resposta");
        exit->closeAtPrice(price, [out](std::optional<std::string> refused, OrderExit::Outcome o) {
            *out = refused ? "recusa: " + *refused : o.resultado;
        });
        return *out;
    }
    // Same scheme as atPrice, but closeMarket has no separate refusal text: being armed, sent,
    // stopped or busy comes through the outcome's word.
    std::string atMarket()
    {
        auto out = std::make_shared<std::string>("sem resposta");
        exit->closeMarket([out](OrderExit::Outcome o) { *out = o.resultado; });
        return *out;
    }
    bool logged(std::string_view tag) const
    {
        return std::any_of(diag.events().begin(), diag.events().end(), [&](const auto& e) { return e.tag == tag; });
    }

    // The objects are declared in the order they build on each other, so exit is destroyed before
    // cancel, placement and list.
    VirtualTime vt;
    DiagLog diag{vt};
    std::vector<bj::value> rest;
    std::unique_ptr<OpenOrdersList> list;
    std::unique_ptr<OrderPlacement> placement;
    std::unique_ptr<OrderCancel> cancel;
    std::unique_ptr<OrderExit> exit;
    std::deque<Result> answers;
    std::vector<OrderPlacement::SendDone> hanging;
    std::map<std::string, std::string> cancelAnswers, probes;
    Position pos;
    Cancel mode = Cancel::Nada;
    market::BookState book;
    std::optional<double> current;
    std::vector<std::string> sent, cancels, notices;
    Notice lastTitle;
    bj::array lastDetail;
    int positionReads = 0, orderReads = 0;
};

// Used together with kStillLive: the refusal alone would lead to a probe, and a LIVE probe settles
// that the order still rests, so the cancel has failed.
const std::string kRefused = R"({"not_canceled":{")" + id('a') + R"(":"busy"}})";
const std::string kStillLive = R"({"status":"LIVE","original_size":"10","size_matched":"0"})";

} // namespace

TEST(OrderExit, AtAPriceSellsWhatIsFreeAndLocksWhatMySellsHold)
{
    struct Case {
        const char* name;
        // Size and average price of the main token, then the same pair for the opposite one.
        Position pos;
        std::vector<bj::value> resting;
        Cancel mode = Cancel::Nada;
        // Makes the exchange refuse the cancel of order "a".
        bool refuseCancel = false;
        double price = 0.5;
        std::vector<std::string> cancels;
        std::vector<std::string> sent;
        std::vector<std::string> notices;
        std::string resultado;
        // Placed last so that a case may leave it out. An empty text stands for an opposite token
        // that is not known.
        std::string opp = kOpp;
    };
    const std::string a = id('a'), b = id('b');
    const std::string odd = "saidaNaOdd / saidaNaOddDetalhe";
    const std::string sent = "saidaEnviada / saidaDetalhe";
    // Equal amounts of both tokens are pairs and stay: 15 and 5 leave 10 to sell. Shares in my
    // resting sells cannot be sold again, so they are locked by buying the other token: with 20
    // held and 8 resting, 12 are sold at 0.5 and 8 of the opposite are bought at 1 − 0.5.
    // Cancelling the sells first frees the shares, so one sell is enough. If such a cancel fails,
    // nothing is sent, because the shares are still held.
    const Case cases[] = {
        {"free back: sold at the price", {10, 0.4, 0, 0}, {}, Cancel::Nada, false, 0.5, {}, {"SELL 111 @0.5 x10"},
         {odd, sent}, "enviada"},
        {"free lay: the opposite sold at 1 − price", {0, 0, 10, 0.55}, {}, Cancel::Nada, false, 0.4, {}, {"SELL 222 @0.6 x10"},
         {odd, sent}, "enviada"},
        {"pairs stay, the leftover goes", {15, 0.4, 5, 0.5}, {}, Cancel::Nada, false, 0.5, {}, {"SELL 111 @0.5 x10"},
         {odd, sent}, "enviada"},
        {"back held by my resting sell: the opposite bought at 1 − price", {10, 0.4, 0, 0},
         {resting(a, kMain, "SELL", 0.7, 10)}, Cancel::Nada, false, 0.5, {}, {"BUY 222 @0.5 x10"},
         {odd, "entradaNova / entradaNovaAjuda"}, "enviada"},
        {"part free, part held: sell first, then the locking buy", {20, 0.4, 0, 0},
         {resting(a, kMain, "SELL", 0.7, 8)}, Cancel::Nada, false, 0.5, {}, {"SELL 111 @0.5 x12", "BUY 222 @0.5 x8"},
         {odd, sent, "entradaNova / entradaNovaAjuda"}, "enviada"},
        {"lay held by my resting sell: the main token bought at the price", {0, 0, 10, 0.5},
         {resting(a, kOpp, "SELL", 0.8, 10)}, Cancel::Nada, false, 0.3, {}, {"BUY 111 @0.3 x10"},
         {odd, "entradaNova / entradaNovaAjuda"}, "enviada"},
        {"vendas: my sells cancelled first, then everything is free", {10, 0.4, 0, 0},
         {resting(a, kMain, "SELL", 0.7, 10), resting(b, kMain, "BUY", 0.2, 10)}, Cancel::Vendas, false, 0.5, {a},
         {"SELL 111 @0.5 x10"}, {odd, sent}, "enviada"},
        {"todas: my buys go too", {10, 0.4, 0, 0}, {resting(a, kMain, "SELL", 0.7, 10), resting(b, kMain, "BUY", 0.2, 10)},
         Cancel::Todas, false, 0.5, {a, b}, {"SELL 111 @0.5 x10"}, {odd, sent}, "enviada"},
        {"vendas: a sell the exchange keeps stops the exit, nothing sent", {10, 0.4, 0, 0},
         {resting(a, kMain, "SELL", 0.7, 10)}, Cancel::Vendas, true, 0.5, {a}, {},
         {odd, "naoCancelada / naoCanceladaAjuda", "naoCancelou / naoCancelouAjuda"}, "parada"},
        {"only pairs: matched, nothing sent", {10, 0.4, 10, 0.5}, {}, Cancel::Nada, false, 0.5, {}, {},
         {odd, "posicaoCasada / posicaoCasadaAjuda"}, "parada"},
        {"no position: not loaded, nothing sent", {0.004, 0.4, 0, 0}, {}, Cancel::Todas, false, 0.5, {}, {},
         {"posicaoNaoPronta / posicaoNaoProntaAjuda"}, "parada"},
        {"held with no opposite token known: already locked", {10, 0.4, 0, 0}, {resting(a, kMain, "SELL", 0.7, 10)},
         Cancel::Nada, false, 0.5, {}, {}, {odd, "jaTravado / jaTravadoAjuda"}, "parada", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exits x(c.opp);
        x.pos = c.pos;
        x.mode = c.mode;
        // Comes before the click, because the exit takes from this list which shares are held and
        // which orders to cancel.
        x.rests(c.resting);
        if (c.refuseCancel) {
            x.cancelAnswers[a] = kRefused;
            x.probes[a] = kStillLive;
        }
        // Three answers are more than a case here uses, so no order hangs and atPrice returns the
        // final word.
        for (int i = 0; i < 3; ++i)
            x.answers.push_back(accepted(static_cast<char>('c' + i)));
        EXPECT_EQ(x.atPrice(c.price), c.resultado);
        EXPECT_EQ(x.cancels, c.cancels);
        EXPECT_EQ(x.sent, c.sent);
        EXPECT_EQ(x.notices, c.notices);
        // The click is logged in each case, those where nothing is sent included.
        EXPECT_TRUE(x.logged("clique.saida"));
        // A position too small to count, such as 0.004, is taken as not loaded and asks for a new
        // read. The others ask for none.
        EXPECT_EQ(x.positionReads, hasPosition(c.pos) ? 0 : 1);
        // A refused cancel asks for a fresh list of orders, since the exchange and the list may
        // disagree.
        EXPECT_EQ(x.orderReads, c.refuseCancel ? 1 : 0);
    }
}

TEST(OrderExit, AtAPriceShowsTheResultIfFilledAndSendsOneOrderAfterTheOther)
{
    Exits x;
    x.pos = {20, 0.4, 0, 0};
    // 8 of the 20 shares rest in a sell, which leaves 12 free. No answer is queued, so the first
    // order hangs and the exit stays in progress.
    x.rests({resting(id('a'), kMain, "SELL", 0.7, 8)});
    EXPECT_EQ(x.atPrice(0.5), "sem resposta");
    // 20 × (0.5 − 0.4) = +2.00 at odds 2.00; the sell's label names the odds.
    EXPECT_EQ(x.notices.front(), "saidaNaOdd / saidaNaOddDetalhe");
    ASSERT_EQ(x.sent, std::vector<std::string>{"SELL 111 @0.5 x12"}) << "the locking buy waits for the sell's answer";

    // Asked again (or at market) while it runs: nothing more is sent.
    EXPECT_EQ(x.atPrice(0.45), "ocupada");
    EXPECT_EQ(x.atMarket(), "ocupada");
    EXPECT_EQ(x.sent.size(), 1u);

    // The sell's answer is what releases the locking buy.
    x.hanging.front()(accepted('c'));
    ASSERT_EQ(x.sent.size(), 2u);
    EXPECT_EQ(x.sent[1], "BUY 222 @0.5 x8");
    // The notice is already up while the buy still hangs. It names the 8 shares and calls them
    // Lay, because buying the opposite token is a lay of the main one.
    EXPECT_EQ(json::write(x.lastDetail), R"(["8","Lay"])");
    std::string out;
    x.hanging.back()(accepted('d'));
    // The exit ends with the last order's answer, and a new click would be accepted from here on.
    EXPECT_FALSE(x.exit->busy());
    EXPECT_TRUE(x.logged("saida.livre"));
    EXPECT_TRUE(x.logged("saida.liquidez"));

    // A balance refusal of the locking buy speaks of the exit and of the sells holding the shares.
    Exits y;
    y.pos = {10, 0.4, 0, 0};
    // The two sells hold 6 + 4 = 10 shares, the whole position, so there is nothing free to sell
    // and the locking buy is the one order sent.
    y.rests({resting(id('a'), kMain, "SELL", 0.7, 6), resting(id('b'), kMain, "SELL", 0.8, 4)});
    Result poor;
    poor.status = 400;
    poor.error = "not enough balance / allowance: balance: 1000000, order amount: 5000000";
    y.answers.push_back(poor);
    EXPECT_EQ(y.atPrice(0.5), "recusada");
    EXPECT_EQ(y.notices.back(), "saldo.tituloSaida / juntar");
    // The second argument is itself a text with its own arguments: 10 shares held in 2 sells.
    EXPECT_EQ(json::write(y.lastDetail[1].at("args")), R"(["10",2])");
}

TEST(OrderExit, AtAPriceRefusesBadInputAndChangesNothing)
{
    // A price must lie strictly between 0 and 1, so both ends are refused. NaN needs its own case
    // because comparisons such as NaN <= 0 or NaN >= 1 are false, and infinity covers the far end.
    for (const double bad : {0.0, 1.0, -0.5, 1.5, std::nan(""), HUGE_VAL}) {
        Exits x;
        x.pos = {10, 0.4, 0, 0};
        EXPECT_EQ(x.atPrice(bad), "recusa: preço inválido") << bad;
        EXPECT_TRUE(x.sent.empty());
        // The refusal goes back through the callback alone: no notice appears and the exit is not
        // left busy.
        EXPECT_TRUE(x.notices.empty());
        EXPECT_FALSE(x.exit->busy());
    }
}

TEST(OrderExit, MarketLegsTakeTheirLimitFallbackAndExpectedFillFromTheBook)
{
    struct Case {
        const char* name;
        Position pos;
        market::PriceMap bids, asks;
        std::optional<double> current;
        // per leg: token, size, limit, fallback, expected (-1: none)
        std::vector<std::tuple<std::string, double, double, double, double>> legs;
    };
    // The fallback is the best price and the limit lies 0.05 below it: a best bid of 0.5 gives
    // 0.45, and a best ask of 0.52 gives 1 − 0.52 = 0.48 and then 0.43. The expected fill is the
    // average over the levels used: 12 shares take 10 at 0.5 and 2 at 0.48, about 0.497. A thin
    // book averages just what it holds. Without a book the current price takes over, 1 − 0.6 =
    // 0.4. Without either, the limit is 0.45 and the fallback 0.
    const Case cases[] = {
        {"back into the bids from the highest", {12, 0.4, 0, 0}, {{0.48, 5}, {0.5, 10}}, {{0.55, 3}}, 0.52,
         {{kMain, 12, 0.45, 0.5, (10 * 0.5 + 2 * 0.48) / 12}}},
        {"lay into the asks from the lowest, as 1 − price", {0, 0, 8, 0.3}, {{0.4, 1}}, {{0.52, 4}, {0.55, 10}}, {},
         {{kOpp, 8, 0.43, 0.48, (4 * 0.48 + 4 * 0.45) / 8}}},
        {"thin book: what it holds", {12, 0.4, 0, 0}, {{0.3, 2}}, {}, {}, {{kMain, 12, 0.25, 0.3, 0.3}}},
        {"no book: from the current price, no expected fill", {10, 0.4, 10 + 6, 0.5}, {}, {}, 0.6,
         {{kOpp, 6, 0.35, 0.4, -1}}},
        {"neither book nor price", {10, 0.4, 0, 0}, {}, {}, {}, {{kMain, 10, 0.45, 0, -1}}},
        {"pairs netted out first", {12, 0.4, 3, 0.5}, {{0.5, 100}}, {{0.6, 100}}, {}, {{kMain, 9, 0.45, 0.5, 0.5}}},
        {"only pairs: no leg", {7, 0.4, 7, 0.5}, {{0.5, 100}}, {{0.6, 100}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        market::BookState book;
        book.bids = c.bids;
        book.asks = c.asks;
        // The two sides were assigned directly, so the best prices have to be worked out again
        // before legsOf uses the book.
        book.recomputeBest(true, true);
        const auto legs = OrderExit::legsOf(c.pos, book, c.current, kMain, kOpp);
        // Stops the case when the number of legs differs, because the loop indexes the expected
        // legs by the same i.
        ASSERT_EQ(legs.size(), c.legs.size());
        for (std::size_t i = 0; i < legs.size(); ++i) {
            const auto& [token, size, limit, fallback, expected] = c.legs[i];
            EXPECT_EQ(legs[i].token, token);
            EXPECT_DOUBLE_EQ(legs[i].size, size);
            EXPECT_NEAR(legs[i].limit, limit, 1e-9);
            EXPECT_NEAR(legs[i].fallback, fallback, 1e-9);
            EXPECT_EQ(legs[i].expected.has_value(), expected >= 0);
            if (legs[i].expected) {
                EXPECT_NEAR(*legs[i].expected, expected, 1e-9);
            }
        }
    }
}

TEST(OrderExit, AtMarketTwoClicksWithinThreeSecondsConfirmAndAThirdLaterArmsAgain)
{
    Exits x;
    x.pos = {12, 0.4, 0, 0};
    x.book.bids = {{0.5, 100}};
    x.book.recomputeBest(true, true);
    // A buy far from the market: it holds no shares of the position, yet the market exit cancels
    // it too.
    x.rests({resting(id('b'), kMain, "BUY", 0.2, 10)});
    x.cancels.clear();
    // Queued before the first click, so an order sent too early would be accepted and show up in
    // sent.
    x.answers.push_back(accepted('c'));

    // The first click just arms: it cancels nothing and sends nothing.
    EXPECT_EQ(x.atMarket(), "armada");
    EXPECT_TRUE(x.sent.empty());
    EXPECT_TRUE(x.cancels.empty());
    EXPECT_EQ(x.notices.back(), "confirmarSaida / confirmarSaidaDetalhe");
    // cancels 1 order, sells 12 in 1 leg, result ~+$1.20, no pairs.
    EXPECT_EQ(json::write(x.lastDetail[0].at("key")), R"("ladder.avisos.cancelaOrdens")");
    // 12 × (0.5 − 0.4) = 1.20. The estimate uses the book's 0.5, not the 0.45 limit the order is
    // sent with.
    EXPECT_EQ(json::write(bj::array(x.lastDetail.begin() + 1, x.lastDetail.end())), R"(["12",1,"","+","1.20",""])");

    // Exactly the whole window later still confirms.
    x.vt.advance(OrderExit::kConfirmWindowMs);
    EXPECT_EQ(x.atMarket(), "enviada");
    EXPECT_EQ(x.cancels, std::vector<std::string>{id('b')}) << "my orders cancelled before the sell";
    // The limit lies 0.05 below the best bid of 0.5, so the sell can still fill if the price slips
    // a little.
    EXPECT_EQ(x.sent, std::vector<std::string>{"SELL 111 @0.45 x12"});
    EXPECT_EQ(x.notices.back(), "saidaEnviada / saidaDetalhe");

    x.vt.advance(5'000);
    // The second click used up the arming, so this one is a first click again. The fixture's
    // position does not shrink after the sale, which is why there are still 12 to close.
    EXPECT_EQ(x.atMarket(), "armada");
    EXPECT_EQ(x.sent.size(), 1u);

    // An arming click older than 3 s arms again instead of confirming.
    x.vt.advance(OrderExit::kConfirmWindowMs + 1);
    // One millisecond past the window the earlier click no longer counts, and this one takes its
    // place as the arming click.
    EXPECT_EQ(x.atMarket(), "armada");
    EXPECT_EQ(x.sent.size(), 1u);
    EXPECT_TRUE(x.logged("fechar.clique"));
}

TEST(OrderExit, AtMarketSaysWhyNothingGoes)
{
    struct Case {
        const char* name;
        Position pos;
        market::PriceMap bids, asks;
        bool refuseCancel = false;
        std::vector<std::string> sent;
        std::vector<std::string> notices; // after both clicks
        // The first click's word is not compared. The armed notice in the list above shows whether
        // it armed.
        std::string second;               // the second click's outcome
    };
    const std::string armed = "confirmarSaida / confirmarSaidaDetalhe";
    // Where there is nothing to close, or no one to sell to, the first click does not arm, so both
    // clicks give the same notice. In the third case the book has asks, but selling the main token
    // needs bids. In the last case the first click arms, and the second stops when the resting
    // sell cannot be cancelled.
    const Case cases[] = {
        {"no position", {0, 0, 0.004, 0.5}, {{0.5, 10}}, {}, false, {}, {"semPosicao / nadaAFechar", "semPosicao / nadaAFechar"},
         "parada"},
        {"only pairs", {10, 0.4, 10, 0.5}, {{0.5, 10}}, {}, false, {},
         {"posicaoCasada / posicaoCasadaAjuda", "posicaoCasada / posicaoCasadaAjuda"}, "parada"},
        {"nobody buys", {10, 0.4, 0, 0}, {}, {{0.6, 10}}, false, {}, {"semContraparte", "semContraparte"}, "parada"},
        {"a resting order the exchange keeps", {10, 0.4, 0, 0}, {{0.5, 10}}, {}, true, {},
         {armed, "naoCancelada / naoCanceladaAjuda", "naoCancelou / naoCancelouAjuda"}, "parada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exits x;
        x.pos = c.pos;
        x.book.bids = c.bids;
        x.book.asks = c.asks;
        x.book.recomputeBest(true, true);
        if (c.refuseCancel) {
            x.rests({resting(id('a'), kMain, "SELL", 0.7, 10)});
            x.cancelAnswers[id('a')] = kRefused;
            x.probes[id('a')] = kStillLive;
        }
        // An accepted answer is ready although no case should send, so an order sent by mistake
        // would change the outcome instead of hanging.
        x.answers.push_back(accepted('c'));
        x.atMarket();
        // One second keeps the second click inside the window, so it confirms where the first one
        // armed.
        x.vt.advance(1'000);
        EXPECT_EQ(x.atMarket(), c.second);
        EXPECT_EQ(x.sent, c.sent);
        EXPECT_EQ(x.notices, c.notices);
    }
    // Nobody buying: the text says what the position is worth at the book.
    Exits x;
    x.pos = {10, 0.4, 0, 0};
    // With an empty book the value comes from the current price: 10 × 0.3 = 3.00.
    x.current = 0.3;
    x.atMarket();
    EXPECT_EQ(x.lastTitle.key, "ladder.avisos.semContraparte");
    EXPECT_EQ(json::write(x.lastTitle.args), R"(["3.00"])");
    EXPECT_NE(x.lastTitle.text.find("Sua posição vale ~$3.00 ao book atual."), std::string::npos);
}

TEST(OrderExit, TheStoredWordPicksWhatIsCancelledFirst)
{
    EXPECT_EQ(OrderExit::cancelFirstOf("vendas"), Cancel::Vendas);
    EXPECT_EQ(OrderExit::cancelFirstOf("todas"), Cancel::Todas);
    // The words are matched exactly, capitals included. Anything else, an empty setting too, means
    // that nothing is cancelled first.
    for (const char* other : {"nada", "", "TODAS", "tudo"})
        EXPECT_EQ(OrderExit::cancelFirstOf(other), Cancel::Nada) << other;
}
