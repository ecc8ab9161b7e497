/*
 * Turns ladder clicks and exit requests into buy and sell orders and follows each one to its
 * outcome. A click becomes a share count, is split between reducing the opposite holding and
 * opening a new one, and sells the first part before buying the second. Unsettled orders are
 * tracked in m_inFlight for buys and m_reservations for sells, first under a local key and then
 * under the order id, so later clicks count shares not yet visible in the position or the list.
 * Records expire by age or are removed by the order events at the end. A refusal over the price
 * step leads to one resend on the new tick.
 */
#include "ladder/OrderPlacement.h"

#include "diag/DiagLog.h"
#include "exchange/OrderAmounts.h"
#include "exchange/OrderBuilder.h"
#include "ladder/Avisos.h"
#include "ladder/OpenOrdersList.h"
#include "market/BookState.h"
#include "runtime/Ascii.h"
#include "runtime/Json.h"
#include "runtime/Limit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velkor {

namespace bj = boost::json;

namespace {

constexpr double kDust = kDustShares;
// Absorbs floating-point noise in the minimum checks, so 4.9999999999 shares pass as 5.
constexpr double kEps = 1e-9;

double cents(double x) { return floorCents(x); }

bool has(const std::string& lowered, std::string_view needle) { return lowered.find(needle) != std::string::npos; }

// The first number (digits and a point) after `needle`, allowing a ':' and blanks between.
std::optional<double> figureAfter(const std::string& lowered, std::string_view needle)
{
    // Tries each occurrence of the needle in turn, so one that is followed by words instead of a
    // figure does not end the search.
    for (std::size_t at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + 1)) {
        std::size_t i = at + needle.size();
        while (i < lowered.size() && (lowered[i] == ' ' || lowered[i] == ':'))
            ++i;
        std::size_t j = i;
        while (j < lowered.size() && ((lowered[j] >= '0' && lowered[j] <= '9') || lowered[j] == '.'))
            ++j;
        if (j > i) {
            // The run may hold several points; strtod stops at the second one, so a full stop
            // right after a number does no harm.
            const double v = std::strtod(lowered.substr(i, j - i).c_str(), nullptr);
            if (std::isfinite(v))
                return v;
        }
    }
    return std::nullopt;
}

// "order amount…: <n>": the first figure after the words and their colon.
std::optional<double> orderAmount(const std::string& lowered)
{
    const auto at = lowered.find("order amount");
    if (at == std::string::npos)
        return std::nullopt;
    // The words between the phrase and its colon are skipped, so both "order amount: 4000000" and
    // "order amount (inc. fees): 4000000" give 4000000.
    const auto colon = lowered.find(':', at);
    return colon == std::string::npos ? std::nullopt : figureAfter(lowered.substr(colon), ":");
}

// Meant for an order already known to miss a minimum. The share count is tested first, so an order
// that misses both is told about the shares.
Notice minimo(double shares)
{
    return shares < OrderPlacement::kMinShares - kEps ? avisos("minimoCotas", {5}, "mínimo de 5 cotas")
                                                      : avisos("minimoUsd", {1}, "mínimo de $1");
}

// Nests both notices as arguments, so each part keeps its own key, and joins their texts for plain
// display.
Notice joined(const Notice& a, const Notice& b)
{
    return avisos("juntar", {a.toJson(), b.toJson()}, a.text + " · " + b.text);
}

Notice literal(std::string text) { return Notice{{}, {}, std::move(text)}; }

const Notice kNoAnswerTitle{"ladder.avisos.ordemSemResposta", {}, "A Polymarket não respondeu"};

} // namespace

// Everything one order click needs until its last answer. The pending callbacks own it and
// m_clicks refers to it weakly, so it disappears with the last callback.
struct OrderPlacement::Click {
    Trade trade;
    std::string token;
    // The price of the token actually bought, which for a lay is the complement of the ladder
    // price kept in trade.
    double orderPrice = 0; // u
    double tick = 0.01;
    double shares = 0;
    Split sp;
    Millis at = 0;
    // Set once the opposite holding was sold down. From then on, a failed minimum or a self-cross
    // ends the click as abatida, since something did happen.
    bool reduced = false;
    int exitSells = -1; // a buy of an exit: my sell orders holding the shares it locks
    std::vector<std::string> ordens;
    std::function<void(std::optional<std::string>, Outcome)> done;

    // The callback is moved out and cleared before it is called, so a second end on the same click
    // does nothing, even when it comes from inside the callback.
    void end(std::string resultado)
    {
        if (auto d = std::move(done)) {
            done = nullptr;
            d(std::nullopt, Outcome{std::move(resultado), ordens});
        }
    }
};

bj::object OrderPlacement::Outcome::toJson() const
{
    bj::array ids;
    for (const auto& id : ordens)
        ids.emplace_back(id);
    return bj::object{{"resultado", resultado}, {"ordens", std::move(ids)}};
}

OrderPlacement::OrderPlacement(const Clock& clock, Timers& timers, DiagLog& diag, OpenOrdersList& orders,
                               std::string token, std::string oppToken, Effects effects)
    : m_clock(clock), m_timers(timers), m_diag(diag), m_orders(orders), m_token(std::move(token)),
      m_opp(std::move(oppToken)), m_fx(std::move(effects)), m_silentBook(timers)
{
}

// Timers are cancelled before the clicks are ended. Answers and ticks still pending hold m_alive
// weakly and do nothing once it is gone.
OrderPlacement::~OrderPlacement()
{
    *m_alive = false;
    for (const auto h : m_timersStarted)
        m_timers.cancel(h);
    // The window switched market or account mid-click: the page still hears that the click ended.
    for (const auto& weak : m_clicks)
        if (const auto click = weak.lock())
            click->end("interrompida");
}

void OrderPlacement::log(std::string_view tag, bj::object data) { m_diag.record(tag, std::move(data)); }

