/*
 * Keeps the position, average prices and realized profit of one market by merging quick local
 * signals with slower account reads. Order answers, order events and trade events can all report
 * the same fill, so the shares already counted per order decide how much of a report is new. A
 * read replaces the position in reconcile, unless a local change is too recent or a hold shows
 * that the read lags behind. Monotonic time drives these waits, wall time dates the stored
 * records. Owners learn of changes through the notify callback.
 */
#include "exchange/PositionAccounting.h"
#include "runtime/Ascii.h"

#include "diag/DiagLog.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <algorithm>
#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

constexpr double kDust = kDustShares;

// Gate for a fill's figures: shares above 0 and up to kMaxShares, price strictly between 0 and 1.
// NaN fails too, which is how a trade leg without a price gets rejected.
bool believable(double shares, double price)
{
    return std::isfinite(shares) && std::isfinite(price) && shares > 0 && shares <= PositionAccounting::kMaxShares
        && price > 0 && price < 1;
}

bj::object positionJson(const Position& p)
{
    return {{"size", p.size}, {"avgPrice", p.avgPrice}, {"oppSize", p.oppSize}, {"oppAvg", p.oppAvg}};
}

std::optional<Position> positionFrom(const bj::value& v)
{
    // All four numbers must be present and both sizes in range, or the whole record is refused; a
    // position is never restored by halves.
    const auto size = json::numberOf(v, "size"), avg = json::numberOf(v, "avgPrice");
    const auto oppSize = json::numberOf(v, "oppSize"), oppAvg = json::numberOf(v, "oppAvg");
    if (!size || !avg || !oppSize || !oppAvg || *size < 0 || *oppSize < 0 || *size > PositionAccounting::kMaxShares
        || *oppSize > PositionAccounting::kMaxShares)
        return std::nullopt;
    return Position{*size, *avg, *oppSize, *oppAvg};
}

// A stored record's time, compared as read: valid when 0 ≤ age < ttl.
bool fresh(const bj::value& record, std::string_view field, Millis now, Millis ttl)
{
    // A missing time yields age -1 and fails. So does a time ahead of `now`, as happens when the
    // wall clock has been set back since the record was written.
    const auto at = json::numberOf(record, field);
    const double age = at ? static_cast<double>(now) - *at : -1;
    return at && age >= 0 && age < static_cast<double>(ttl);
}

void removeStale(LocalStorage& storage, std::string_view prefix, std::string_view field, Millis now, Millis ttl)
{
    // Records under the prefix that no longer parse go the same way as expired ones; keys with
    // another prefix are left alone.
    for (const auto& key : storage.store().keys()) {
        if (key.rfind(prefix, 0) != 0)
            continue;
        const auto text = storage.store().get(key);
        const auto record = text ? json::parse(*text) : std::nullopt;
        if (!record || !fresh(*record, field, now, ttl))
            storage.store().remove(key);
    }
}

} // namespace

PositionAccounting::PositionAccounting(const Clock& clock, Timers& timers, DiagLog& diag, LocalStorage& storage,
                                       Market market, Effects effects)
    : m_clock(clock), m_timers(timers), m_diag(diag), m_storage(storage), m_market(std::move(market)),
      m_effects(std::move(effects)), m_deferred(std::make_unique<TimerSlot>(timers)),
      m_seenTimer(std::make_unique<TimerSlot>(timers))
{
    // Both loads come before recomputeShown, because the fee total draws on the restored fills and
    // the shown profit on the restored realized value.
    loadCache();
    loadFillsSeen();
    recomputeShown();
}

// Read callbacks hold only a weak pointer to m_alive, so an answer that arrives after destruction
// finds nothing to lock and leaves the object untouched.
PositionAccounting::~PositionAccounting() { *m_alive = false; }

std::optional<PositionAccounting::Side> PositionAccounting::sideOf(std::string_view token) const
{
    // Tested first because the market's own tokens may be empty, and an empty token would then
    // match one of them.
    if (token.empty())
        return std::nullopt;
    if (token == m_market.token)
        return Main;
    if (token == m_market.oppToken)
        return Opp;
    return std::nullopt;
}

bool PositionAccounting::knowsOrder(const std::string& id) const
{
    return m_counted.contains(id) || m_optimistic.contains(id) || m_known.contains(id);
}

void PositionAccounting::setHold(const Position& before, const std::string& orderId)
{
    // Call this after the position has changed: the current m_position is stored as the promised
    // state, and `before` must be a copy taken ahead of the change. reconcile compares a read
    // against both.
    m_hold = Hold{m_position, before, m_clock.monotonicMs() + kHoldMs, orderId};
}

