/*
 * Exercises OrderPlacement from a ladder click or a sell through to the exchange's answer, without
 * a network or a real clock. Desk joins an OpenOrdersList and an OrderPlacement to callbacks that
 * record what they are given and take answers from a script. A test sets the position, tick,
 * resting orders and answers first, then acts, then compares the recorded orders and notices.
 * Scripted answers arrive inside the send call, so many flows end before the click returns;
 * retries, timeouts and delayed refreshes need the test to advance the virtual time.
 */
#include "diag/DiagLog.h"
#include "ladder/OpenOrdersList.h"
#include "ladder/OrderPlacement.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <deque>

using namespace velkor;
namespace bj = boost::json;

namespace {

using Mode = OrderPlacement::ValueMode;
using Result = OrderPlacement::SendResult;

// The two tokens of one market. A back at p buys kMain at p; a lay at p buys kOpp at 1 - p, so a
// lay at 0.4 shows up in the tests as "BUY 222 @0.6".
const std::string kMain = "111";
const std::string kOpp = "222";

// One character repeated 64 times after 0x, so ids made from different characters differ and can
// be told apart in a failure message.
std::string id(char c) { return "0x" + std::string(64, c); }

// The default "live" stands for an order that rests and gets a pending row. "matched" stands for
// one filled at once, which Desk's ack callback also records as counted.
Result accepted(const std::string& orderId, std::string status = "live")
{
    OrderAnswer a;
    a.success = true;
    a.status = std::move(status);
    a.orderId = orderId;
    Result r;
    r.answer = a;
    return r;
}

// Placement has to work out the cause from the text alone: the status is 400 for each refusal
// built here, whatever the reason.
Result refused(std::string text)
{
    Result r;
    r.status = 400;
    r.error = std::move(text);
    return r;
}

// Prices and sizes travel as decimal strings, not JSON numbers. With size_matched at "0" the whole
// size is still open, so a SELL row locks all its shares.
bj::value resting(const std::string& orderId, const std::string& token, const std::string& side, double price, double size)
{
    return bj::object{{"id", orderId}, {"asset_id", token}, {"side", side}, {"price", json::formatDecimal(price)},
                      {"original_size", json::formatDecimal(size)}, {"size_matched", "0"}, {"status", "LIVE"}};
}

// One window's placement on virtual time: a scripted exchange (answers in order; none left: the request hangs),
// a position, the orders the list reads, and every notice as "title / detail" without the common prefix.
struct Desk {
    // The callbacks capture this, so a Desk must stay at one address while its placement lives.
    // The list is built first because the placement takes a reference to it. An empty opp makes a
    // window that has no opposite token.
    explicit Desk(std::string opp = kOpp)
    {
        OpenOrdersList::Effects lfx;
        // Answers at once with whatever rest holds at the moment of the read, so changing rest has
        // no effect until the list reads again.
        lfx.read = [this](Millis, OpenOrdersList::ReadDone done) { done(OpenOrdersList::ReadResult{rest, "teste"}, {}); };
        list = std::make_unique<OpenOrdersList>(vt, vt, diag, kMain, opp, std::move(lfx));
        OrderPlacement::Effects fx;
        // Records the order before answering, so refused and unanswered orders are in sent too.
        // The answer is popped before done runs because done may send the next order straight
        // away, as when a reduction is followed by an opening, and that send must find the next
        // answer.
        fx.send = [this](const OrderInput& in, Side side, OrderPlacement::SendDone done) {
            sent.push_back(std::string(sideName(side)) + " " + in.tokenId + " @" + json::formatDecimal(in.price) + " x"
                           + json::formatDecimal(in.size));
            ticks.push_back(in.tick);
            if (answers.empty()) {
                // Keeping the callback lets a test deliver the answer late, after the placement
                // has given up waiting.
                hanging.push_back(std::move(done));
                return;
            }
            Result r = answers.front();
            answers.pop_front();
            done(std::move(r));
        };
        fx.freshTick = [this](const std::string&, std::function<void(std::optional<double>)> done) { done(fresh); };
        fx.bookTick = [this] { return tick; };
        fx.position = [this] { return pos; };
        // Looks with contains first, since operator[] alone would insert a zero entry for every id
        // asked about.
        fx.counted = [this](const std::string& orderId) { return counted.contains(orderId) ? counted[orderId] : 0.0; };
        // Only a matched answer counts the size as filled here; an order that merely rests is
        // acknowledged without changing counted.
        fx.ack = [this](const std::string& orderId, const std::string&, double, double size, const OrderAnswer& a, bool) {
            acks.push_back(orderId);
            if (a.status == "matched")
                counted[orderId] = size;
        };
        fx.correctToBalance = [this](const std::string& token, double balance) {
            corrected = token + "=" + json::formatDecimal(balance);
        };
        fx.unconfirmedTrade = [this] { return unconfirmed; };
        // Reduces a notice to its key without the shared prefix, or to "texto" when it has no key
        // and carries only raw text. A non-empty key must be at least as long as the prefix,
        // because substr throws when its start lies past the end. lastDetail is overwritten on
        // each notice, so it describes the latest one and is empty if that one had no detail.
        fx.notice = [this](Notice title, std::optional<Notice> detail) {
            const auto name = [](const Notice& n) {
                return n.key.empty() ? std::string("texto") : n.key.substr(std::string("ladder.avisos.").size());
            };
            notices.push_back(name(title) + (detail ? " / " + name(*detail) : ""));
            lastDetail = detail ? detail->args : bj::array{};
        };
        fx.refusalSeen = [this](const std::string& text) { seen.push_back(text); };
        fx.conferirBook = [this] { ++conferidos; };
        fx.ressincronizar = [this] { ++ressincs; };
        fx.refreshOrders = [this] { ++orderReads; };
        fx.refreshPosition = [this] { ++positionReads; };
        // Records which side and price were asked for, which lets a test prove that the right
        // order was looked up and not just that some check ran.
        fx.bookShows = [this](bool bids, double price) {
            bookAsked.push_back(std::string(bids ? "bids" : "asks") + "@" + json::formatDecimal(price));
            return shows;
        };
        placement = std::make_unique<OrderPlacement>(vt, vt, diag, *list, kMain, opp, std::move(fx));
    }
    // The orders resting at the exchange, as the list reads them.
    void rests(std::vector<bj::value> orders)
    {
        // Sets the rows before the refresh, then runs what is already due without moving the
        // clock, so the list is up to date when the test clicks.
        rest = std::move(orders);
        list->refresh(true);
        vt.runDue();
    }
    // Returns the outcome, or nothing if the input was refused, in which case the text is in
    // refusal. The callback writes to a local variable, so the flow must end before click returns:
    // script enough answers. Tests that leave a request hanging call handleTrade with a variable
    // of their own.
    std::optional<OrderPlacement::Outcome> click(bool lay, double price, double stake, Mode mode = Mode::Cotas)
    {
        std::optional<OrderPlacement::Outcome> out;
        placement->handleTrade({lay, price, stake, mode}, [&out, this](std::optional<std::string> refused, OrderPlacement::Outcome o) {
            if (refused)
                refusal = *refused;
            else
                out = std::move(o);
        });
        return out;
    }
    // Sells kMain directly, without the split a click goes through. As with click, the callback
    // fills a local variable, so use it only where the sell ends at once; sells that wait for a
    // retry call sellShares themselves.
    std::optional<std::pair<bool, std::string>> sell(double price, double size, double tickOverride = 0)
    {
        std::optional<std::pair<bool, std::string>> out;
        OrderPlacement::Sell s;
        s.token = kMain;
        s.price = price;
        s.size = size;
        s.label = Notice{"ladder.avisos.rotulo.layAbatendoBack", {}, "Lay abatendo o Back"};
        s.tick = tickOverride;
        placement->sellShares(s, [&out](bool ok, std::string error) { out = std::make_pair(ok, std::move(error)); });
        return out;
    }
    bool logged(std::string_view tag) const
    {
        return std::any_of(diag.events().begin(), diag.events().end(), [&](const auto& e) { return e.tag == tag; });
    }