// Decides from the refusal text whether the price step changed, which is what allows a resend.
// Matching ignores case and accepts a space or an underscore between the words.
bool OrderPlacement::tickRefusal(std::string_view text)
{
    const std::string t = asciiLower(text);
    for (std::string_view a : {"invalid", "tick", "minimum"})
        for (std::string_view b : {"price", "tick", "size"})
            for (const char sep : {' ', '_'}) {
                // Only four pairs count: invalid price, invalid tick, tick size and minimum tick.
                // A refusal about a minimum size has to stay out, because a new tick would not
                // cure it.
                const bool pair = (a == "invalid" && (b == "price" || b == "tick")) || (a == "tick" && b == "size")
                    || (a == "minimum" && b == "tick");
                if (pair && has(t, std::string(a) + sep + std::string(b)))
                    return true;
            }
    return has(t, "price") && has(t, "not valid");
}

// Divides an order against the opposite holding. For 100 shares with 60 held, 20 covered and 30
// free: 40 are uncovered, 30 of them can be sold now, 10 are uncovered but locked, 70 have to be
// bought, and 20 of the order fall on the covered part. The result is {30, 10, 70, 20}, in field
// order.
OrderPlacement::Split OrderPlacement::split(double shares, double held, double covered, double free)
{
    const double o = std::min(free, held);
    // Shares already matched by the clicked side are not available for reduction; selling them
    // would break a pair.
    const double s = std::max(0.0, held - covered);
    const double c = std::min(shares, s);
    const double l = std::min(c, o);
    // Each part is cut to hundredths of a share on its own, so the parts can add up to slightly
    // less than the order.
    return Split{cents(l), cents(c - l), cents(shares - l), cents(std::min(shares, held) - c)};
}

// Both floors must hold. With the 5 shares and $1 quoted in the messages, 5 shares at 0.10 fail on
// value and 4 shares at 0.90 fail on size.
bool OrderPlacement::meetsMinimums(double shares, double price) const
{
    return shares >= kMinShares - kEps && shares * price >= kMinValue - kEps;
}

// Drops records whose order event did not arrive in time, so a lost event cannot hold shares back
// for good.
void OrderPlacement::cleanRecords()
{
    const Millis now = m_clock.monotonicMs();
    std::erase_if(m_inFlight, [now](const auto& r) { return now - r.second.at >= kInFlightBuyMs; });
    std::erase_if(m_reservations, [now](const auto& r) { return now - r.second.at >= kReservationMs; });
}

// Buys sent but not yet settled, so that a quick second click treats them as already covering the
// opposite side. The age is checked here too, because this can run when cleanRecords has not.
double OrderPlacement::inFlightBuys(const std::string& token) const
{
    const Millis now = m_clock.monotonicMs();
    double sum = 0;
    for (const auto& [key, r] : m_inFlight)
        if (r.token == token && now - r.at < kInFlightBuyMs)
            sum += r.size;
    return sum;
}

// Shares of a token that a new sell may use. With 100 held, a listed sell with 30 remaining and an
// unlisted reservation of 20, the answer is 50.
double OrderPlacement::freeShares(const std::string& token, double held, bool ignoreOpenOrders) const
{
    const Millis now = m_clock.monotonicMs();
    double locked = 0;
    std::set<std::string, std::less<>> shownIds;
    for (const auto& o : m_orders.shown()) {
        // The list is skipped as a whole, so no id is collected and every unexpired reservation of
        // the token counts below, whether or not its order is listed.
        if (ignoreOpenOrders)
            break;
        shownIds.insert(o.id);
        if (o.token == token && o.side == "SELL" && o.remaining() > 0)
            locked += o.remaining();
    }
    for (const auto& [key, r] : m_reservations)
        if (r.token == token && now - r.at < kReservationMs && !shownIds.contains(key))
            locked += r.size;
    // Locks can briefly exceed the holding, for example after a fill that one source has seen and
    // the other has not, so the result stops at zero.
    return std::max(0.0, held - locked);
}

void OrderPlacement::noticeOnce(const std::string& token, const Notice& title, const Notice& detail)
{
    // The title's key and the token identify the notice, so a different detail under the same
    // title does not show it again.
    if (m_shownOnce.insert(title.key + "|" + token).second && m_fx.notice)
        m_fx.notice(title, detail);
}

void OrderPlacement::afterOrder(const std::vector<Millis>& ordersAt, const std::vector<Millis>& positionAt)
{
    const auto at = [this](Millis delay, const std::function<void()>& fn) {
        if (!fn)
            return;
        // A zero delay runs the read inside this call, before afterOrder returns; the others wait
        // on a timer.
        if (delay == 0) {
            fn();
            return;
        }
        // The effect is copied into the callback, and the weak pointer stops a timer that outlives
        // this object, including one whose handle was trimmed below.
        m_timersStarted.push_back(m_timers.start(delay, [alive = std::weak_ptr<bool>(m_alive), fn] {
            if (alive.lock())
                fn();
        }));
    };
    for (const Millis d : ordersAt)
        at(d, m_fx.refreshOrders);
    for (const Millis d : positionAt)
        at(d, m_fx.refreshPosition);
    if (m_timersStarted.size() > 64) // fired handles are harmless to cancel; keep the list short
        m_timersStarted.erase(m_timersStarted.begin(), m_timersStarted.end() - 32);
}

void OrderPlacement::sendBounded(const OrderInput& input, Side side, SendDone done)
{
    if (!m_fx.send) {
        done(SendResult{std::nullopt, 0, "sem envio", std::nullopt, 0, 0});
        return;
    }
    // An answer after the limit is dropped: the reads that followed the silence tell the truth.
    m_fx.send(input, side,
              withLimit<SendResult>(
                  m_timers, kRequestLimitMs,
                  [alive = std::weak_ptr<bool>(m_alive), done = std::move(done)](SendResult r) {
                      if (alive.lock())
                          done(std::move(r));
                  },
                  [] {
                      SendResult r;
                      r.error = "sem resposta em 15 s";
                      return r;
                  }));
}