bool PositionAccounting::applyOrderFill(const OrderFill& f)
{
    const auto side = sideOf(f.token);
    if (!side || f.orderId.empty() || !std::isfinite(f.matched) || !std::isfinite(f.price))
        return false;
    const Side s = *side;
    const bool buy = f.side == "BUY";
    // f.matched is the order's cumulative total, not an increment. With 30 already counted, a
    // report of 50 adds 20, and a repeat of 50 adds nothing, whichever channel it comes from.
    const double counted = m_counted.contains(f.orderId) ? m_counted[f.orderId] : 0;
    const double delta = f.matched - counted;
    const auto opt = m_optimistic.find(f.orderId);
    const Millis now = m_clock.monotonicMs();

    std::string action = "ignorar";
    double qty = 0;
    if (delta > kDust) {
        action = "aplicar";
        qty = delta;
    } else if (delta < -kDust && opt != m_optimistic.end() && buy && (f.matched > kDust || f.cancel)) {
        // An optimistic buy turned out smaller than its answer said. If a read was accepted after
        // the optimistic entry, the position already comes from the account and taking shares off
        // again would subtract twice, so "leitura" changes nothing; otherwise the excess is
        // removed.
        action = m_lastReadTime > opt->second.at ? "leitura" : "encolher";
        qty = -delta;
    }
    m_diag.record("ws.order", bj::object{{"id", f.orderId},
                                         {"origem", f.origin},
                                         {"lado", f.side},
                                         {"janela", s == Main ? "back" : "lay"},
                                         {"matched", f.matched},
                                         {"contado", counted},
                                         {"preco", f.price},
                                         {"acao", action},
                                         {"qtd", qty}});
    if (action == "ignorar") {
        // Ordinary repeats stay silent; only a total that falls by more than dust below the
        // counted one is recorded.
        if (f.matched < counted - kDust)
            m_diag.record("ordem.matched.recuou", bj::object{{"id", f.orderId}, {"matched", f.matched}, {"contado", counted}});
        return false;
    }
    if (action == "leitura")
        return false;

    double& size = sizeRef(s);
    double& avg = avgRef(s);
    if (action == "encolher") {
        // Takes the excess out at the price it was added at. With 50 at 0.30 plus an optimistic
        // 100 at 0.40, a real match of 60 makes qty 40: cost 55 - 16 = 39 over 110 shares, an
        // average of about 0.355, the same as if 60 had been bought from the start.
        const double b = size;
        const double e = std::min(qty, b);
        const double t = b - e;
        avg = t > 0 ? std::max(0.0, (b * avg - e * opt->second.price) / t) : 0;
        size = t > 0 ? t : 0;
        if (size <= 0)
            m_keptAvg[s] = false;
        m_counted[f.orderId] = f.matched;
        // A running hold still promises the larger size; without this update reconcile could bring
        // the removed shares back.
        if (m_hold && now < m_hold->until)
            m_hold->promised = m_position;
        notify();
        return true;
    }

    // This has to be a copy made before size and avg are written, since both refer to the live
    // position.
    const Position before = m_position;
    // Order events carry the limit price, not the execution price. The shares booked that way are
    // noted per order so that applyTradeEvent can correct the price once the trade arrives;
    // reports that come from trades already have the real price.
    if (f.origin.rfind("trade:", 0) != 0) {
        auto& at = m_atLimit[f.orderId];
        at.shares += qty;
        at.price = f.price;
    }
    if (buy) {
        const double b = size;
        size = b + qty;
        // Weighted average: 100 at 0.40 plus 50 at 0.46 gives (40 + 23) / 150 = 0.42. The divisor
        // is positive because qty exceeds dust here.
        avg = (b * avg + qty * f.price) / size;
    } else {
        const double b = size;
        // Profit is booked only on shares actually held. Selling 50 at 0.55 while holding 30 at
        // 0.40 books 30 × 0.15 = 4.5 and leaves size and average at 0.
        const double sold = std::min(qty, b);
        const double avgBefore = avg;
        size = std::max(0.0, b - qty);
        if (size <= 0)
            avg = 0;
        m_realized += (f.price - avgBefore) * sold;
        m_acceptance.markLocalChange(now);
        // The average before the sale and the shares really taken off are kept per order, because
        // undoLeg needs them if the trade later fails.
        m_sellAvg[f.orderId] = avgBefore;
        m_sellRemoved[f.orderId] += sold;
    }
    // Stores the reported total rather than the shares removed, so a sale capped by the held size
    // is not applied again on the next report.
    m_counted[f.orderId] = f.matched;
    // Marks the average as worked out from fills here; reconcile then prefers it to the read's
    // average while the sizes agree.
    m_keptAvg[s] = size > 0;
    m_lastLocalChange = now;
    if (qty > kDust)
        setHold(before, f.orderId);
    recomputeShown();
    notify();
    return true;
}

bool PositionAccounting::applyOrderEvent(const bj::value& event)
{
    // Nothing is applied unless the id, total, price, side and token all pass. Rejecting here
    // matters because an accepted event also adds the order to m_known, which later lets maker
    // trades be recognized as the user's own.
    const auto id = json::stringOf(event, "id");
    const auto matched = finiteNumberOf(event, "size_matched");
    const auto price = finiteNumberOf(event, "price");
    const std::string side = asciiUpper(json::stringOf(event, "side").value_or(""));
    const std::string token = tokenIdOf(event);
    if (!id || id->empty() || !matched || !price || (side != "BUY" && side != "SELL") || *matched < 0
        || *matched > kMaxShares || !(*price > 0 && *price < 1) || !sideOf(token)) {
        m_diag.record("ws.order.ignorada", bj::object{{"id", id.value_or("")}, {"token", token}});
        return false;
    }
    m_known.insert(*id);
    const std::string type = asciiUpper(json::stringOf(event, "type").value_or(""));
    // Shares of failed trades are taken off the reported total. With 100 matched and 40 failed the
    // order counts for 60, which agrees with the count undoLeg left behind; otherwise the failed
    // shares would be added back.
    double net = *matched - (m_failedShares.contains(*id) ? m_failedShares[*id] : 0);
    if (net <= kDust)
        net = 0;
    return applyOrderFill({*id, token, side, net, *price, type == "CANCELLATION", type == "PLACEMENT",
                           "ordem:" + (type.empty() ? std::string("?") : type)});
}

