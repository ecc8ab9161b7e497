/*
 * Closes a window's position at a chosen price or at market, by turning the request into a list of
 * sells and buys that the placement carries out. A request first checks that no other exit runs
 * and that there is a position, then creates a Run, cancels resting orders where needed, fills the
 * Run's steps and sends them in order. m_running names the current Run; an answer that belongs to
 * another Run, or arrives after the window is gone, is dropped by checking m_alive and m_running.
 * The Run's done callback hears a single outcome, whichever path ends it.
 */
#include "ladder/OrderExit.h"

#include "diag/DiagLog.h"
#include "ladder/Avisos.h"
#include "ladder/OpenOrdersList.h"
#include "market/BookState.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace velkor {

namespace bj = boost::json;

namespace {

// Anything smaller counts as nothing, in positions and in open orders alike, so rounding residue
// does not become a step of an exit.
constexpr double kDust = kDustShares;

// The volume-weighted price of selling `size` into levels taken in the given order (only what the levels hold).
template <typename It, typename Price>
std::optional<double> sweep(It first, It last, double size, Price price)
{
    // Selling 100 into 60 at 0.50 and 30 at 0.48 fills 90 for 44.40, so the result is about
    // 0.4933: the average covers the part that fits, and the 10 left over do not lower it.
    double left = size, value = 0;
    for (; first != last; ++first) {
        const auto& [level, depth] = *first;
        const double p = price(level);
        if (left <= 0)
            break;
        // A level with no depth or with a price outside (0, 1) is stepped over rather than ending
        // the sweep, so one bad entry does not hide the levels behind it.
        if (!(depth > 0) || !(level > 0 && level < 1))
            continue;
        const double q = std::min(left, depth);
        value += q * p;
        left -= q;
    }
    const double filled = size - left;
    // Nothing taken means no average exists; closeMarket reads the missing value as a leg without
    // buyers.
    if (!(filled > 0))
        return std::nullopt;
    return value / filled;
}

// Zero counts as a gain. Callers print the amount with fabs, so the minus sign is not written
// twice.
std::string sign(double x) { return x < 0 ? "-" : "+"; }

// Decimal odds are the inverse of the price, so 0.40 gives 2.5. The price must not be zero;
// closeAtPrice has checked its range before it gets here.
std::string oddsText(double price) { return money(1 / price); }

} // namespace

// The state of one exit, shared by the callbacks still waiting for an answer. They keep it alive,
// but it may act only while m_running still points to it.
struct OrderExit::Run {
    using Step = std::function<void(std::function<void(bool sent)>)>;
    Done done;
    std::vector<Step> steps;
    std::function<void()> after; // once every step was answered
    // Becomes true with the first step that went out and stays true, so a later refusal does not
    // turn the exit into a refused one.
    bool sent = false;
};

OrderExit::CancelFirst OrderExit::cancelFirstOf(std::string_view word)
{
    if (word == "vendas")
        return CancelFirst::Vendas;
    if (word == "todas")
        return CancelFirst::Todas;
    return CancelFirst::Nada;
}

OrderExit::OrderExit(const Clock& clock, DiagLog& diag, OpenOrdersList& orders, OrderPlacement& placement,
                     OrderCancel& cancel, std::string token, std::string oppToken, Effects effects)
    : m_clock(clock), m_diag(diag), m_orders(orders), m_placement(placement), m_cancel(cancel), m_token(std::move(token)),
      m_opp(std::move(oppToken)), m_fx(std::move(effects))
{
}

// The done callback is moved out of the Run and called directly, so it cannot fire again. Answers
// still on their way hold m_alive weakly and stop there, which keeps them from touching the
// destroyed object.
OrderExit::~OrderExit()
{
    *m_alive = false;
    // The window switched market or account mid-exit: the page still hears that the exit ended.
    if (m_running)
        if (auto d = std::move(m_running->done))
            d(Outcome{"interrompida"});
}

void OrderExit::log(std::string_view tag, bj::object data) { m_diag.record(tag, std::move(data)); }