void OrderPlacement::handleTrade(const Trade& t, std::function<void(std::optional<std::string>, Outcome)> done)
{
    // The two refusals at the top return a text and touch no state; from the Click onwards,
    // problems are mostly told through a notice and an outcome.
    if (!std::isfinite(t.price) || !(t.price > 0 && t.price < 1)) {
        done(std::string("preço inválido"), {});
        return;
    }
    if (!std::isfinite(t.stake) || !(t.stake > 0)) {
        done(std::string("valor inválido"), {});
        return;
    }
    cleanRecords();
    const double p = t.price;
    log("clique.ordem", bj::object{{"lado", t.lay ? "lay" : "back"}, {"preco", p}});
    double tick = m_fx.bookTick ? m_fx.bookTick() : 0.01;
    // An unusable tick falls back to one cent, since the rounding below needs a step inside (0,
    // 1).
    if (!(tick > 0 && tick < 1))
        tick = 0.01;
    auto click = std::make_shared<Click>();
    click->trade = t;
    click->tick = tick;
    click->at = m_clock.monotonicMs();
    click->done = std::move(done);
    // Expired and finished clicks are swept whenever a new one starts, which keeps the list short
    // without a timer.
    std::erase_if(m_clicks, [](const std::weak_ptr<Click>& c) { return c.expired() || !c.lock()->done; });
    m_clicks.push_back(click);
    if (t.lay && m_opp.empty()) {
        if (m_fx.notice)
            m_fx.notice(avisos("layIndisponivel", {}, "Lay indisponível"),
                        avisos("layIndisponivelAjuda", {}, "Esta janela não conhece o resultado oposto."));
        click->end("parada");
        return;
    }
    // A lay on this token is carried out as a buy of the opposite one, so a lay at 0.60 becomes a
    // buy at 0.40.
    click->token = t.lay ? m_opp : m_token;
    click->orderPrice = t.lay ? market::roundToTick(1 - p, tick) : p;
    double h = t.stake;
    // Shares follow from what the stake means. A back of $20 at 0.40 is 50 shares; a lay with a
    // liability of $20 at 0.60 is 20 / 0.40 = 50, because each opposite share costs 0.40. Other
    // lay stakes are divided by the ladder price, and Cotas is already a share count.
    if (t.mode != ValueMode::Cotas)
        h = t.lay && t.mode == ValueMode::Liability ? t.stake / (1 - p) : t.stake / p;
    h = market::roundTo(h, 2);
    if (!std::isfinite(h) || !(h > 0)) {
        if (m_fx.notice)
            m_fx.notice(avisos("valorInvalido", {}, "Valor inválido"),
                        avisos("valorInvalidoAjuda", {}, "Escolha um valor maior que zero antes de clicar na ladder."));
        click->end("parada");
        return;
    }
    if (h > kMaxShares) {
        // The callback is taken out of the click by hand because this refusal carries a text,
        // which end does not pass on.
        auto d = std::move(click->done);
        click->done = nullptr;
        d(std::string("valor inválido"), {});
        return;
    }
    click->shares = h;
    bj::object depth = m_fx.liquidity ? m_fx.liquidity(t.lay, p) : bj::object{};
    depth["cotas"] = h;
    log("clique.liquidez", std::move(depth));

    // The hedging split: an opposite position is reduced before a new one is opened.
    const Position pos = m_fx.position ? m_fx.position() : Position{};
    // v is the token whose holding this click could reduce: the main token for a lay, the opposite
    // one for a back. b is how much of it is held and y the price at which it would be sold.
    const std::string v = t.lay ? m_token : m_opp;
    const double b = v.empty() ? 0 : (t.lay ? pos.size : pos.oppSize);
    const double y = t.lay ? p : market::roundToTick(1 - p, tick);
    // Shares of the clicked side, held or in flight. They already cover part of b, and that part
    // is not reduced again.
    const double x = (t.lay ? pos.oppSize : pos.size) + inFlightBuys(click->token);
    const double free = v.empty() ? 0 : freeShares(v, b);
    const Split sp = split(h, b, x, free);
    click->sp = sp;
    if (sp.jaHedgeado >= kDust || sp.entradaPura >= kDust)
        log("clique.entrada.nova", bj::object{{"jaHedgeado", sp.jaHedgeado}, {"entradaPura", sp.entradaPura}});
    const double u = click->orderPrice;
    const bool dust = sp.abater >= kDust && sp.abater < kMinShares;
    // The reduction is too small to be sent alone, but the part to be opened stands by itself, so
    // only that part is bought and the small holding remains.
    if (dust && meetsMinimums(sp.abrir, u)) {
        log("abate.poeira", bj::object{{"cotas", sp.abater}, {"abrir", sp.abrir}});
        const Notice m = minimo(sp.abater);
        noticeOnce(v, avisos("poeiraNaoAbatida", {}, "Sobra pequena demais pra abater"),
                   avisos("poeiraNaoAbatidaAjuda", {sharesText(sp.abater), m.toJson()},
                          "As " + sharesText(sp.abater) + " cotas contrárias ficam abaixo do " + m.text
                              + " da Polymarket; só a parte nova foi enviada."));
        buy(click, sp.abrir, u, tick, false);
        return;
    }
    // Reached when the part to be opened misses a minimum. With part of the holding also locked,
    // nothing useful could be sent, so the click stops before any order.
    if (dust && sp.jaHedgeado >= kDust) {
        log("abate.condenado", bj::object{{"cotas", sp.abater}, {"abrir", sp.abrir}});
        const Notice m = minimo(sp.abater);
        if (m_fx.notice)
            m_fx.notice(avisos("naoDaPraReduzir", {}, "Não dá pra reduzir agora"),
                        avisos("naoDaPraReduzirAjuda", {sharesText(sp.abater), money(sp.abater * y), m.toJson()},
                               "Reduzir " + sharesText(sp.abater) + " cotas fica abaixo do " + m.text
                                   + " da Polymarket. Nada foi enviado."));
        click->end("parada");
        return;
    }
    // Runs after the reduction, or at once when there is none. It captures the click and reads
    // click->reduced when it runs, because the flag is set only after the sell was answered.
    const auto open = [this, click, b, u, tick] {
        const Split& s = click->sp;
        double shares = click->shares;
        // With an opposite holding only the remainder is bought, and it has to meet the minimums
        // itself; without one, the whole size goes to buy, which does its own check.
        if (b >= kDust) {
            if (s.abrir < kDust) {
                click->end(click->reduced ? "abatida" : "parada");
                return;
            }
            if (!meetsMinimums(s.abrir, u)) {
                log("sobra.ignorada", bj::object{{"cotas", s.abrir}, {"preco", u}});
                const Notice m = minimo(s.abrir);
                const Notice detail = avisos("sobraAbaixoDoMinimo", {sharesText(s.abrir), money(s.abrir * u), m.toJson()},
                                             "A sobra (" + sharesText(s.abrir) + " cotas ≈ $" + money(s.abrir * u)
                                                 + ") não alcança o " + m.text + " da Polymarket e não virou ordem nova.");
                if (m_fx.notice)
                    m_fx.notice(click->reduced ? avisos("abatido", {}, "Posição contrária abatida")
                                               : avisos("nadaAAbrir", {}, "Nada a abrir"),
                                detail);
                click->end(click->reduced ? "abatida" : "parada");
                return;
            }
            shares = s.abrir;
        }
        buy(click, shares, u, tick, false);
    };
    // The sell goes first and the buy waits for its answer. Buying at once could leave a new
    // position open next to the old one if the sell were refused.
    if (sp.abater >= kDust) {
        log("abate", bj::object{{"cotas", sp.abater}, {"preco", y}, {"token", tokenTail(v)}});
        Sell s;
        s.token = v;
        s.price = y;
        s.size = sp.abater;
        s.label = t.lay ? avisos("rotulo.layAbatendoBack", {}, "Lay abatendo o Back")
                        : avisos("rotulo.backAbatendoLay", {}, "Back abatendo o Lay");
        s.tick = tick;
        sell(s, 0, false, [this, click, open, abater = sp.abater](bool ok, std::string error) {
            if (!ok) {
                log("abate.abortado", bj::object{{"cotas", abater}, {"erro", error.substr(0, 160)}});
                // This exact text comes from sold. The user has already been told that the sell
                // got no answer, so neither a refusal notice nor a buy follows.
                if (error == "sem-resposta") {
                    click->end("sem-resposta");
                    return;
                }
                if (m_fx.notice)
                    m_fx.notice(avisos("abatimentoRecusado", {}, "Abatimento recusado — nada foi aberto"),
                                avisos("abatimentoRecusadoAjuda", {sharesText(abater), error},
                                       "A venda de " + sharesText(abater) + " cotas da posição contrária foi recusada: "
                                           + error));
                click->end("recusada");
                return;
            }
            click->reduced = true;
            open();
        });
        return;
    }
    open();
}