bool PositionAccounting::applyTradeEvent(const bj::value& event)
{
    const std::string status = asciiUpper(json::stringOf(event, "status").value_or(""));
    const auto tradeId = json::stringOf(event, "id");
    // A trade in retry is neither settled nor failed, so nothing is booked or undone until another
    // status arrives.
    if (status == "RETRYING")
        return false;
    if (!tradeId || tradeId->empty()) {
        m_diag.record("trade.ignorado", bj::object{{"motivo", "sem id"}});
        return false;
    }
    const std::string traderSide = asciiUpper(json::stringOf(event, "trader_side").value_or(""));
    const auto hash = json::stringOf(event, "transaction_hash");
    const auto* makers = json::member(event, "maker_orders");

    std::vector<Leg> legs;
    auto readLeg = [](const bj::value& v, std::string id, std::string token, std::string_view sizeKey) {
        Leg leg{std::move(id), std::move(token), asciiUpper(json::stringOf(v, "side").value_or("")), 0, 0};
        leg.shares = finiteNumberOf(v, sizeKey).value_or(0);
        // NaN instead of 0 marks a missing price; the taker branch may still replace it with a
        // price computed from the makers, and if not, the leg is refused.
        leg.price = finiteNumberOf(v, "price").value_or(std::nan(""));
        return leg;
    };
    // As maker, the user's part is one or more entries of maker_orders, which can also list other
    // people's orders. Only ids already met are taken, so an order must be known before its maker
    // trade can count.
    if (traderSide == "MAKER") {
        if (makers && makers->is_array())
            for (const auto& m : makers->get_array()) {
                const std::string id = json::stringOf(m, "order_id").value_or("");
                if (!id.empty() && knowsOrder(id))
                    legs.push_back(readLeg(m, id, tokenIdOf(m), "matched_amount"));
            }
    } else {
        Leg leg = readLeg(event, json::stringOf(event, "taker_order_id").value_or(""), tokenIdOf(event), "size");
        const std::string token = leg.token;
        double sum = 0, value = 0;
        if (makers && makers->is_array())
            for (const auto& m : makers->get_array()) {
                // Rebuilds the average execution price from the makers' entries. A maker on the
                // other token counts at 1 - price. Example: 60 at 0.40 on the same token and 40 at
                // 0.58 on the other give 24 + 16.8 = 40.8, or 0.408 per share over 100.
                const auto amount = finiteNumberOf(m, "matched_amount");
                const auto price = finiteNumberOf(m, "price");
                if (!amount || !price || *amount <= 0)
                    continue;
                sum += *amount;
                value += *amount * (tokenIdOf(m) == token ? *price : 1 - *price);
            }
        // The computed price is used only when the makers' amounts add up to the leg's size within
        // 0.1%; a partial list would give a skewed average, so the event's own price stays.
        if (sum > 0 && leg.shares > 0 && std::fabs(sum - leg.shares) <= 0.001 * leg.shares)
            leg.price = value / sum;
        legs.push_back(std::move(leg));
    }

    bool filled = false;
    for (const Leg& leg : legs) {
        if (leg.orderId.empty() || (leg.side != "BUY" && leg.side != "SELL") || !believable(leg.shares, leg.price)) {
            m_diag.record("trade.ignorado", bj::object{{"trade", *tradeId}, {"ordem", leg.orderId}, {"motivo", "perna invalida"}});
            continue;
        }
        if (!sideOf(leg.token)) {
            m_diag.record("trade.outro.mercado", bj::object{{"trade", *tradeId}, {"token", leg.token}});
            continue;
        }
        // One trade can fill several of the user's orders and is reported again as its status
        // advances, so trade and order together identify a leg.
        const std::string key = *tradeId + ":" + leg.orderId;
        m_known.insert(leg.orderId);
        if (status == "FAILED") {
            // The insert succeeds once per leg, so a repeated failure does not add to
            // m_failedShares again. This happens even when the leg was never booked, since order
            // events may still include its shares.
            if (m_failedLegs.insert(key).second) {
                m_failedShares[leg.orderId] += leg.shares;
                m_diag.record("trade.falhou", bj::object{{"trade", *tradeId}, {"ordem", leg.orderId}, {"qtd", leg.shares}});
            }
            // Only a leg that was booked is undone. It is erased first, and its shares leave the
            // trade total, so later legs of the same order are compared with a sum that excludes
            // it.
            if (const auto it = m_legs.find(key); it != m_legs.end()) {
                const double q = it->second;
                m_legs.erase(it);
                m_legInfo.erase(key);
                m_tradeTotal[leg.orderId] = std::max(0.0, m_tradeTotal[leg.orderId] - q);
                undoLeg(key, leg, q);
                filled = true;
            }
            continue;
        }
        bool fresh = false;
        // A leg seen before adds no shares. Its transaction hash may only come with a later
        // status, and it is stored because hashes give the firmest match against the fills of a
        // read.
        if (m_legs.contains(key)) {
            for (auto& seen : m_seen)
                if (seen.key == key && hash && !hash->empty() && seen.hash != hash) {
                    seen.hash = hash;
                    fillsSeenChanged();
                }
        } else if (m_failedLegs.contains(key)) {
            continue; // a leg already reported failed is not revived by a late event
        } else {
            fresh = true;
            m_legs[key] = leg.shares;
            m_legInfo[key] = leg;
            m_tradeTotal[leg.orderId] += leg.shares;
            const Millis wall = m_clock.wallMs();
            m_seen.push_back({key, leg.shares, leg.price, traderSide == "TAKER", leg.token, leg.side, wall,
                              hash && !hash->empty() ? hash : std::nullopt});
            // Live fills keep seconds, hence the division; expired ones are dropped whenever a new
            // one is added.
            std::erase_if(m_live, [&](const LiveFill& l) { return wall / 1000 - l.t >= kLiveFillMs / 1000; });
            m_live.push_back({key, wall / 1000, leg.token, leg.side, leg.shares, leg.price});
            fillsSeenChanged();
            if (m_effects.fillTone)
                m_effects.fillTone(leg.side);
        }
        // Passes the sum of the order's trades, not this leg alone, so it can be compared with the
        // cumulative total from order events. If an event already counted 50, a first trade of 50
        // adds nothing, and only the price correction below remains to be done.
        if (applyOrderFill({leg.orderId, leg.token, leg.side, m_tradeTotal[leg.orderId], leg.price, false, false,
                            "trade:" + status}))
            filled = true;
        if (!fresh)
            continue;
        // From here on the leg only corrects a price. It applies to shares that an order event
        // booked at the limit; without such shares the leg's own price is already in the figures.
        const auto at = m_atLimit.find(leg.orderId);
        if (at == m_atLimit.end() || at->second.shares <= 0)
            continue;
        const double shares = std::max(kDust, std::min(leg.shares, at->second.shares));
        if (std::fabs(leg.price - at->second.price) < 1e-9)
            continue;
        // Difference in cash between real and assumed price. A buy of 50 booked at 0.45 that
        // traded at 0.43 gives d = -1, and an average of 0.45 over 50 shares becomes (22.5 - 1) /
        // 50 = 0.43. For a sale the same difference goes into realized profit.
        const double d = shares * (leg.price - at->second.price);
        // Corrected shares are used up, so the next leg of this order can only adjust what is
        // still booked at the limit.
        at->second.shares = std::max(0.0, at->second.shares - shares);
        m_diag.record("preco.corrigido", bj::object{{"ordem", leg.orderId}, {"limite", at->second.price},
                                                    {"preco", leg.price}, {"qtd", shares}});
        const Side s = *sideOf(leg.token);
        if (leg.side == "BUY") {
            const double size = sizeRef(s);
            if (size > 0)
                avgRef(s) = std::max(0.0, (size * avgRef(s) + d) / size);
        } else {
            m_realized += d;
            m_acceptance.markLocalChange(m_clock.monotonicMs());
        }
        filled = true;
        recomputeShown();
        notify();
    }
    return filled;
}