// Replaces m_running without asking, so a caller must have checked that no exit is running;
// otherwise the earlier Run's answers would be ignored and its done never called.
std::shared_ptr<OrderExit::Run> OrderExit::start(Done done)
{
    m_running = std::make_shared<Run>();
    m_running->done = std::move(done);
    return m_running;
}

void OrderExit::end(const std::shared_ptr<Run>& run, std::string resultado)
{
    // Cleared before done is called, so the receiver already sees busy() as false and can ask for
    // a new exit from inside the callback.
    if (m_running == run)
        m_running.reset();
    if (auto d = std::move(run->done)) {
        run->done = nullptr;
        d(Outcome{std::move(resultado)});
    }
}

// Collects the ids in list order, for either token of the window. The set keeps an order that is
// listed twice from being cancelled twice, and orders with only dust remaining are left out.
std::vector<std::string> OrderExit::myOrders(bool sellsOnly) const
{
    std::vector<std::string> ids;
    std::set<std::string, std::less<>> seen;
    for (const auto& o : m_orders.shown()) {
        const bool mine = o.token == m_token || (!m_opp.empty() && o.token == m_opp);
        if (mine && o.remaining() >= kDust && (!sellsOnly || o.side == "SELL") && seen.insert(o.id).second)
            ids.push_back(o.id);
    }
    return ids;
}

// The count goes into LockBuy and ends up in the balance message of a refused buy; it does not
// affect what is sent.
int OrderExit::sellOrdersOn(const std::string& token) const
{
    int n = 0;
    for (const auto& o : m_orders.shown())
        if (o.token == token && o.side == "SELL" && o.remaining() >= kDust)
            ++n;
    return n;
}

void OrderExit::cancelFirst(const std::shared_ptr<Run>& run, std::vector<std::string> ids, std::function<void(bool)> then)
{
    // With nothing to cancel the continuation runs at once, inside this call, so callers must have
    // finished their own setup before calling.
    if (ids.empty()) {
        then(true);
        return;
    }
    m_cancel.cancel(std::move(ids), [this, alive = std::weak_ptr<bool>(m_alive), run, then](OrderCancel::Outcome o) {
        // The weak pointer is tested first because m_running is a member and may be read only
        // while the object exists. A single failed cancel makes the answer false.
        if (alive.lock() && m_running == run)
            then(o.failed == 0);
    });
}

// Sends the step at `at` and calls itself with the next index from that step's answer, so two
// orders of one exit are not in flight together. A refused step does not stop the ones after it.
void OrderExit::sendSteps(const std::shared_ptr<Run>& run, std::size_t at)
{
    if (at >= run->steps.size()) {
        // Runs before end, so its notice reaches the page ahead of the outcome.
        if (run->after)
            run->after();
        end(run, run->sent ? "enviada" : "recusada");
        return;
    }
    run->steps[at]([this, alive = std::weak_ptr<bool>(m_alive), run, at](bool sent) {
        if (!alive.lock() || m_running != run)
            return;
        // One accepted order is enough for the exit to end as enviada; recusada means that no step
        // went out.
        run->sent = run->sent || sent;
        sendSteps(run, at + 1);
    });
}

// An order that survived the cancel before an exit: the exit stops, sends nothing, and the list is read again.
void OrderExit::stopUncancelled(const std::shared_ptr<Run>& run)
{
    if (m_fx.notice)
        m_fx.notice(avisos("naoCancelou", {}, "Não deu pra cancelar as ordens"),
                    avisos("naoCancelouAjuda", {},
                           "Alguma ordem continua no book, então a saída não foi enviada. Confira as ordens e tente de novo."));
    // Read again because some of the orders may have been cancelled before another one failed.
    if (m_fx.refreshOrders)
        m_fx.refreshOrders();
    end(run, "parada");
}