    // The clock and the log are handed to the list and the placement, so they are declared before
    // them: members are destroyed in reverse order, and both outlive their users.
    VirtualTime vt;
    DiagLog diag{vt};
    std::vector<bj::value> rest;
    std::unique_ptr<OpenOrdersList> list;
    std::unique_ptr<OrderPlacement> placement;
    std::deque<Result> answers;
    std::vector<OrderPlacement::SendDone> hanging;
    // The tick a new snapshot would report; empty means no snapshot could be had. It is separate
    // from tick, the one the book currently shows, so a test can make the two disagree.
    std::optional<double> fresh;
    double tick = 0.01;
    Position pos;
    std::map<std::string, double> counted;
    bool unconfirmed = false;
    // Three states: the book shows the order, the book does not show it, or, when empty, the book
    // is not live and proves nothing either way.
    std::optional<bool> shows;
    std::vector<std::string> bookAsked;
    std::vector<std::string> sent, notices, acks, seen;
    std::vector<double> ticks;
    bj::array lastDetail;
    std::string corrected, refusal;
    int conferidos = 0, ressincs = 0, orderReads = 0, positionReads = 0;
};

} // namespace

// Only held shares not yet covered can be reduced, and only as far as they are free. For 10
// clicked, 10 held, 0 covered and 6 free, abater is 6, the 4 locked ones are jaHedgeado, and those
// 4 are opened anew in abrir. entradaPura is the part of abrir that meets already covered shares:
// with 4 of 10 covered, 6 are reduced and all 4 opened are pure entry.
TEST(OrderPlacement, HedgingSplitReducesBeforeItOpens)
{
    struct Case {
        const char* name;
        // held is the position on the side opposite to the click, covered is how much of it the
        // clicked side already offsets, and free is what no open sell has locked.
        double shares, held, covered, free;
        OrderPlacement::Split want;
    };
    const Case cases[] = {
        {"no opposite position", 10, 0, 0, 0, {0, 0, 10, 0}},
        {"all free: reduced whole", 10, 10, 0, 10, {10, 0, 0, 0}},
        {"all locked in sells: hedged, opened anew", 10, 10, 0, 0, {0, 10, 10, 0}},
        {"bigger click: reduce, then open the rest", 20, 3, 0, 3, {3, 0, 17, 0}},
        {"already covered by the clicked side", 10, 10, 10, 10, {0, 0, 10, 10}},
        {"partly covered", 10, 10, 4, 10, {6, 0, 4, 4}},
        {"partly locked", 10, 10, 0, 6, {6, 4, 4, 0}},
        {"floored to cents", 10.005, 3.339, 0, 3.339, {3.33, 0, 6.66, 0}},
    };
    // In the last case the rest is taken before rounding: 10.005 - 3.339 = 6.666, floored to 6.66.
    // Flooring both inputs first would give 10.00 - 3.33 = 6.67 and fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = OrderPlacement::split(c.shares, c.held, c.covered, c.free);
        EXPECT_DOUBLE_EQ(s.abater, c.want.abater);
        EXPECT_DOUBLE_EQ(s.jaHedgeado, c.want.jaHedgeado);
        EXPECT_DOUBLE_EQ(s.abrir, c.want.abrir);
        EXPECT_DOUBLE_EQ(s.entradaPura, c.want.entradaPura);
    }
}