// Buys the other side of shares that an exit cannot sell because resting sells hold them. It skips
// the split of handleTrade, since the caller already knows that the whole size is to be bought.
void OrderPlacement::buyLocked(const LockBuy& lock, Done done)
{
    cleanRecords();
    double tick = m_fx.bookTick ? m_fx.bookTick() : 0.01;
    if (!(tick > 0 && tick < 1))
        tick = 0.01;
    auto click = std::make_shared<Click>();
    click->trade = Trade{lock.lay, lock.price, lock.shares, ValueMode::Cotas};
    click->token = lock.lay ? m_opp : m_token;
    click->orderPrice = lock.lay ? market::roundToTick(1 - lock.price, tick) : lock.price;
    click->tick = tick;
    click->shares = cents(lock.shares);
    // The full size is recorded as locked, so the balance message can quote it; it also makes buy
    // show its new-entry notice and bought remember the order id.
    click->sp.jaHedgeado = click->shares;
    click->sp.abrir = click->shares;
    // Zero or more marks the click as part of an exit, which changes the wording when the balance
    // falls short; ordinary clicks keep -1.
    click->exitSells = std::max(0, lock.sellOrders);
    click->at = m_clock.monotonicMs();
    click->done = [done = std::move(done)](std::optional<std::string>, Outcome o) { done(std::move(o)); };
    std::erase_if(m_clicks, [](const std::weak_ptr<Click>& c) { return c.expired() || !c.lock()->done; });
    m_clicks.push_back(click);
    if (click->token.empty() || !(lock.price > 0 && lock.price < 1) || click->shares < kDust) {
        click->end("parada");
        return;
    }
    buy(click, click->shares, click->orderPrice, tick, false);
}

void OrderPlacement::buy(std::shared_ptr<Click> click, double shares, double price, double tick, bool tickRetry)
{
    const Trade& t = click->trade;
    // A resend after a tick change skips these checks and their notices, which the first attempt
    // went through.
    if (!tickRetry) {
        const double value = shares * price;
        if (!meetsMinimums(shares, price)) {
            // The smallest size that meets both floors at this price. At 0.10 the $1 floor needs
            // 10 shares; at 0.50 it needs 2, so the 5-share floor decides.
            const double needed = std::max(kMinShares, roundUp(market::roundTo(kMinValue / price, 6), 2));
            log("minimo.barrou", bj::object{{"cotas", shares}, {"valor", value}, {"minimo", needed}});
            const Notice m = minimo(shares);
            if (m_fx.notice)
                m_fx.notice(avisos("abaixoDoMinimo", {m.toJson()}, "Abaixo do " + m.text),
                            avisos("abaixoDoMinimoAjuda",
                                   {sharesText(shares), money(value), 5, "1", sharesText(needed), money(needed * price)},
                                   "Esta ordem sairia com " + sharesText(shares) + " cotas (≈ $" + money(value)
                                       + "). A Polymarket exige 5 cotas E $1 — nesta odd, o mínimo é " + sharesText(needed)
                                       + " cotas (≈ $" + money(needed * price) + ")."));
            click->end(click->reduced ? "abatida" : "parada");
            return;
        }
        // Self-cross: my resting order on the other side at this ladder price or better.
        const double P = t.price;
        for (const auto& o : m_orders.shown()) {
            const bool opp = !m_opp.empty() && o.token == m_opp;
            // Buying the opposite token and selling the main one are both lays; the other two
            // combinations are backs. Comparing side and token for equality covers all four cases.
            const bool isLay = (o.side == "BUY") == opp;
            // Puts every order on the main token's price scale, so a buy of the opposite at 0.55
            // is compared as 0.45.
            const double lp = opp ? 1 - o.price : o.price;
            if (o.remaining() < kDust || isLay == t.lay)
                continue;
            // A lay at 0.40 buys the opposite at 0.60, so my back at 0.45 would match it; a back
            // meets my lays at its own price or lower. The tolerance keeps equal prices on the
            // matching side.
            if (t.lay ? lp >= P - 1e-6 : lp <= P + 1e-6) {
                log("ordem.cruzaria", bj::object{{"preco", P}, {"ordem", o.id}, {"precoLadder", lp}});
                const std::string odd = money(1 / lp);
                if (m_fx.notice)
                    m_fx.notice(avisos("cruzariaSuaOrdem", {}, "Esta ordem casaria com outra sua"),
                                avisos("cruzariaSuaOrdemAjuda", {odd},
                                       "Você tem uma ordem do outro lado na odd " + odd
                                           + ". Cancele-a antes, ou escolha outra odd."));
                click->end(click->reduced ? "abatida" : "parada");
                return;
            }
        }
        const std::string lado = t.lay ? "Lay" : "Back";
        // The two notices tell why a click opens something new: the opposite shares are locked in
        // sells, or they are already matched. The first takes precedence when both apply.
        if (click->sp.jaHedgeado >= kDust) {
            const std::string q = sharesText(click->sp.jaHedgeado);
            noticeOnce(click->token, avisos("entradaNova", {}, "Isto é entrada nova, não fecho"),
                       avisos("entradaNovaAjuda", {q, lado},
                              q + " cotas desta ordem abrem posição nova de " + lado + " — não fecham a que você já tem."));
        } else if (click->sp.entradaPura >= kDust) {
            const std::string q = sharesText(click->sp.entradaPura);
            noticeOnce(click->token, avisos("jaCoberto", {}, "Sua posição contrária já está coberta"),
                       avisos("jaCobertoAjuda", {q, lado},
                              q + " cotas de " + lado
                                  + " já estão casadas com a posição contrária; esta ordem abre posição nova."));
        }
    }
    const std::string voo = "voo_" + std::to_string(++m_next);
    // Recorded before the send, so a click made while this one waits already counts these shares.
    m_inFlight[voo] = InFlight{click->token, shares, m_clock.monotonicMs()};
    const OrderInput input{click->token, price, shares, tick};
    sendBounded(input, Side::Buy, [this, click, voo, shares, price, tick, tickRetry](SendResult r) {
        bought(click, voo, shares, price, tick, tickRetry, std::move(r));
    });
}