void OrderExit::closeAtPrice(double t, std::function<void(std::optional<std::string>, Outcome)> done)
{
    // The positive form of the range test matters: every comparison with NaN is false, so negating
    // it refuses NaN as well.
    if (!std::isfinite(t) || !(t > 0 && t < 1)) {
        done(std::string("preço inválido"), {});
        return;
    }
    log("clique.saida", bj::object{{"preco", t}});
    if (m_running) {
        log("saida.ocupada", bj::object{{"preco", t}});
        done(std::nullopt, Outcome{"ocupada"});
        return;
    }
    const Position p = m_fx.position ? m_fx.position() : Position{};
    // An empty position may just not have loaded yet, so the user is asked to retry and a fresh
    // read is requested instead of reporting that there is nothing to close.
    if (!hasPosition(p)) {
        if (m_fx.notice)
            m_fx.notice(avisos("posicaoNaoPronta", {}, "Posição ainda não carregou"),
                        avisos("posicaoNaoProntaAjuda", {},
                               "Estou lendo a sua posição na Polymarket — tente de novo em instantes."));
        if (m_fx.refreshPosition)
            m_fx.refreshPosition();
        done(std::nullopt, Outcome{"parada"});
        return;
    }
    // Each side is valued as if sold at the ladder price, the opposite one at 1 - t. With 100 at
    // 0.40 and 50 opposite at 0.45, t = 0.50 gives 100 * 0.10 + 50 * 0.05 = 12.50.
    const double result = p.size * (t - p.avgPrice) + p.oppSize * (1 - t - p.oppAvg);
    const std::string odds = oddsText(t);
    if (m_fx.notice)
        m_fx.notice(avisos("saidaNaOdd", {odds}, "Saída na odd " + odds),
                    avisos("saidaNaOddDetalhe", {sign(result), money(std::fabs(result))},
                           "Se preencher, o resultado fica ~" + sign(result) + "$" + money(std::fabs(result)) + "."));
    auto run = start([done](Outcome o) { done(std::nullopt, std::move(o)); });
    const CancelFirst mode = m_fx.cancelFirst ? m_fx.cancelFirst() : CancelFirst::Nada;
    // Without a cancel, the shares held by resting sells remain locked, and the false flag makes
    // the next step count them as such.
    if (mode == CancelFirst::Nada) {
        atPriceAfterCancel(run, t, false);
        return;
    }
    cancelFirst(run, myOrders(mode == CancelFirst::Vendas), [this, run, t](bool ok) {
        if (!ok) {
            stopUncancelled(run);
            return;
        }
        atPriceAfterCancel(run, t, true);
    });
}