void PositionAccounting::undoLeg(const std::string& key, const Leg& leg, double q)
{
    const auto side = sideOf(leg.token);
    if (!side)
        return;
    double& size = sizeRef(*side);
    double& avg = avgRef(*side);
    const double b = size, a = avg;
    if (leg.side == "SELL") {
        // Only what the sale actually took off is given back.
        double& removed = m_sellRemoved[leg.orderId];
        // A sale larger than the holding removed less than q, and giving back all of q would
        // create shares that were never there.
        const double r = std::min(q, removed);
        removed -= r;
        const double s = m_sellAvg.contains(leg.orderId) ? m_sellAvg[leg.orderId] : a;
        if (r > 0) {
            size = b + r;
            // The shares return at the average they had before the sale, and the profit booked on
            // them is reversed. If 30 bought at 0.40 were sold at 0.55, undoing restores 30 at
            // 0.40 and takes 4.5 off realized.
            avg = (b * a + r * s) / size;
            m_realized -= (leg.price - s) * r;
            m_acceptance.markLocalChange(m_clock.monotonicMs());
        }
    } else {
        // The reverse of a buy: shares and their cost leave together, limited to what is still
        // held, and the average is floored at 0 in case later sales have changed the cost left.
        const double i = std::min(q, b);
        size = b - i;
        avg = size > 0 ? std::max(0.0, (b * a - i * leg.price) / size) : 0;
        if (size <= 0)
            size = 0;
    }
    m_diag.record("trade.desfeito", bj::object{{"chave", key}, {"lado", leg.side}, {"qtd", q}});
    // Lowers the order's count to match, so that an order event, whose total is reduced by the
    // same failed shares, sees no difference.
    m_counted[leg.orderId] = std::max(0.0, (m_counted.contains(leg.orderId) ? m_counted[leg.orderId] : 0) - q);
    // The failed fill must also leave the stored and live lists, or it would go on being charged a
    // fee and shown among the fills.
    std::erase_if(m_seen, [&](const SeenFill& f) { return f.key == key; });
    std::erase_if(m_live, [&](const LiveFill& f) { return f.key == key; });
    fillsSeenChanged();
    // The hold promises a position that includes the failed trade; left in place, it could
    // override the correct read requested below.
    m_hold.reset();
    recomputeShown();
    notify();
    refreshPosition();
}

namespace {

struct AckFill {
    double shares = 0;
    double price = 0;
};

std::optional<AckFill> ackFill(const OrderAnswer& answer, bool buy, double limit, double orderSize)
{
    // Other statuses are taken as no immediate fill, so the order then waits for its events.
    const std::string status = asciiUpper(answer.status);
    if (status != "MATCHED" && status != "DELAYED")
        return std::nullopt;
    const double making = answer.makingAmount.value_or(0), taking = answer.takingAmount.value_or(0);
    if (!(making >= 0) || !(taking >= 0) || (making == 0 && taking == 0))
        return std::nullopt;
    std::optional<AckFill> best;
    // The answer does not say which amount is shares, nor whether the amounts are in millionths,
    // so all four readings are tried. Buying 100 at a limit of 0.40 with making 40000000 and
    // taking 100000000: unscaled, both exceed the order; scaled, 100 shares for 40 cash is 0.40
    // and fits, while 40 shares for 100 cash is 2.5 and does not.
    for (const double scale : {1e-6, 1.0})
        for (const bool sharesAreTaking : {true, false}) {
            const double shares = (sharesAreTaking ? taking : making) * scale;
            const double cash = (sharesAreTaking ? making : taking) * scale;
            if (shares < kDust || shares > orderSize + kDust || !(cash > 0))
                continue;
            const double price = cash / shares;
            if (!(price > 0 && price < 1))
                continue;
            // The price may miss the limit by half a cent at most: a buy cannot cost much more
            // than its limit, nor a sale bring much less.
            if (buy ? price > limit + 0.005 : price < limit - 0.005)
                continue;
            // When several readings pass, the smallest share count wins, so the optimistic booking
            // errs low and later events can add the rest.
            if (!best || shares < best->shares)
                best = AckFill{std::min(shares, orderSize), price};
        }
    return best;
}

} // namespace

bool PositionAccounting::applyBuyAck(const Ack& ack)
{
    const auto side = sideOf(ack.token);
    const auto fill = ackFill(ack.answer, true, ack.limitPrice, ack.orderSize);
    m_diag.record("otimista.compra", bj::object{{"id", ack.orderId}, {"status", ack.answer.status},
                                                {"qtd", fill ? fill->shares : 0.0}, {"preco", fill ? fill->price : 0.0}});
    if (!side || ack.orderId.empty())
        return false;
    // Recorded even when the answer shows no fill, so that a later maker trade on this resting
    // order is recognized.
    m_known.insert(ack.orderId);
    // An event may overtake the answer. Once it has counted shares, booking the answer as well
    // would double them.
    if (!fill || (m_counted.contains(ack.orderId) && m_counted[ack.orderId] > 0))
        return false;
    const Millis now = m_clock.monotonicMs();
    const Position before = m_position;
    // From now on order and trade totals are measured against this count: an equal total changes
    // nothing, a larger one adds the difference, and a smaller one can shrink the entry through
    // m_optimistic.
    m_counted[ack.orderId] = fill->shares;
    m_optimistic[ack.orderId] = {*side, fill->price, now};
    double& size = sizeRef(*side);
    double& avg = avgRef(*side);
    const double b = size;
    size = b + fill->shares;
    avg = (b * avg + fill->shares * fill->price) / size;
    m_keptAvg[*side] = true;
    m_lastLocalChange = now;
    setHold(before, ack.orderId);
    recomputeShown();
    notify();
    return true;
}