void OrderPlacement::bought(std::shared_ptr<Click> click, const std::string& voo, double shares, double price,
                            double tick, bool tickRetry, SendResult r)
{
    // Runs for every result, refused or unanswered ones included.
    if (m_fx.conferirBook)
        m_fx.conferirBook();
    if (r.answer) {
        const OrderAnswer& a = *r.answer;
        const std::string& id = a.orderId;
        log("ack.compra", bj::object{{"msClique", m_clock.monotonicMs() - click->at},
                                     {"msAssinatura", r.signMs},
                                     {"msRede", r.netMs},
                                     {"status", a.status},
                                     {"id", tokenTail(id)},
                                     {"makingAmount", a.makingAmount ? bj::value(*a.makingAmount) : bj::value(nullptr)},
                                     {"takingAmount", a.takingAmount ? bj::value(*a.takingAmount) : bj::value(nullptr)},
                                     {"trades", static_cast<std::int64_t>(a.tradeIds.size())},
                                     {"preco", price},
                                     {"cotas", shares}});
        if (!id.empty()) {
            // The record moves from the local key to the order id, under which the order events
            // look it up, and keeps its original time. It may be gone already if it aged out while
            // waiting.
            if (auto node = m_inFlight.extract(voo))
                m_inFlight[id] = node.mapped();
            if (click->sp.jaHedgeado >= kDust)
                m_entradaNova.insert(id);
            click->ordens.push_back(id);
            if (m_fx.ack)
                m_fx.ack(id, click->token, price, shares, a, true);
            const std::string status = asciiLower(a.status);
            const double confirmed = m_fx.counted ? m_fx.counted(id) : 0;
            // No row is added when the order is known to be dead, when it matched with nothing
            // counted yet, or when the counted fills reach its size. For 50 shares with 20
            // counted, a row with 20 matched is added.
            const bool noRow = m_orders.isDead(id) || (status == "matched" && confirmed <= 0)
                || confirmed >= shares - kDust;
            if (!noRow) {
                OpenOrder row;
                row.id = id;
                row.token = click->token;
                row.side = "BUY";
                row.price = price;
                row.originalSize = shares;
                row.sizeMatched = confirmed;
                row.status = "LIVE";
                m_orders.addPending(row);
            }
        }
        afterOrder(kRefreshAfterOrderMs, kRefreshAfterOrderMs);
        click->end("enviada");
        return;
    }
    // No status and no keyed notice means that nobody refused the order. It must not be resent,
    // since the first one may still be accepted.
    if (r.status == 0 && !r.keyed) {
        // Unanswered, not refused: the order may rest; the in-flight record keeps counting it until the reads tell.
        log("erro.compra", bj::object{{"semResposta", true}, {"erro", r.error.substr(0, 160)}});
        if (const auto it = m_inFlight.find(voo); it != m_inFlight.end())
            it->second.at = m_clock.monotonicMs(); // counted from the silence, not from the click
        noAnswer(r.error);
        click->end("sem-resposta");
        return;
    }
    // A real refusal frees the shares at once, before any resend, because buy makes a record of
    // its own.
    m_inFlight.erase(voo);
    log("erro.compra", bj::object{{"status", r.status}, {"erro", r.error.substr(0, 160)}});
    // A resend comes back with tickRetry set, so a second tick refusal ends the click instead of
    // looping.
    if (!tickRetry && !r.keyed && tickRefusal(r.error)) {
        retryTick(click->token, price, tick, true, [this, click, shares, r](std::optional<std::pair<double, double>> next) {
            if (!next) {
                buyRefused(r.error, r.keyed, *click);
                click->end("recusada");
                return;
            }
            log("tick.recusado", bj::object{{"lado", "compra"}, {"preco", next->first}, {"tick", next->second}});
            if (m_fx.ressincronizar)
                m_fx.ressincronizar();
            if (m_fx.notice)
                m_fx.notice(avisos("tickTrocou", {}, "O mercado mudou o passo de preço — ordem reenviada no passo novo"),
                            std::nullopt);
            buy(click, shares, next->first, next->second, true);
        });
        return;
    }
    buyRefused(r.error, r.keyed, *click);
    click->end("recusada");
}