void OrderExit::atPriceAfterCancel(const std::shared_ptr<Run>& run, double t, bool cancelled)
{
    // The position is read again here because the cancel takes time and a fill may have changed it
    // since the click.
    const Position p = m_fx.position ? m_fx.position() : Position{};
    const Pairs pr = pairsOf(p);
    const double freeMain = m_placement.freeShares(m_token, p.size, cancelled);
    const double freeOpp = m_opp.empty() ? 0 : m_placement.freeShares(m_opp, p.oppSize, cancelled);
    // Only free shares can be sold. With a leftover of 100 and 70 free, h is 70 and the other 30
    // become lockedBack, which is closed by buying the opposite token instead. Each matched pair
    // pays $1, so buying at 1 - t fixes the same result as selling at t.
    const double h = floorCents(std::min(pr.back, freeMain));
    const double g = floorCents(std::min(pr.lay, freeOpp));
    const double lockedBack = floorCents(pr.back - h);
    const double lockedLay = floorCents(pr.lay - g);
    log("saida.livre", bj::object{{"pares", pr.pairs}, {"vendeBack", h}, {"vendeLay", g}, {"presoBack", lockedBack},
                                  {"presoLay", lockedLay}, {"cancelou", cancelled}});
    // These totals go to the log only; the exit is sent whether or not anyone is on the other side
    // at this price.
    double buyers = 0, sellers = 0;
    if (m_fx.book) {
        const market::BookState& s = m_fx.book();
        for (const auto& [price, size] : s.bids)
            if (price >= t - 1e-9)
                buyers += size;
        for (const auto& [price, size] : s.asks)
            if (price <= t + 1e-9)
                sellers += size;
    }
    log("saida.liquidez", bj::object{{"preco", t}, {"compradores", buyers}, {"vendedores", sellers}});

    const std::string odds = oddsText(t);
    const Notice label = avisos("rotulo.travarEm", {odds}, "Travar em " + odds);
    // Builds a step without running it. Token, price and size are captured by value because the
    // step may run long after this function has returned.
    const auto sellStep = [this, label](std::string token, double price, double size) {
        return [this, label, token, price, size](std::function<void(bool)> next) {
            OrderPlacement::Sell s;
            s.token = token;
            s.price = price;
            s.size = size;
            s.label = label;
            // Equal to the price sent, so the placement lists the order as resting even when the
            // answer already says matched.
            s.expectedPrice = price;
            m_placement.sellShares(s, [next](bool ok, std::string) { next(ok); });
        };
    };
    const auto buyStep = [this](OrderPlacement::LockBuy lock) {
        return [this, lock](std::function<void(bool)> next) {
            m_placement.buyLocked(lock, [next](OrderPlacement::Outcome o) { next(o.resultado == "enviada"); });
        };
    };
    if (h >= kDust)
        run->steps.emplace_back(sellStep(m_token, t, h));
    // The opposite token trades at the complement, so t = 0.62 sells it at 0.38; rounding to six
    // places removes the noise of the subtraction.
    if (g >= kDust)
        run->steps.emplace_back(sellStep(m_opp, market::roundTo(1 - t, 6), g));
    // The true flag buys the opposite token, which is why this step needs m_opp; the mirrored step
    // below buys the main token.
    if (lockedBack >= kDust && !m_opp.empty())
        run->steps.emplace_back(buyStep(OrderPlacement::LockBuy{true, t, lockedBack, sellOrdersOn(m_token)}));
    if (lockedLay >= kDust)
        run->steps.emplace_back(buyStep(OrderPlacement::LockBuy{false, t, lockedLay, sellOrdersOn(m_opp)}));
    if (run->steps.empty()) {
        log("saida.sem.caminho", bj::object{{"pares", pr.pairs}, {"sobraBack", pr.back}, {"sobraLay", pr.lay}});
        if (m_fx.notice) {
            // Two different reasons for having no step: either no leftover exists on either side
            // because everything is paired, or the leftover is held by my own sells and could not
            // be offset.
            if (pr.back < kDust && pr.lay < kDust)
                m_fx.notice(avisos("posicaoCasada", {}, "Posição casada"),
                            avisos("posicaoCasadaAjuda", {sharesText(pr.pairs), money(pr.pairs)},
                                   "Você tem " + sharesText(pr.pairs) + " pares de Back e Lay: eles já garantem $"
                                       + money(pr.pairs) + " e não há nada a vender. Use Juntar pra receber agora."));
            else {
                const std::string q = sharesText(lockedBack + lockedLay);
                m_fx.notice(avisos("jaTravado", {}, "Posição já travada"),
                            avisos("jaTravadoAjuda", {q},
                                   q + " cotas estão presas em ordens de venda suas; cancele-as pra sair por aqui."));
            }
        }
        end(run, "parada");
        return;
    }
    sendSteps(run, 0);
}