bool PositionAccounting::applySellAck(const Ack& ack)
{
    const auto side = sideOf(ack.token);
    const auto fill = ackFill(ack.answer, false, ack.limitPrice, ack.orderSize);
    if (!side || ack.orderId.empty())
        return false;
    m_known.insert(ack.orderId);
    // As with buys, the answer counts only if no event has booked the order yet.
    if (!fill || fill->shares <= kDust || (m_counted.contains(ack.orderId) && m_counted[ack.orderId] > 0))
        return false;
    double& size = sizeRef(*side);
    double& avg = avgRef(*side);
    // With nothing held there is nothing to take off, and returning before m_counted is written
    // leaves the order to its events.
    if (size <= 0)
        return false;
    const Millis now = m_clock.monotonicMs();
    const Position before = m_position;
    // Counts the whole fill even if the holding covers only part of it. No m_optimistic entry is
    // made, so a later smaller total does not put sold shares back.
    m_counted[ack.orderId] = fill->shares;
    const double reduce = std::min(fill->shares, size);
    const double avgBefore = avg;
    size -= reduce;
    if (size <= 0) {
        size = 0;
        avg = 0;
    }
    m_realized += (fill->price - avgBefore) * reduce;
    m_acceptance.markLocalChange(now);
    m_sellAvg[ack.orderId] = avgBefore;
    m_sellRemoved[ack.orderId] += reduce;
    setHold(before, ack.orderId);
    m_lastLocalChange = now;
    recomputeShown();
    notify();
    return true;
}

void PositionAccounting::deferRead(Millis sinceLocal)
{
    // One pending timer is enough: when it fires, refreshPosition checks the quiet time again and
    // defers once more if another change came in between.
    if (m_deferred->active())
        return;
    m_deferred->start(kQuietMs - sinceLocal + kQuietSlackMs, [this] { refreshPosition(); });
}

void PositionAccounting::refreshPosition()
{
    if (m_market.token.empty() || m_market.wallet.empty())
        return;
    const Millis now = m_clock.monotonicMs();
    // A read taken right after a local change would probably miss it. A negative m_lastLocalChange
    // means there has been none, so the first read is not delayed.
    if (m_lastLocalChange >= 0 && now - m_lastLocalChange < kQuietMs) {
        deferRead(now - m_lastLocalChange);
        return;
    }
    // Each request takes a new number, and only the answer to the latest is used; a slow older
    // answer cannot overwrite a newer one.
    const std::uint64_t seq = ++m_readSeq;
    auto done = [this, alive = std::weak_ptr<bool>(m_alive), seq](std::optional<PositionRead> read) {
        if (alive.lock())
            onRead(seq, std::move(read));
    };
    // A known condition id allows a read of this market alone; otherwise the whole wallet is read
    // and reconcile picks out the two tokens.
    if (!m_market.conditionId.empty()) {
        if (m_effects.readMarket)
            m_effects.readMarket(m_market.conditionId, m_market.wallet, std::move(done));
    } else if (m_effects.readWallet) {
        m_effects.readWallet(m_market.wallet, std::move(done));
    }
}

void PositionAccounting::onRead(std::uint64_t seq, std::optional<PositionRead> read)
{
    if (seq != m_readSeq || !read)
        return;
    const Millis now = m_clock.monotonicMs();
    // Checked again because a fill may have landed while the read was under way. That answer is
    // dropped and a new read scheduled.
    if (m_lastLocalChange >= 0 && now - m_lastLocalChange < kQuietMs) {
        deferRead(now - m_lastLocalChange);
        return;
    }
    // One unusable entry rejects the whole read, since skipping just that entry would make
    // reconcile treat the token as not held.
    for (const auto& p : read->positions)
        if (!std::isfinite(p.size) || p.size > kMaxShares || !std::isfinite(p.avgPrice)) {
            m_diag.record("rest.posicao.ignorada", bj::object{{"token", p.tokenId}});
            return;
        }
    reconcile(*read);
}