void OrderPlacement::retryTick(const std::string& token, double price, double tick, bool buy,
                               std::function<void(std::optional<std::pair<double, double>>)> then)
{
    if (!m_fx.freshTick) {
        then(std::nullopt);
        return;
    }
    m_fx.freshTick(token, [alive = std::weak_ptr<bool>(m_alive), price, tick, buy, then](std::optional<double> fresh) {
        if (!alive.lock())
            return;
        // The same tick as before, or none, means that the step was not the problem, and a resend
        // would meet the same refusal.
        if (!fresh || !(*fresh > 0 && *fresh < 1) || std::fabs(*fresh - tick) <= 1e-9) {
            then(std::nullopt);
            return;
        }
        // A buy goes down to the new tick and a sell up, so neither pays more (or takes less) than the click said.
        const double steps = price / *fresh;
        // A price of 0.455 on a new tick of 0.01 becomes 0.45 for a buy and 0.46 for a sell. The
        // small allowance matters because 0.29 / 0.01 can come out just under 29, and a bare floor
        // would then lose a whole tick.
        const double rounded = (buy ? std::floor(steps + 1e-6) : std::ceil(steps - 1e-6)) * *fresh;
        const double next = market::roundTo(rounded, decimalPlaces(*fresh));
        // Rounding can reach the edge: a buy at 0.005 on a tick of 0.01 goes to 0, which is no
        // valid price, so there is no resend.
        if (!(next > 0 && next < 1)) {
            then(std::nullopt);
            return;
        }
        then(std::make_pair(next, *fresh));
    });
}

void OrderPlacement::noAnswer(const std::string& text)
{
    if (m_fx.notice)
        m_fx.notice(kNoAnswerTitle,
                    avisos("ordemSemRespostaAjuda", {},
                           "A ordem pode ter entrado — confira as ordens abertas e a posição antes de clicar de novo."));
    (void)text;
    afterOrder(kRefreshAfterOrderMs, kRefreshAfterOrderMs);
}

void OrderPlacement::buyRefused(const std::string& text, const std::optional<Notice>& keyed, const Click& click)
{
    // Told before the notice check, so the refusal text is passed on even when no notice effect is
    // set.
    if (m_fx.refusalSeen)
        m_fx.refusalSeen(text);
    if (!m_fx.notice)
        return;
    if (keyed) {
        m_fx.notice(avisos("erroNaOrdem", {}, "Erro na ordem"), *keyed);
        return;
    }
    const std::string t = asciiLower(text);
    if (has(t, "lower than the minimum")) {
        const auto size = figureAfter(t, "size (");
        const bj::value quanto = size ? bj::value(avisos("recusaQuanto", {sharesText(*size)}, "de " + sharesText(*size) + " cotas ").toJson())
                                      : bj::value("");
        const std::string quantoText = size ? "de " + sharesText(*size) + " cotas " : "";
        m_fx.notice(avisos("abaixoDoMinimoCotas", {5}, "Abaixo do mínimo de 5 cotas"),
                    avisos("recusaCompra", {quanto, 5},
                           "A Polymarket não aceita ordem " + quantoText + "abaixo de 5 cotas. Aumente o valor e tente de novo."));
        return;
    }
    if (has(t, "duplicat")) {
        m_fx.notice(avisos("ordemRepetida", {}, "Ordem repetida"),
                    avisos("ordemDuplicada", {}, "Você já tem uma ordem igual nesse preço e tamanho, e a Polymarket não aceita duas."));
        return;
    }
    if (has(t, "crosses the book")) {
        m_fx.notice(avisos("cruzariaSuaOrdem", {}, "Esta ordem casaria com outra sua"),
                    avisos("recusaCruzamento", {}, "A Polymarket não deixa uma ordem sua casar com outra sua."));
        return;
    }
    // The figures arrive in millionths. A balance of 5000000 with 2000000 in active orders and an
    // order amount of 4000000 reads as 5, 2 and 4, so $1 is missing. Without a balance figure the
    // text falls through to the generic error.
    const auto balance = figureAfter(t, "balance: ");
    if ((has(t, "not enough balance") || has(t, "balance is not enough")) && balance) {
        const double bal = *balance / 1e6;
        const double reserved = figureAfter(t, "sum of active orders: ").value_or(0) / 1e6;
        // An order amount given as inclusive already holds the fee, so adding the estimate would
        // count it twice.
        const double fee = has(t, "order amount (inc") ? 0 : figureAfter(t, "fee estimate: ").value_or(0) / 1e6;
        const double asked = orderAmount(t).value_or(0) / 1e6 + fee;
        const double missing = std::max(0.0, asked + reserved - bal);
        log("recusa.saldo", bj::object{{"saldo", bal}, {"reservado", reserved}, {"pedido", asked}, {"falta", missing}});
        Notice detail = missing > 0 ? avisos("saldo.faltam", {money(roundUp(market::roundTo(missing, 6), 2))},
                                             "faltam $" + money(roundUp(market::roundTo(missing, 6), 2)))
                                    : avisos("saldo.insuficiente", {}, "o saldo não cobre esta ordem");
        const bool exit = click.exitSells >= 0;
        if (exit) {
            const std::string q = sharesText(click.sp.jaHedgeado);
            detail = joined(detail, avisos("saldo.presas", {q, click.exitSells},
                                           q + " cotas presas em " + std::to_string(click.exitSells) + " vendas suas"));
        } else if (reserved > 0) {
            detail = joined(detail, avisos("saldo.reservado", {money(reserved)},
                                           "$" + money(reserved) + " já reservados em ordens abertas"));
        }
        m_fx.notice(exit ? avisos("saldo.tituloSaida", {}, "Saldo não cobre a saída") : avisos("saldo.titulo", {}, "Saldo insuficiente"),
                    detail);
        return;
    }
    m_fx.notice(avisos("erroNaOrdem", {}, "Erro na ordem"), literal(text));
}

void OrderPlacement::sellShares(const Sell& s, std::function<void(bool ok, std::string error)> done)
{
    sell(s, 0, false, std::move(done));
}