std::vector<OrderExit::Leg> OrderExit::legsOf(const Position& p, const market::BookState& book,
                                              std::optional<double> current, const std::string& token,
                                              const std::string& opp)
{
    const Pairs pr = pairsOf(p);
    // A best price counts only when its side has levels and it lies inside (0, 1); otherwise the
    // current price stands in for it.
    const bool bid = !book.bids.empty() && book.bestBid > 0 && book.bestBid < 1;
    const bool ask = !book.asks.empty() && book.bestAsk > 0 && book.bestAsk < 1;
    const bool cur = current && std::isfinite(*current) && *current > 0 && *current < 1;
    std::vector<Leg> legs;
    if (pr.back >= kDust) {
        Leg leg;
        leg.token = token;
        leg.main = true;
        leg.size = pr.back;
        leg.average = p.avgPrice;
        const double ref = bid ? book.bestBid : cur ? *current : 0;
        // The limit sits below the reference so the sell can reach several levels: a best bid of
        // 0.50 gives 0.45. A bid of 0.03 gives -0.02, which the placement later raises to one
        // tick.
        leg.limit = bid || cur ? market::roundTo(ref - kMarketOffset, 6) : kLimitWithoutBook;
        leg.fallback = ref;
        // Bids are walked from the back and asks from the front, so both must be kept in ascending
        // price order for the best level to come first.
        leg.expected = sweep(book.bids.rbegin(), book.bids.rend(), leg.size, [](double level) { return level; });
        legs.push_back(leg);
    }
    if (pr.lay >= kDust && !opp.empty()) {
        Leg leg;
        leg.token = opp;
        leg.main = false;
        leg.size = pr.lay;
        leg.average = p.oppAvg;
        // Someone asking 0.62 for the main token is matched by selling the opposite at 0.38, so
        // the asks serve as this leg's buyers at 1 minus their price.
        const double ref = ask ? 1 - book.bestAsk : cur ? 1 - *current : 0;
        leg.limit = ask || cur ? market::roundTo(ref - kMarketOffset, 6) : kLimitWithoutBook;
        leg.fallback = market::roundTo(ref, 6);
        leg.expected = sweep(book.asks.begin(), book.asks.end(), leg.size, [](double level) { return 1 - level; });
        legs.push_back(leg);
    }
    return legs;
}