void PositionAccounting::reconcile(const PositionRead& read)
{
    const Millis now = m_clock.monotonicMs();
    const Position shown = m_position;
    // Starts from zero on both sides, so a token absent from the read means the position is
    // closed.
    Position got;
    for (const auto& p : read.positions) {
        if (!(p.size > 0))
            continue;
        if (p.tokenId == m_market.token) {
            got.size = p.size;
            got.avgPrice = p.avgPrice;
        } else if (!m_market.oppToken.empty() && p.tokenId == m_market.oppToken) {
            got.oppSize = p.size;
            got.oppAvg = p.avgPrice;
        }
    }

    // -1: no current price.
    const double current = m_effects.currentPrice ? m_effects.currentPrice().value_or(-1) : -1;
    for (const Side s : {Main, Opp}) {
        double& size = s == Main ? got.size : got.oppSize;
        double& avg = s == Main ? got.avgPrice : got.oppAvg;
        const double shownSize = s == Main ? shown.size : shown.oppSize;
        const double shownAvg = s == Main ? shown.avgPrice : shown.oppAvg;
        if (size > 0) {
            // Keeps the average computed from fills while the read's size agrees within about
            // 0.01; this avoids a jump when the account's average differs slightly.
            if (m_keptAvg[s] && shownAvg > 0 && std::fabs(size - shownSize) <= 0.010000001)
                avg = shownAvg;
            else if (!(avg > 0)) {
                // The read has shares but no average. The shown average comes first, then the
                // current price, mirrored for the opposite token: 0.35 becomes 0.65. With neither,
                // the read is ignored for this side, because a made-up cost would distort the
                // outcomes.
                if (shownAvg > 0)
                    avg = shownAvg;
                else if (current > 0 && current < 1)
                    avg = s == Main ? current : 1 - current;
                else {
                    size = shownSize;
                    avg = shownAvg;
                }
            }
        }
        // The mark survives only if the kept average was really used; once the read's own average
        // is adopted, later reads may update it freely.
        m_keptAvg[s] = m_keptAvg[s] && size > 0 && avg == shownAvg;
    }

    const bool holding = m_hold && now < m_hold->until;
    if (holding) {
        bool kept = false;
        for (const Side s : {Main, Opp}) {
            const double promised = s == Main ? m_hold->promised.size : m_hold->promised.oppSize;
            const double before = s == Main ? m_hold->before.size : m_hold->before.oppSize;
            const double readSize = s == Main ? got.size : got.oppSize;
            // The read lags if it has not moved from the old size towards the promised one. Going
            // from 100 to a promised 120, a read of 100 is overridden with 120, while 110 or 120
            // is accepted. `fell` is the same test for sales.
            const bool rose = promised > before + kDust && readSize <= before + kDust && readSize < promised - kDust;
            const bool fell = promised < before - kDust && readSize >= before - kDust && readSize > promised + kDust;
            if (rose || fell) {
                kept = true;
                (s == Main ? got.size : got.oppSize) = promised;
                (s == Main ? got.avgPrice : got.oppAvg) = s == Main ? m_hold->promised.avgPrice : m_hold->promised.oppAvg;
            }
        }
        // The read has caught up on both sides, so the hold is no longer needed even if its time
        // has not run out.
        if (!kept)
            m_hold.reset();
    } else {
        m_hold.reset();
        // Set only when no hold is in force, because applyOrderFill relies on it to know that a
        // read has replaced an optimistic entry.
        m_lastReadTime = now;
    }

    m_position = got;
    if (std::fabs(got.size - shown.size) > kDust || std::fabs(got.oppSize - shown.oppSize) > kDust
        || std::fabs(got.avgPrice - shown.avgPrice) > 0.0005 || std::fabs(got.oppAvg - shown.oppAvg) > 0.0005)
        m_diag.record("posicao.exibida", positionJson(got));
    m_diag.record("rest.posicao", bj::object{{"posicoes", static_cast<std::int64_t>(read.positions.size())},
                                             {"realizado", read.realized ? bj::value(*read.realized) : bj::value(nullptr)},
                                             {"segurando", holding}});
    m_pnlKnown = true;
    m_lastRead = read;
    m_readApprox = read.approx;
    // A read without a realized value leaves the local one as it is.
    if (read.realized)
        acceptRealized(read);
    recomputeShown();
    if (!m_market.conditionId.empty())
        saveCache();
    notify();
}

void PositionAccounting::acceptRealized(const PositionRead& read)
{
    // The acceptance object decides whether the account's figure replaces the local one; with no
    // value returned, the sum kept from fills stands.
    if (const auto v = m_acceptance.offer(*read.realized, m_realized, m_clock.monotonicMs()))
        m_realized = *v;
}

void PositionAccounting::correctToBalance(const std::string& token, double balance)
{
    const auto side = sideOf(token);
    if (!side || !std::isfinite(balance) || balance < 0)
        return;
    double& size = sizeRef(*side);
    // Works downwards only: a balance above the shown size is left to the fills and reads to
    // explain.
    if (size <= balance + kDust)
        return;
    m_diag.record("posicao.pelo.saldo", bj::object{{"token", token}, {"exibido", size}, {"saldo", balance}});
    // The average stays for the remaining shares and is cleared only at zero. The hold goes too,
    // since its promised size could otherwise bring the removed shares back at the next read.
    size = balance;
    if (balance <= 0)
        avgRef(*side) = 0;
    m_hold.reset();
    recomputeShown();
    notify();
    refreshPosition();
}

void PositionAccounting::setFeeDescriptor(std::optional<FeeDescriptor> fd)
{
    m_fd = fd;
    m_diag.record("taxa.mercado", fd ? bj::value(fd->toJson()) : bj::value(nullptr));
    recomputeShown();
    notify();
}

void PositionAccounting::setShowFees(bool on)
{
    if (m_showFees == on)
        return;
    m_showFees = on;
    recomputeShown();
    notify();
}

void PositionAccounting::mergeDone() { m_acceptance.openJumpWindow(m_clock.monotonicMs()); }

// Tells recomputeShown whether the fills seen here can stand for the fee history when no read with
// known fees exists.
bool PositionAccounting::feeCoverage() const { return m_seenAtOpen || m_acceptance.firstAcceptedZero(); }

std::size_t PositionAccounting::fillsWithoutSide() const
{
    if (!m_lastRead)
        return 0;
    // Counts fills whose taker flag is absent, not those where it is false; a single one is enough
    // to mark the shown profit approximate.
    return static_cast<std::size_t>(
        std::count_if(m_lastRead->fills.begin(), m_lastRead->fills.end(), [](const Fill& f) { return !f.taker; }));
}