void OrderPlacement::sell(const Sell& s, int attempt, bool tickRetry, std::function<void(bool, std::string)> done)
{
    cleanRecords();
    // The tick set on the sell wins, so a resend uses the new step even if the book still reports
    // the old one.
    double tick = s.tick > 0 ? s.tick : (m_fx.bookTick ? m_fx.bookTick() : 0.01);
    if (!(tick > 0 && tick < 1))
        tick = 0.01;
    // Keeps the price at least one tick away from 0 and 1. A market exit may ask for -0.02 on a
    // thin price, which becomes 0.01 here.
    const double price = std::clamp(market::roundToTick(s.price, tick), tick, market::roundTo(1 - tick, 6));
    const double size = cents(s.size);
    if (size < kDust) {
        done(false, "nada a vender");
        return;
    }
    const std::string tmp = "tmp_" + std::to_string(++m_next);
    // Reserved before the send, so freeShares leaves these shares out while the answer is pending
    // and another click cannot sell them too.
    m_reservations[tmp] = InFlight{s.token, size, m_clock.monotonicMs()};
    sendBounded(OrderInput{s.token, price, size, tick}, Side::Sell,
                [this, s, tmp, price, size, tick, attempt, tickRetry, done](SendResult r) {
                    sold(s, tmp, price, size, tick, attempt, tickRetry, done, std::move(r));
                });
}

void OrderPlacement::sold(const Sell& s, const std::string& tmp, double price, double size, double tick, int attempt,
                          bool tickRetry, std::function<void(bool, std::string)> done, SendResult r)
{
    if (m_fx.conferirBook)
        m_fx.conferirBook();
    if (r.answer) {
        const OrderAnswer& a = *r.answer;
        const std::string& id = a.orderId;
        const std::string preco = money(price);
        if (m_fx.notice)
            m_fx.notice(avisos("saidaEnviada", {}, "Saída enviada"),
                        avisos("saidaDetalhe", {s.label.toJson(), sharesText(size), preco},
                               s.label.text + " · vender " + sharesText(size) + " cotas @ $" + preco));
        const std::string status = asciiLower(a.status);
        if (m_fx.ack && !id.empty())
            m_fx.ack(id, s.token, price, size, a, false);
        const double counted = m_fx.counted && !id.empty() ? m_fx.counted(id) : 0;
        auto node = m_reservations.extract(tmp);
        // The reservation continues under the order id only while something is left to fill; for a
        // sale already counted in full it is dropped here.
        if (!id.empty() && node && counted < size - kDust)
            m_reservations[id] = node.mapped();
        log("ack.venda", bj::object{{"status", a.status}, {"id", tokenTail(id)}, {"preco", price}, {"cotas", size},
                                    {"msAssinatura", r.signMs}, {"msRede", r.netMs}});
        const bool filledNow = status == "matched" || status == "delayed";
        // Tells a sell meant for this price from one priced to sweep the book. An exit at 0.50
        // expecting 0.50 is near; a market sell limited to 0.45 and expecting 0.50 is not.
        const bool nearExpected = s.expectedPrice && std::fabs(*s.expectedPrice - price) <= tick / 2 + 1e-9;
        // An order answered as matched or delayed gets a row only when it was meant for its own
        // price; a sweeping sell is assumed to be filled and would leave a false open order in the
        // list.
        if (!id.empty() && (!filledNow || nearExpected) && !m_orders.isDead(id) && counted < size - kDust) {
            OpenOrder row;
            row.id = id;
            row.token = s.token;
            row.side = "SELL";
            row.price = price;
            row.originalSize = size;
            row.sizeMatched = counted;
            row.status = "LIVE";
            m_orders.addPending(row);
        }
        afterOrder({0, kAfterSellMs}, {kAfterSellMs});
        done(true, {});
        return;
    }
    if (r.status == 0 && !r.keyed) {
        log("erro.venda", bj::object{{"semResposta", true}, {"erro", r.error.substr(0, 160)}});
        if (const auto it = m_reservations.find(tmp); it != m_reservations.end())
            it->second.at = m_clock.monotonicMs(); // the sell may rest: its shares stay locked for 12 s more
        noAnswer(r.error);
        // handleTrade compares against this exact text, so both places have to change together.
        done(false, "sem-resposta");
        return;
    }
    // Released before the refusal is handled, so that a retry does not find its own shares still
    // locked.
    m_reservations.erase(tmp);
    log("erro.venda", bj::object{{"status", r.status}, {"erro", r.error.substr(0, 160)}});
    if (!tickRetry && !r.keyed && tickRefusal(r.error)) {
        retryTick(s.token, price, tick, false, [this, s, attempt, done, r](std::optional<std::pair<double, double>> next) {
            if (!next) {
                sellRefused(s, attempt, r, done);
                return;
            }
            log("tick.recusado", bj::object{{"lado", "venda"}, {"preco", next->first}, {"tick", next->second}});
            if (m_fx.ressincronizar)
                m_fx.ressincronizar();
            if (m_fx.notice)
                m_fx.notice(avisos("tickTrocou", {}, "O mercado mudou o passo de preço — ordem reenviada no passo novo"),
                            std::nullopt);
            Sell again = s;
            again.price = next->first;
            again.tick = next->second;
            sell(again, attempt, true, done);
        });
        return;
    }
    sellRefused(s, attempt, r, done);
}