// Every check up to the confirmation runs on both clicks, so the second click works from the
// position and book of that moment, not from the ones shown in the first notice.
void OrderExit::closeMarket(Done done)
{
    if (m_running) {
        log("saida.ocupada", bj::object{{"mercado", true}});
        done(Outcome{"ocupada"});
        return;
    }
    const Position p = m_fx.position ? m_fx.position() : Position{};
    if (!hasPosition(p)) {
        if (m_fx.notice)
            m_fx.notice(avisos("semPosicao", {}, "Sem posição"), avisos("nadaAFechar", {}, "Não há posição aberta para fechar."));
        done(Outcome{"parada"});
        return;
    }
    // Static, because the reference below must stay valid when no book is supplied.
    static const market::BookState kNoBook;
    const market::BookState& book = m_fx.book ? m_fx.book() : kNoBook;
    const std::vector<Leg> legs = legsOf(p, book, m_fx.currentPrice ? m_fx.currentPrice() : std::nullopt, m_token, m_opp);
    const Pairs pr = pairsOf(p);
    if (legs.empty()) {
        log("fechar.so.pares", bj::object{{"pares", pr.pairs}});
        if (m_fx.notice)
            m_fx.notice(avisos("posicaoCasada", {}, "Posição casada"),
                        avisos("posicaoCasadaAjuda", {sharesText(pr.pairs), money(pr.pairs)},
                               "Você tem " + sharesText(pr.pairs) + " pares de Back e Lay: eles já garantem $"
                                   + money(pr.pairs) + " e não há nada a vender. Use Juntar pra receber agora."));
        done(Outcome{"parada"});
        return;
    }
    double worth = 0, total = 0, estimate = 0;
    int sellable = 0;
    for (const auto& leg : legs) {
        worth += leg.size * leg.fallback;
        total += leg.size;
        if (leg.expected) {
            // Only legs with buyers enter the estimate, while total and worth count every leg.
            ++sellable;
            estimate += (*leg.expected - leg.average) * leg.size;
        }
    }
    if (sellable == 0) {
        const std::string value = money(worth);
        if (m_fx.notice)
            m_fx.notice(avisos("semContraparte", {value},
                               "Ninguém está comprando o seu lado neste momento — uma saída a mercado ficaria plantada e não "
                               "preencheria. Sua posição vale ~$"
                                   + value
                                   + " ao book atual. Dá pra deixar uma ordem de saída na odd que você quiser, clicando na "
                                     "coluna P/L."),
                        std::nullopt);
        done(Outcome{"parada"});
        return;
    }
    const Millis now = m_clock.monotonicMs();
    // A negative m_armedAt means that no first click is pending. A second click exactly 3 s later
    // still confirms; a later one arms again.
    const bool confirms = m_armedAt >= 0 && now - m_armedAt <= kConfirmWindowMs;
    log("fechar.clique", bj::object{{"confirma", confirms}, {"pontas", static_cast<std::int64_t>(legs.size())},
                                    {"vendiveis", sellable}});
    const bool oneOpen = sellable < static_cast<int>(legs.size());
    if (!confirms) {
        m_armedAt = now;
        const auto orders = static_cast<std::int64_t>(myOrders(false).size());
        const Notice cancela = avisos("cancelaOrdens", {orders}, "cancela " + std::to_string(orders) + " ordens abertas, ");
        const Notice soUma = avisos("soUmaPonta", {}, " (só uma ponta tem comprador)");
        const Notice pares = avisos("paresFicam", {sharesText(pr.pairs)}, " " + sharesText(pr.pairs) + " pares casados ficam como estão.");
        const auto n = static_cast<std::int64_t>(legs.size());
        // The plain text and the keyed notice below carry the same parts, so a change to one has
        // to be made in the other.
        const std::string text = (orders > 0 ? cancela.text : "") + "vende " + sharesText(total) + " cotas em "
            + (n == 1 ? "1 ponta" : std::to_string(n) + " pontas") + (oneOpen ? soUma.text : "") + " · resultado ~"
            + sign(estimate) + "$" + money(std::fabs(estimate)) + ". Clique de novo em 3s pra confirmar."
            + (pr.pairs >= kDust ? pares.text : "");
        if (m_fx.notice)
            m_fx.notice(avisos("confirmarSaida", {}, "Confirmar saída a mercado?"),
                        avisos("confirmarSaidaDetalhe",
                               {orders > 0 ? bj::value(cancela.toJson()) : bj::value(""), sharesText(total), n,
                                oneOpen ? bj::value(soUma.toJson()) : bj::value(""), sign(estimate), money(std::fabs(estimate)),
                                pr.pairs >= kDust ? bj::value(pares.toJson()) : bj::value("")},
                               text));
        done(Outcome{"armada"});
        return;
    }
    // Disarmed before anything is sent, so a further click after this exit asks for confirmation
    // again.
    m_armedAt = -1;
    auto run = start(std::move(done));
    // Cancels all of my orders on both tokens, whatever the cancelFirst setting says. The legs are
    // copied in, so the sizes and limits are those computed at the confirming click.
    cancelFirst(run, myOrders(false), [this, run, legs, oneOpen](bool ok) {
        if (!ok) {
            log("erro.cancelar", bj::object{{"mercado", true}});
            stopUncancelled(run);
            return;
        }
        for (const auto& leg : legs) {
            if (!leg.expected)
                continue;
            run->steps.emplace_back([this, leg](std::function<void(bool)> next) {
                OrderPlacement::Sell s;
                s.token = leg.token;
                s.price = leg.limit;
                s.size = leg.size;
                s.label = leg.main ? avisos("venderEste", {}, "Vender este resultado")
                                   : avisos("venderOposto", {}, "Vender o resultado oposto");
                // The expected fill, not the limit, so the placement can tell a sale that matched
                // through the book from one likely to rest.
                s.expectedPrice = leg.expected;
                m_placement.sellShares(s, [next](bool sold, std::string) { next(sold); });
            });
        }
        if (oneOpen)
            run->after = [this] {
                if (m_fx.notice)
                    m_fx.notice(avisos("pontaAberta", {}, "Uma ponta ficou aberta"),
                                avisos("pontaAbertaAjuda", {}, "Ninguém comprava esse lado agora; ele continua na sua posição."));
            };
        sendSteps(run, 0);
    });
}

} // namespace velkor