void PositionAccounting::recomputeShown()
{
    double total = 0;
    bool approx = m_readApprox;
    std::size_t fromRead = 0, fromSeen = 0;
    if (m_showFees) {
        const Millis wall = m_clock.wallMs();
        if (m_lastRead && m_lastRead->taxaConhecida) {
            // Pairs are one to one: a read fill already claimed is skipped, so two equal fills
            // seen here need two equal fills in the read.
            std::vector<bool> used(m_lastRead->fills.size(), false);
            for (const auto& f : m_lastRead->fills) {
                total += fillFee(m_fd, f.size, f.price, !f.taker.value_or(true));
                ++fromRead;
            }
            for (const auto& s : m_seen) {
                if (s.token.empty() || s.side.empty())
                    continue;
                std::optional<std::size_t> match;
                for (std::size_t i = 0; i < m_lastRead->fills.size() && !match; ++i) {
                    const Fill& f = m_lastRead->fills[i];
                    if (used[i])
                        continue;
                    // Hashes decide alone when both sides have one. Otherwise token, side and size
                    // within 0.0005 must agree.
                    if (s.hash && f.hash ? *s.hash == *f.hash
                                         : f.asset == s.token && f.side == s.side && std::fabs(f.size - s.q) <= 0.0005)
                        match = i;
                }
                if (!match) {
                    // The read may not list a recent fill yet, so its fee is added from the seen
                    // copy. Past the age limit an unmatched fill is left out.
                    if (wall - s.em <= kUnmatchedSeenMaxAgeMs) {
                        total += fillFee(m_fd, s.q, s.p, !s.taker);
                        ++fromSeen;
                    }
                    continue;
                }
                used[*match] = true;
                const Fill& f = m_lastRead->fills[*match];
                if (!f.taker)
                    total += fillFee(m_fd, s.q, s.p, !s.taker);
                else if (!*f.taker && s.taker)
                    total += fillFee(m_fd, s.q, s.p, false);
            }
        } else if (feeCoverage()) {
            for (const auto& s : m_seen) {
                if (s.token.empty() || s.side.empty())
                    continue;
                total += fillFee(m_fd, s.q, s.p, !s.taker);
                ++fromSeen;
            }
        } else {
            // There is no fee source that covers the history, so the total stays 0 and the profit
            // is flagged as approximate.
            approx = true;
        }
        if (m_lastRead && fillsWithoutSide() > 0)
            approx = true;
    }
    // Logged only when the number of fills behind the total changes, since this method runs after
    // nearly every update.
    if (fromRead != m_lastFeeCounts[0] || fromSeen != m_lastFeeCounts[1]) {
        m_lastFeeCounts[0] = fromRead;
        m_lastFeeCounts[1] = fromSeen;
        if (m_showFees)
            m_diag.record("taxa.fonte", bj::object{{"leitura", static_cast<std::int64_t>(fromRead)},
                                                   {"vistos", static_cast<std::int64_t>(fromSeen)}, {"total", total}});
    }
    m_feeTotal = total;
    m_pnlApprox = approx;
    const double shown = realizedPnl();
    if (std::fabs(shown - m_lastShownPnl) >= 0.005) {
        m_diag.record("pnl.exibido", bj::object{{"realizado", m_realized}, {"taxa", total}, {"exibido", shown}});
        m_lastShownPnl = shown;
    }
}

std::vector<PositionAccounting::MatchedFill> PositionAccounting::myFills() const
{
    std::vector<MatchedFill> out;
    auto make = [&](std::int64_t t, const std::string& token, const std::string& side, double size, double price,
                    bool live) {
        const bool opp = token == m_market.oppToken && !token.empty();
        const bool buy = side == "BUY";
        // `buy != opp` puts both tokens on one ladder: buying the main token or selling the
        // opposite one is a back. Odds follow the same view, so an opposite token at 0.60 is 0.40
        // on the ladder, or odds of 2.5.
        MatchedFill m{t, token, side, size, price, buy != opp, 0, fillValue(size, price, buy, m_fd, m_showFees), live};
        const double ladderPrice = opp ? 1 - price : price;
        m.odds = ladderPrice > 0 ? 1 / ladderPrice : 0;
        return m;
    };
    if (m_lastRead)
        for (const auto& f : m_lastRead->fills)
            if (sideOf(f.asset))
                out.push_back(make(f.time, f.asset, f.side, f.size, f.price, false));
    const std::int64_t nowS = m_clock.wallMs() / 1000;
    for (const auto& l : m_live) {
        if (nowS - l.t >= kLiveFillMs / 1000)
            continue;
        // A live fill is shown until the read lists the same one. Size, price and time are
        // compared with tolerances, since the two sources may round differently, and without this
        // test the fill would appear twice.
        const bool inRead = m_lastRead && std::any_of(m_lastRead->fills.begin(), m_lastRead->fills.end(), [&](const Fill& f) {
            return f.asset == l.token && f.side == l.side && std::fabs(f.size - l.size) <= 0.01
                && std::fabs(f.price - l.price) <= 0.001 && std::llabs(f.time - l.t) <= kLiveFillMatchS;
        });
        if (!inRead)
            out.push_back(make(l.t, l.token, l.side, l.size, l.price, true));
    }
    return out;
}

void PositionAccounting::saveCache()
{
    const Millis wall = m_clock.wallMs();
    // Expired records of other markets are cleared before writing, which keeps the storage from
    // filling up with markets no longer visited.
    removeStale(m_storage, keys::kPnlPrefix, "at", wall, kPnlCacheTtlMs);
    const bj::object record{{"position", positionJson(m_position)},
                            {"realized", m_realized},
                            {"approx", m_readApprox},
                            {"at", wall},
                            {"wallet", m_market.wallet}};
    m_storage.safeWrite(std::string(keys::kPnlPrefix) + m_market.conditionId, json::write(record));
}

void PositionAccounting::loadCache()
{
    if (m_market.conditionId.empty())
        return;
    const auto text = m_storage.store().get(std::string(keys::kPnlPrefix) + m_market.conditionId);
    const auto record = text ? json::parse(*text) : std::nullopt;
    if (!record || !fresh(*record, "at", m_clock.wallMs(), kPnlCacheTtlMs))
        return;
    // A record of another wallet is not this account's position.
    if (json::stringOf(*record, "wallet").value_or("") != m_market.wallet)
        return;
    const auto* pos = json::member(*record, "position");
    const auto position = pos ? positionFrom(*pos) : std::nullopt;
    const auto realized = finiteNumberOf(*record, "realized");
    if (!position || !realized)
        return;
    // Assigned only after every check has passed, so a bad record leaves the initial state whole.
    // The values stand until the first accepted read.
    m_position = *position;
    m_realized = *realized;
    m_readApprox = json::boolOf(*record, "approx").value_or(false);
    m_pnlKnown = true;
}