// Follows a click through sizing, the split against the position, the minimums and the self-cross
// check, down to the exact orders sent. The minimums are 5 shares and 1 dollar, and an order has
// to meet both.
TEST(OrderPlacement, ClicksBecomeTheOrdersTheirPositionAsksFor)
{
    struct Case {
        const char* name;
        double back = 0, lay = 0; // position
        std::vector<bj::value> resting;
        bool layClick;
        // What stake means depends on mode. Cotas is a number of shares. A back Stake is money
        // spent: 10 / 0.5 = 20 shares. A lay Stake is what it wins: 4 / 0.4 = 10 shares. A
        // Liability is what the lay costs: 6 / (1 - 0.4) = 10 shares.
        double price, stake;
        Mode mode;
        std::vector<Result> answers;
        std::vector<std::string> sent;
        std::vector<std::string> notices;
        std::string resultado;
    };
    const std::string a = id('a'), b = id('b'), r = id('9');
    // Dust is a reduction too small to sell. With 3 held and 20 clicked, the 3 are left alone and
    // 17 are opened, not 20. With 6 held, 3 of them locked, and 4 clicked, the reduction is 3 and
    // the opening 1, both under 5 shares, so nothing is sent. Two buys on opposite tokens cross
    // when their prices add up to 1 or more: a lay at 0.35 buys at 0.65, and 0.65 + 0.37 = 1.02; a
    // back at 0.5 against 0.45 gives 0.95 and passes.
    const Case cases[] = {
        {"back in shares", 0, 0, {}, false, 0.5, 10, Mode::Cotas, {accepted(a)}, {"BUY 111 @0.5 x10"}, {}, "enviada"},
        {"back with a stake", 0, 0, {}, false, 0.5, 10, Mode::Stake, {accepted(a)}, {"BUY 111 @0.5 x20"}, {}, "enviada"},
        {"lay with a stake: what it wins", 0, 0, {}, true, 0.4, 4, Mode::Stake, {accepted(a)}, {"BUY 222 @0.6 x10"}, {}, "enviada"},
        {"lay with a liability: what it costs", 0, 0, {}, true, 0.4, 6, Mode::Liability, {accepted(a)}, {"BUY 222 @0.6 x10"}, {}, "enviada"},
        {"lay against 10 free back shares sells them and buys nothing", 10, 0, {}, true, 0.4, 10, Mode::Cotas,
         {accepted(a)}, {"SELL 111 @0.4 x10"}, {"saidaEnviada / saidaDetalhe"}, "abatida"},
        {"lay bigger than the back: reduce, then open", 10, 0, {}, true, 0.4, 20, Mode::Cotas, {accepted(a), accepted(b)},
         {"SELL 111 @0.4 x10", "BUY 222 @0.6 x10"}, {"saidaEnviada / saidaDetalhe"}, "enviada"},
        {"back against a lay position sells the opposite token at 1 - p", 0, 8, {}, false, 0.45, 8, Mode::Cotas,
         {accepted(a)}, {"SELL 222 @0.55 x8"}, {"saidaEnviada / saidaDetalhe"}, "abatida"},
        {"back shares locked in a sell: a new entry", 10, 0, {resting(r, kMain, "SELL", 0.7, 10)}, true, 0.4, 10,
         Mode::Cotas, {accepted(a)}, {"BUY 222 @0.6 x10"}, {"entradaNova / entradaNovaAjuda"}, "enviada"},
        {"dust of 3 is left, 17 opened", 3, 0, {}, true, 0.4, 20, Mode::Cotas, {accepted(a)}, {"BUY 222 @0.6 x17"},
         {"poeiraNaoAbatida / poeiraNaoAbatidaAjuda"}, "enviada"},
        {"dust and an opening under the minimum: nothing", 6, 0, {resting(r, kMain, "SELL", 0.7, 3)}, true, 0.4, 4,
         Mode::Cotas, {}, {}, {"naoDaPraReduzir / naoDaPraReduzirAjuda"}, "parada"},
        {"reduced, the rest under the minimum", 10, 0, {}, true, 0.4, 12, Mode::Cotas, {accepted(a)},
         {"SELL 111 @0.4 x10"}, {"saidaEnviada / saidaDetalhe", "abatido / sobraAbaixoDoMinimo"}, "abatida"},
        {"a refused reduction opens nothing", 10, 0, {}, true, 0.4, 20, Mode::Cotas, {refused("market closed")},
         {"SELL 111 @0.4 x10"}, {"erroAoFechar / texto", "abatimentoRecusado / abatimentoRecusadoAjuda"}, "recusada"},
        {"4 shares: under the share minimum", 0, 0, {}, false, 0.5, 4, Mode::Cotas, {}, {},
         {"abaixoDoMinimo / abaixoDoMinimoAjuda"}, "parada"},
        {"5 shares at 0.10: under the dollar minimum", 0, 0, {}, false, 0.1, 5, Mode::Cotas, {}, {},
         {"abaixoDoMinimo / abaixoDoMinimoAjuda"}, "parada"},
        {"lay at 0.35 over my back at 0.37 would cross it", 0, 0, {resting(r, kMain, "BUY", 0.37, 10)}, true, 0.35, 10,
         Mode::Cotas, {}, {}, {"cruzariaSuaOrdem / cruzariaSuaOrdemAjuda"}, "parada"},
        {"back at 0.60 over my lay (opposite buy at 0.45 = 0.55) would cross it", 0, 0,
         {resting(r, kOpp, "BUY", 0.45, 10)}, false, 0.6, 10, Mode::Cotas, {}, {}, {"cruzariaSuaOrdem / cruzariaSuaOrdemAjuda"}, "parada"},
        {"back below my lay does not cross", 0, 0, {resting(r, kOpp, "BUY", 0.45, 10)}, false, 0.5, 10, Mode::Cotas,
         {accepted(a)}, {"BUY 111 @0.5 x10"}, {}, "enviada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.pos.size = c.back;
        d.pos.oppSize = c.lay;
        // The list must know the resting orders before the click, since both the locked shares and
        // the self-cross check depend on them.
        d.rests(c.resting);
        d.answers.assign(c.answers.begin(), c.answers.end());
        const auto out = d.click(c.layClick, c.price, c.stake, c.mode);
        // An empty outcome means the input was refused or a request is still waiting, for instance
        // because the placement sent more orders than the case has answers.
        ASSERT_TRUE(out.has_value()) << d.refusal;
        EXPECT_EQ(out->resultado, c.resultado);
        EXPECT_EQ(d.sent, c.sent);
        EXPECT_EQ(d.notices, c.notices);
    }
}

// The arguments are the clicked shares, their cost, the two minimums, then the smallest size that
// would pass and its cost. At 0.5 the share minimum decides: 5 shares for 2.50. At 0.10, 5 shares
// cost only 0.50, so the dollar minimum decides: 10 shares for 1.00.
TEST(OrderPlacement, MinimumNoticesNameTheMinimumThatFailed)
{
    Desk d;
    d.click(false, 0.5, 4);
    ASSERT_EQ(d.lastDetail.size(), 6u);
    EXPECT_EQ(json::write(d.lastDetail), R"(["4","2.00",5,"1","5","2.50"])");
    d.click(false, 0.1, 5);
    EXPECT_EQ(json::write(d.lastDetail), R"(["5","0.50",5,"1","10","1.00"])");
}

// All 10 back shares are locked in a sell, so nothing can be reduced and the first lay opens a new
// entry, which is tagged by its order id.
TEST(OrderPlacement, NewEntryNoticeOncePerTokenAndTheOrderTagged)
{
    Desk d;
    d.pos.size = 10;
    d.rests({resting(id('9'), kMain, "SELL", 0.7, 10)});
    d.answers = {accepted(id('a')), accepted(id('b')), accepted(id('c'))};
    d.click(true, 0.4, 10);
    // The first lay, still in flight, now covers the back position: the next one is a plain new entry.
    d.click(true, 0.4, 10);
    d.click(true, 0.4, 10);
    // Three clicks give two notices: the third lay is covered like the second, and its notice has
    // already been shown.
    EXPECT_EQ(d.notices, (std::vector<std::string>{"entradaNova / entradaNovaAjuda", "jaCoberto / jaCobertoAjuda"}));
    EXPECT_EQ(d.sent.size(), 3u);
    EXPECT_TRUE(d.placement->entradaNovaIds().contains(id('a')));
    EXPECT_FALSE(d.placement->entradaNovaIds().contains(id('b')));
}

// Follows accepted orders after the answer: the pending row, the shares counted in flight, and the
// later reads that bring in the exchange's own view.
TEST(OrderPlacement, AnAnswerBecomesAPendingRowAFillAndTheRefreshSchedule)
{
    Desk d;
    d.answers = {accepted(id('a'))};
    d.click(false, 0.5, 10);
    EXPECT_EQ(d.acks, std::vector<std::string>{id('a')});
    EXPECT_EQ(d.conferidos, 1);
    ASSERT_EQ(d.list->shown().size(), 1u);
    EXPECT_EQ(d.list->shown()[0].id, id('a'));
    EXPECT_DOUBLE_EQ(d.placement->inFlightBuys(kMain), 10) << "counts as covered until the list shows it";
    // Each pair is a time and the total reads up to then: one at once, then at 1.5 s, 3.5 s and 6
    // s, and no more by 20 s. The 1'499 entry proves the second read does not come early.
    for (const auto& [at, reads] : std::vector<std::pair<Millis, int>>{{0, 1}, {1'499, 1}, {1'500, 2}, {3'500, 3}, {6'000, 4}, {20'000, 4}}) {
        d.vt.advanceTo(at);
        EXPECT_EQ(d.orderReads, reads) << at;
        EXPECT_EQ(d.positionReads, reads) << at;
    }
    EXPECT_DOUBLE_EQ(d.placement->inFlightBuys(kMain), 0) << "15 s later";

    // Fully matched at once: no pending row.
    Desk m;
    m.answers = {accepted(id('b'), "matched")};
    m.click(false, 0.5, 10);
    EXPECT_TRUE(m.list->shown().empty());

    // A sell: its reservation locks the shares until the list shows the order; refreshed now and 8.5 s later.
    Desk s;
    s.pos.size = 10;
    s.answers = {accepted(id('c'))};
    s.sell(0.5, 6);
    // 10 held minus the 6 just put up for sale leaves 4, although the list has not read the order
    // from the exchange yet.
    EXPECT_DOUBLE_EQ(s.placement->freeShares(kMain, 10), 4);
    EXPECT_EQ(s.orderReads, 1);
    s.vt.advance(OrderPlacement::kAfterSellMs);
    EXPECT_EQ(s.orderReads, 2);
    // Over the same span the orders are read twice but the position only once.
    EXPECT_EQ(s.positionReads, 1);
    // The match and the dropped pending row together release the reservation. freeShares subtracts
    // locks from the amount passed in, so it gives back the full 10 and does not take off the 6
    // sold.
    s.placement->orderMatched(id('c'), 6);
    s.list->dropPending(id('c'));
    EXPECT_DOUBLE_EQ(s.placement->freeShares(kMain, 10), 10);
}

// The notice is chosen from the refusal's wording, and its figures are read out of the same text.
// A text that fits no known cause is shown as it came.
TEST(OrderPlacement, BuyRefusalsAreExplainedByTheirText)
{
    struct Case {
        const char* name;
        std::string text;
        std::string notice;
        std::string detailArgs;
    };
    // Balance figures are in millionths of a dollar. With reserve: 3.00 - 1.00 leaves 2.00 against
    // 5.00 + 0.10 of fee, so 3.10 is missing. When the amount already includes fees the estimate
    // is not added again: 4.000001 - 3.00 = 1.000001, rounded up to 1.01. If the figures show no
    // shortfall, or there are none, no missing amount is named.
    const Case cases[] = {
        {"share minimum", "Size (4.5) lower than the minimum: 5", "abaixoDoMinimoCotas / recusaCompra",
         R"([{"text":"de 4.5 cotas ","key":"ladder.avisos.recusaQuanto","args":["4.5"]},5])"},
        {"dollar minimum", "order amount (500000) lower than the minimum: 1", "abaixoDoMinimoCotas / recusaCompra", R"(["",5])"},
        {"duplicate", "order 0xabc is invalid. Duplicated.", "ordemRepetida / ordemDuplicada", "[]"},
        {"self-cross", "invalid order: it crosses the book at a resting order of the same maker",
         "cruzariaSuaOrdem / recusaCruzamento", "[]"},
        {"balance with reserve",
         "not enough balance / allowance: the balance is not enough -> balance: 3000000, sum of active orders: 1000000, "
         "order amount: 5000000, fee estimate: 100000",
         "saldo.titulo / juntar",
         R"([{"text":"faltam $3.10","key":"ladder.avisos.saldo.faltam","args":["3.10"]},{"text":"$1.00 já reservados em ordens abertas","key":"ladder.avisos.saldo.reservado","args":["1.00"]}])"},
        {"balance, fee inside the amount",
         "not enough balance / allowance: the balance is not enough -> balance: 3000000, order amount (inc. fees): 4000001, fee estimate: 100000",
         "saldo.titulo / saldo.faltam", R"(["1.01"])"},
        {"balance enough on paper", "not enough balance -> balance: 9000000, order amount: 5000000", "saldo.titulo / saldo.insuficiente", "[]"},
        {"balance without a figure", "not enough balance / allowance", "erroNaOrdem / texto", "[]"},
        {"anything else", "market closed", "erroNaOrdem / texto", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        // One answer only, so an unwanted retry would show up as a second entry in sent.
        d.answers = {refused(c.text)};
        const auto out = d.click(false, 0.5, 10);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->resultado, "recusada");
        EXPECT_EQ(d.sent.size(), 1u) << "no retry";
        EXPECT_EQ(d.notices, std::vector<std::string>{c.notice});
        EXPECT_EQ(json::write(d.lastDetail), c.detailArgs);
        EXPECT_EQ(d.seen, std::vector<std::string>{c.text}) << "handed to the status monitor";
        // A refused buy must stop counting as in flight, or the next click on the other side would
        // treat the position as covered.
        EXPECT_DOUBLE_EQ(d.placement->inFlightBuys(kMain), 0);
        EXPECT_TRUE(d.list->shown().empty());
    }
}

// The order is resent only if a fresh snapshot gives a tick different from the one used. The price
// moves in the user's favour: on a 0.01 tick a buy at 0.555 drops to 0.55 and a sell rises to
// 0.56. A second refusal ends it, so a wrong tick cannot cause a loop.
TEST(OrderPlacement, ATickRefusalIsResentOnceOnTheNewTick)
{
    struct Case {
        const char* name;
        bool sell;
        double price, tick;
        std::optional<double> fresh;
        std::vector<Result> answers;
        std::vector<std::string> sent;
        std::vector<std::string> notices;
    };
    const std::string rule = "order is invalid. Price (0.555) breaks minimum tick size rule: 0.01";
    const Case cases[] = {
        {"buy rounded down", false, 0.555, 0.001, 0.01, {refused(rule), accepted(id('a'))},
         {"BUY 111 @0.555 x10", "BUY 111 @0.55 x10"}, {"tickTrocou"}},
        {"sell rounded up", true, 0.555, 0.001, 0.01, {refused(rule), accepted(id('a'))},
         {"SELL 111 @0.555 x10", "SELL 111 @0.56 x10"}, {"tickTrocou", "saidaEnviada / saidaDetalhe"}},
        {"finer tick keeps the price", false, 0.57, 0.01, 0.001, {refused("invalid_tick: price not on tick"), accepted(id('a'))},
         {"BUY 111 @0.57 x10", "BUY 111 @0.57 x10"}, {"tickTrocou"}},
        {"a second refusal is shown", false, 0.555, 0.001, 0.01, {refused(rule), refused(rule)},
         {"BUY 111 @0.555 x10", "BUY 111 @0.55 x10"}, {"tickTrocou", "erroNaOrdem / texto"}},
        {"same tick: no retry", false, 0.55, 0.01, 0.01, {refused(rule)}, {"BUY 111 @0.55 x10"}, {"erroNaOrdem / texto"}},
        {"no snapshot: no retry", false, 0.55, 0.01, std::nullopt, {refused(rule)}, {"BUY 111 @0.55 x10"}, {"erroNaOrdem / texto"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        // These are the shares the sell cases sell. The buy cases are unaffected, because a back
        // buys the same token and so has nothing to reduce.
        d.pos.size = 10;
        d.tick = c.tick;
        d.fresh = c.fresh;
        d.answers.assign(c.answers.begin(), c.answers.end());
        if (c.sell)
            d.sell(c.price, 10);
        else
            d.click(false, c.price, 10);
        EXPECT_EQ(d.sent, c.sent);
        EXPECT_EQ(d.notices, c.notices);
        // The resent order must carry the new tick as well as the new price.
        if (d.sent.size() == 2) {
            EXPECT_DOUBLE_EQ(d.ticks[1], *c.fresh);
        }
        EXPECT_EQ(d.ressincs, d.sent.size() == 2 ? 1 : 0);
    }
    // Wording and letter case vary, so several forms must be recognised. A balance text must not
    // match, since it needs a different treatment from a new tick.
    EXPECT_TRUE(OrderPlacement::tickRefusal("INVALID PRICE (0.5)"));
    EXPECT_TRUE(OrderPlacement::tickRefusal("the price is not valid"));
    EXPECT_FALSE(OrderPlacement::tickRefusal("not enough balance"));
}

// A balance refusal on a sell can mean that other orders hold the shares, that a fill is still
// settling, or that the shares are not there. The figures in the text, the open orders and
// unconfirmedTrade together decide which, and whether trying again makes sense.
TEST(OrderPlacement, SellBalanceRefusalsAreRetriedOrExplained)
{
    // Here 4 of 10 shares are in other orders, so a retry can sell the remaining 6. The next text
    // has no figures and leaves the cause open. The last has a balance of 7 and no active orders,
    // so 3 shares are really missing.
    const std::string reserved = "not enough balance / allowance: the balance is not enough -> balance: 10000000, "
                                 "sum of active orders: 4000000, order amount: 10000000";
    const std::string uncertain = "not enough balance / allowance";
    const std::string plain = "not enough balance / allowance: the balance is not enough -> balance: 7000000, "
                              "sum of active orders: 0, order amount: 10000000";
    struct Case {
        const char* name;
        std::vector<Result> answers;
        std::vector<bj::value> resting;
        bool unconfirmed;
        double heldLater; // the position when the retry looks again
        std::vector<std::string> sent;
        std::vector<std::string> notices;
        bool ok;
        std::string corrected;
    };
    // If the position is 0 at the retry, the sell ends as a success with no further order, because
    // nothing is left to close. Missing shares correct the position to the reported 7 only when no
    // recent trade is unconfirmed; otherwise the balance may just be behind, and the position is
    // left alone.
    const Case cases[] = {
        {"reserved: retried with the free shares", {refused(reserved), accepted(id('a'))},
         {resting(id('9'), kMain, "SELL", 0.8, 4)}, false, 10, {"SELL 111 @0.5 x10", "SELL 111 @0.5 x6"},
         {"saidaEnviada / saidaDetalhe"}, true, ""},
        {"uncertain: a pending fill closed it meanwhile", {refused(uncertain)}, {}, false, 0, {"SELL 111 @0.5 x10"}, {}, true, ""},
        {"uncertain three times: locked", {refused(uncertain), refused(uncertain), refused(uncertain)}, {}, false, 10,
         {"SELL 111 @0.5 x10", "SELL 111 @0.5 x10", "SELL 111 @0.5 x10"},
         {"vendaRecusada.presas / vendaRecusada.presasAjuda"}, false, ""},
        {"reserved and nothing free: locked", {refused(reserved)}, {resting(id('9'), kMain, "SELL", 0.8, 10)}, false, 10,
         {"SELL 111 @0.5 x10"}, {"vendaRecusada.presas / vendaRecusada.presasAjuda"}, false, ""},
        {"a recent trade unconfirmed: still settling", {refused(plain)}, {}, true, 10, {"SELL 111 @0.5 x10"},
         {"vendaRecusada.liquidando / vendaRecusada.liquidandoAjuda"}, false, ""},
        {"shares missing: the position follows the balance", {refused(plain)}, {}, false, 10, {"SELL 111 @0.5 x10"},
         {"erroAoFechar / texto"}, false, "111=7"},
        {"under the minimum", {refused("Size (3) lower than the minimum: 5")}, {}, false, 10, {"SELL 111 @0.5 x10"},
         {"vendaAbaixoDoMinimo / recusaVenda"}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.pos.size = 10;
        d.unconfirmed = c.unconfirmed;
        d.rests(c.resting);
        d.answers.assign(c.answers.begin(), c.answers.end());
        std::optional<std::pair<bool, std::string>> end;
        OrderPlacement::Sell s{kMain, 0.5, 10, Notice{"x", {}, "x"}, std::nullopt, 0};
        d.placement->sellShares(s, [&end](bool ok, std::string e) { end = std::make_pair(ok, std::move(e)); });
        // Set after the first answer but before the clock moves, so the first order sees 10 shares
        // and the retry sees the new position.
        d.pos.size = c.heldLater;
        // Two delays allow two retries, which is why the case that stays uncertain sends three
        // orders before it reports the shares as locked.
        d.vt.advance(OrderPlacement::kSellRetryMs[0]);
        d.vt.advance(OrderPlacement::kSellRetryMs[1]);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->first, c.ok);
        EXPECT_EQ(d.sent, c.sent);
        EXPECT_EQ(d.notices, c.notices);
        EXPECT_EQ(d.corrected, c.corrected);
    }
}

// Silence does not prove that the order failed: it may be resting at the exchange. The click
// therefore ends with a result of its own, the orders and position are read again, and the shares
// stay covered.
TEST(OrderPlacement, AnOrderWithoutAnswerIn15sIsUnansweredNotRefused)
{
    Desk d;
    std::optional<OrderPlacement::Outcome> out;
    d.placement->handleTrade({false, 0.5, 10, Mode::Cotas}, [&out](std::optional<std::string>, OrderPlacement::Outcome o) { out = o; });
    ASSERT_EQ(d.hanging.size(), 1u);
    // One millisecond short of the limit the click must still be open; the next one ends it.
    d.vt.advance(OrderPlacement::kRequestLimitMs - 1);
    EXPECT_FALSE(out);
    d.vt.advance(1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->resultado, "sem-resposta");
    EXPECT_EQ(d.notices, std::vector<std::string>{"ordemSemResposta / ordemSemRespostaAjuda"});
    EXPECT_TRUE(d.seen.empty()) << "not a refusal";
    EXPECT_EQ(d.orderReads, 1);
    EXPECT_EQ(d.positionReads, 1);
    EXPECT_DOUBLE_EQ(d.placement->inFlightBuys(kMain), 10) << "it may rest: still covered";
    // The late answer changes nothing.
    d.hanging[0](accepted(id('a')));
    EXPECT_TRUE(d.acks.empty());
    EXPECT_TRUE(d.list->shown().empty());
}

// Bad input comes back as a refusal text with no outcome and no notice. A valid click that cannot
// be carried out is different: it ends with the outcome "parada" and a notice.
TEST(OrderPlacement, BadInputIsRefusedAndSendsNothing)
{
    struct Case {
        const char* name;
        double price, stake;
        Mode mode;
        std::string refusal;
    };
    // NaN needs a case of its own because it fails every ordered comparison, so a test for p <= 0
    // or p >= 1 alone would let it pass. The absurd stake is finite, but 1e7 / 0.001 asks for 1e10
    // shares.
    const Case cases[] = {
        {"price 0", 0, 10, Mode::Cotas, "preço inválido"},
        {"price 1", 1, 10, Mode::Cotas, "preço inválido"},
        {"price NaN", std::nan(""), 10, Mode::Cotas, "preço inválido"},
        {"stake 0", 0.5, 0, Mode::Cotas, "valor inválido"},
        {"stake negative", 0.5, -5, Mode::Cotas, "valor inválido"},
        {"stake infinite", 0.5, INFINITY, Mode::Cotas, "valor inválido"},
        {"absurd shares", 0.001, 1e7, Mode::Stake, "valor inválido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        EXPECT_FALSE(d.click(false, c.price, c.stake, c.mode));
        EXPECT_EQ(d.refusal, c.refusal);
        EXPECT_TRUE(d.sent.empty());
        EXPECT_TRUE(d.notices.empty());
    }
    Desk single(""); // a window without the opposite token cannot lay
    const auto out = single.click(true, 0.4, 10);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->resultado, "parada");
    EXPECT_EQ(single.notices, std::vector<std::string>{"layIndisponivel / layIndisponivelAjuda"});
    EXPECT_TRUE(single.sent.empty());
}

// Destroying the placement must still call the callback of a click that waits for an answer, or
// its caller would wait forever.
TEST(OrderPlacement, AClickCutShortByAMarketSwitchStillEnds)
{
    auto d = std::make_unique<Desk>();
    std::optional<OrderPlacement::Outcome> out;
    d->placement->handleTrade({false, 0.5, 10, Mode::Cotas}, [&out](std::optional<std::string>, OrderPlacement::Outcome o) { out = o; });
    ASSERT_FALSE(out);
    // Drops only the placement; the rest of the Desk, which its callbacks point into, stays alive
    // meanwhile.
    d->placement.reset();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->resultado, "interrompida");
}

// A resync needs three things once the waiting time is over: the order still rests, the book is
// live, and the book does not show it. If the order is gone or the book is not live, its absence
// proves nothing.
TEST(OrderPlacement, AMainTokenOrderTheLiveBookDoesNotShowResyncsItOncePer30s)
{
    struct Case {
        const char* name;
        bool resting;
        std::optional<bool> bookShows;
        int resyncs;
    };
    const Case cases[] = {
        {"the book shows it", true, true, 0},
        {"the book is silent about it", true, false, 1},
        {"the book is not live", true, std::nullopt, 0},
        {"the order is gone", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.shows = c.bookShows;
        d.rests(c.resting ? std::vector<bj::value>{resting(id('a'), kMain, "BUY", 0.4, 10)} : std::vector<bj::value>{});
        d.placement->checkBookAfterPlacement(id('a'), true, 0.4);
        d.placement->checkBookAfterPlacement(id('b'), false, 0.6); // one check at a time
        d.vt.advance(OrderPlacement::kSilentBookMs - 1);
        EXPECT_EQ(d.ressincs, 0);
        d.vt.advance(1);
        EXPECT_EQ(d.ressincs, c.resyncs);
        d.placement->checkBookAfterPlacement(id('a'), true, 0.4);
        d.vt.advance(OrderPlacement::kSilentBookMs);
        EXPECT_EQ(d.ressincs, c.resyncs) << "at most once per 30 s";
        // Moves past the spacing since the last resync, so the check that follows may ask again
        // and the total doubles; cases that expect none stay at 0.
        d.vt.advance(OrderPlacement::kResyncSpacingMs);
        d.placement->checkBookAfterPlacement(id('a'), true, 0.4);
        d.vt.advance(OrderPlacement::kSilentBookMs);
        EXPECT_EQ(d.ressincs, 2 * c.resyncs);
        // The first lookup must be for the bid at 0.4, which also shows that the second request,
        // made while a check was pending, did not replace it.
        if (c.resting) {
            ASSERT_FALSE(d.bookAsked.empty());
            EXPECT_EQ(d.bookAsked.front(), "bids@0.4");
        }
    }
}