void OrderPlacement::sellRefused(const Sell& s, int attempt, const SendResult& r, std::function<void(bool, std::string)> done)
{
    const std::string text = r.error;
    const std::string t = asciiLower(text);
    // Reads the position when called, so the delayed retry sees the holding of that moment; a
    // token of neither side counts as zero.
    const auto held = [this, token = s.token] {
        const Position p = m_fx.position ? m_fx.position() : Position{};
        return token == m_token ? p.size : (!m_opp.empty() && token == m_opp ? p.oppSize : 0.0);
    };
    // The single exit for a final refusal: it reports the text, shows the notice and answers the
    // caller with false.
    const auto fail = [this, text, done](const Notice& title, const Notice& detail) {
        if (m_fx.refusalSeen)
            m_fx.refusalSeen(text);
        if (m_fx.notice)
            m_fx.notice(title, detail);
        done(false, text);
    };
    const auto locked = [fail] {
        fail(avisos("vendaRecusada.presas", {}, "Cotas presas em vendas suas"),
             avisos("vendaRecusada.presasAjuda", {}, "Cancele as vendas (ou espere casarem) pra sair"));
    };
    if (!r.keyed && (has(t, "not enough balance") || has(t, "balance is not enough") || has(t, "sum of matched orders"))) {
        const auto active = figureAfter(t, "sum of active orders: ");
        const auto matchedSum = figureAfter(t, "sum of matched orders: ");
        const auto balance = figureAfter(t, "balance: ");
        // Sorts a balance refusal by its figures. Amounts in active or matched orders mean that
        // the shares are reserved; no balance figure means that the cause is unknown; otherwise a
        // trade still unconfirmed explains the gap, and failing that the shares are not there.
        const bool reservada = active.value_or(0) > 0 || matchedSum.value_or(0) > 0;
        const bool incerta = !reservada && !balance;
        const bool liquidando = !reservada && !incerta && m_fx.unconfirmedTrade && m_fx.unconfirmedTrade();
        const char* classe = reservada ? "reservada" : incerta ? "incerta" : liquidando ? "liquidando" : "faltaCota";
        log("venda.recusa", bj::object{{"classe", classe}, {"tentativa", attempt}});
        if (reservada || incerta) {
            // Attempts 0 and 1 are each followed by a retry after a delay; the third refusal is
            // final.
            if (attempt >= 2) {
                locked();
                return;
            }
            m_timersStarted.push_back(m_timers.start(
                kSellRetryMs[attempt], [this, alive = std::weak_ptr<bool>(m_alive), s, attempt, held, locked, done] {
                    if (!alive.lock())
                        return;
                    const double now = held();
                    // The holding vanished while waiting, so the shares went out another way. The
                    // aim is reached, and the caller hears success without a new order.
                    if (now < kDust) {
                        log("venda.fechadaPeloPendente", bj::object{{"token", tokenTail(s.token)}});
                        done(true, {});
                        return;
                    }
                    // Shrinks the sell to what is free now. A sell of 50 with 80 held and 45
                    // locked goes out again as 35.
                    const double size = cents(std::min(s.size, freeShares(s.token, now)));
                    if (size < kDust) {
                        locked();
                        return;
                    }
                    log("venda.retentativa", bj::object{{"cotas", size}, {"tentativa", attempt + 1}});
                    Sell again = s;
                    again.size = size;
                    sell(again, attempt + 1, false, done);
                }));
            return;
        }
        if (liquidando) {
            fail(avisos("vendaRecusada.liquidando", {}, "Cotas ainda liquidando"),
                 avisos("vendaRecusada.liquidandoAjuda", {}, "Compra recente ainda na cadeia · tente de novo em instantes"));
            return;
        }
        // Nothing reserved: the figure is the real balance of the token.
        if (balance && has(t, "not enough balance") && m_fx.correctToBalance)
            m_fx.correctToBalance(s.token, *balance / 1e6);
    }
    if (r.keyed) {
        fail(avisos("erroAoFechar", {}, "Erro ao fechar"), *r.keyed);
        return;
    }
    if (has(t, "lower than the minimum")) {
        const auto size = figureAfter(t, "size (");
        const bj::value quanto = size ? bj::value(avisos("recusaQuanto", {sharesText(*size)}, "de " + sharesText(*size) + " cotas ").toJson())
                                      : bj::value("");
        fail(avisos("vendaAbaixoDoMinimo", {5}, "Venda abaixo do mínimo de 5 cotas"),
             avisos("recusaVenda", {quanto, 5}, "A Polymarket não aceita uma venda parada no book abaixo de 5 cotas."));
        return;
    }
    if (has(t, "crosses the book")) {
        fail(avisos("cruzariaSuaOrdem", {}, "Esta ordem casaria com outra sua"),
             avisos("recusaCruzamento", {}, "A Polymarket não deixa uma ordem sua casar com outra sua."));
        return;
    }
    fail(avisos("erroAoFechar", {}, "Erro ao fechar"), literal(text));
}

// An ended order no longer holds anything, whichever side it was on, so both records go; erasing
// an unknown id does nothing.
void OrderPlacement::orderEnded(const std::string& orderId)
{
    m_reservations.erase(orderId);
    m_inFlight.erase(orderId);
}

// A buy's record goes with the first match, even a partial one. A sell keeps its reservation until
// the matched amount reaches its size, so the unfilled part stays locked.
void OrderPlacement::orderMatched(const std::string& orderId, double matched)
{
    m_inFlight.erase(orderId);
    if (const auto it = m_reservations.find(orderId); it != m_reservations.end() && matched >= it->second.size - kDust)
        m_reservations.erase(it);
}

// Only the buy record is dropped. A sell's reservation may stay, because freeShares ignores it
// once the order is listed.
void OrderPlacement::orderPlaced(const std::string& orderId) { m_inFlight.erase(orderId); }

// Some time after a placement, checks that the local book shows the order's price, and asks for a
// resync when it does not. One check runs at a time; orders placed meanwhile do not start another.
void OrderPlacement::checkBookAfterPlacement(const std::string& orderId, bool buy, double price)
{
    if (m_silentBook.active())
        return;
    m_silentBook.start(kSilentBookMs, [this, orderId, buy, price] {
        // The list is read when the timer fires, not at placement, because an order that was
        // filled or cancelled meanwhile has no reason to appear in the book.
        const auto shown = m_orders.shown();
        const bool resting = !m_orders.isDead(orderId) && std::any_of(shown.begin(), shown.end(), [&](const OpenOrder& o) {
            return o.id == orderId && o.remaining() > kDust;
        });
        const auto has = m_fx.bookShows ? m_fx.bookShows(buy, price) : std::nullopt;
        // The book's answer has three states: shown, not shown, or unknown. Only a definite "not
        // shown" for an order still resting leads on to a resync.
        if (!resting || !has || *has)
            return;
        const Millis now = m_clock.monotonicMs();
        // Resyncs asked for here keep a minimum distance, so an order that stays invisible cannot
        // cause one after another; -1 means that none was asked yet.
        if (m_lastResync >= 0 && now - m_lastResync < kResyncSpacingMs)
            return;
        m_lastResync = now;
        log("book.mudo", bj::object{{"ordem", tokenTail(orderId)}, {"lado", buy ? "BUY" : "SELL"}, {"preco", price}});
        if (m_fx.ressincronizar)
            m_fx.ressincronizar();
    });
}

} // namespace velkor