void PositionAccounting::loadFillsSeen()
{
    if (m_market.conditionId.empty())
        return;
    const auto text = m_storage.store().get(std::string(keys::kFillSeenPrefix) + m_market.conditionId);
    const auto record = text ? json::parse(*text) : std::nullopt;
    const Millis wall = m_clock.wallMs();
    if (!record || !fresh(*record, "at", wall, kFillSeenTtlMs)
        || json::stringOf(*record, "wallet").value_or("") != m_market.wallet)
        return;
    const auto* fills = json::member(*record, "fills");
    if (!fills || !fills->is_array())
        return;
    for (const auto& pair : fills->get_array()) {
        // Each entry is a pair of leg key and object, as written by writeFillsSeen; one with
        // another shape is skipped without losing the rest.
        if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string())
            continue;
        const auto& e = pair.get_array()[1];
        SeenFill f;
        f.key = std::string(pair.get_array()[0].get_string());
        f.q = finiteNumberOf(e, "q").value_or(0);
        f.p = finiteNumberOf(e, "p").value_or(0);
        f.taker = json::boolOf(e, "t").value_or(false);
        f.token = json::stringOf(e, "a").value_or("");
        f.side = json::stringOf(e, "s").value_or("");
        f.em = static_cast<Millis>(finiteNumberOf(e, "em").value_or(0));
        if (auto h = json::stringOf(e, "h"); h && !h->empty())
            f.hash = h;
        if (!believable(f.q, f.p))
            continue;
        m_seen.push_back(std::move(f));
    }
    // Set only from stored fills, not from those arriving later, so it tells whether this market's
    // fills were already being followed before this object was built.
    m_seenAtOpen = !m_seen.empty();
}

void PositionAccounting::fillsSeenChanged()
{
    if (m_market.conditionId.empty())
        return;
    m_seenDirty = true;
    const Millis now = m_clock.monotonicMs();
    // The first change is written at once. Later ones within the spacing share a single timer set
    // for the time left, so a burst of fills costs one write, not one each.
    if (m_seenWrittenAt < 0 || now - m_seenWrittenAt >= kFillSeenWriteSpacingMs) {
        writeFillsSeen();
        return;
    }
    if (!m_seenTimer->active())
        m_seenTimer->start(m_seenWrittenAt + kFillSeenWriteSpacingMs - now, [this] { writeFillsSeen(); });
}

void PositionAccounting::flushFillsSeen()
{
    if (m_seenDirty)
        writeFillsSeen();
}

void PositionAccounting::writeFillsSeen()
{
    // This write covers whatever the pending timer was meant to save, including when
    // flushFillsSeen calls ahead of it.
    m_seenTimer->cancel();
    if (!m_seenDirty || m_market.conditionId.empty())
        return;
    m_seenDirty = false;
    m_seenWrittenAt = m_clock.monotonicMs();
    // New fills are appended, so trimming from the front drops the oldest and keeps the latest
    // kFillSeenMax, in memory as well as in storage.
    if (m_seen.size() > kFillSeenMax)
        m_seen.erase(m_seen.begin(), m_seen.end() - static_cast<std::ptrdiff_t>(kFillSeenMax));
    bj::array fills;
    for (const auto& f : m_seen) {
        bj::object e{{"q", f.q}, {"p", f.p}, {"t", f.taker}, {"a", f.token}, {"s", f.side}, {"em", f.em}};
        e["h"] = f.hash ? bj::value(*f.hash) : bj::value(nullptr);
        fills.push_back(bj::array{bj::value(f.key), std::move(e)});
    }
    const Millis wall = m_clock.wallMs();
    const std::string key = std::string(keys::kFillSeenPrefix) + m_market.conditionId;
    const std::string text = json::write(bj::object{{"at", wall}, {"wallet", m_market.wallet}, {"fills", std::move(fills)}});
    if (m_storage.safeWrite(key, text))
        return;
    // The write failed, so expired records are cleared to make room and it is tried once more. A
    // second failure is only recorded; the fills stay in memory and the next change writes the
    // full list again.
    removeStale(m_storage, keys::kFillSeenPrefix, "at", wall, kFillSeenTtlMs);
    m_storage.sweepExpiredCaches(wall);
    if (!m_storage.store().set(key, text))
        m_diag.record("fillseen.falhou", bj::object{{"fills", static_cast<std::int64_t>(m_seen.size())}});
}

void PositionAccounting::notify()
{
    if (m_effects.changed)
        m_effects.changed();
}

bj::object PositionAccounting::toJson() const
{
    bj::array fills;
    for (const auto& f : myFills())
        fills.push_back(bj::object{{"t", f.time},     {"token", f.token}, {"side", f.side},   {"size", f.size},
                                   {"price", f.price}, {"back", f.back},  {"odds", f.odds},   {"value", f.value},
                                   {"live", f.live}});
    // Outcomes use realizedPnl(), the same figure sent below, so the win and lose values agree
    // with the profit shown beside them.
    const Outcomes o = outcomes(m_position, realizedPnl());
    bj::object out{{"position", positionJson(m_position)},
                   {"hasPosition", hasPosition()},
                   {"realized", m_realized},
                   {"realizedPnl", realizedPnl()},
                   {"feeTotal", m_feeTotal},
                   {"pnlConhecido", m_pnlKnown},
                   {"pnlApprox", m_pnlApprox},
                   {"ifWins", o.ifWins},
                   {"ifLoses", o.ifLoses},
                   {"locked", o.locked()},
                   {"showFees", m_showFees},
                   {"myFills", std::move(fills)},
                   {"fillsSemLado", static_cast<std::int64_t>(fillsWithoutSide())},
                   {"taxaCobertura", feeCoverage()}};
    out["fd"] = m_fd ? bj::value(m_fd->toJson()) : bj::value(nullptr);
    return out;
}

} // namespace velkor
