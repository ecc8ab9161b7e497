/*
 * Keeps the open orders of two tokens by merging numbered list reads with orders reported between
 * reads. refresh() records a want, start() turns it into one read, and answered() takes the
 * result, purges the side maps, lets probe() ask about confirmed orders the list lacks, and
 * schedules a follow-up if another want arrived meanwhile. shown() computes the merged view on
 * demand and rows() turns it into JSON. The sources are joined by order id, and an id in m_dead
 * overrides them all and is never taken out.
 */
#include "ladder/OpenOrdersList.h"
#include "runtime/Ascii.h"

#include "diag/DiagLog.h"
#include "exchange/AnswerReaders.h"
#include "runtime/Json.h"

#include <algorithm>
#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

constexpr double kMaxShares = 1e9;

} // namespace

std::optional<OpenOrder> OpenOrder::read(const bj::value& v)
{
    OpenOrder o;
    o.id = json::stringOf(v, "id").value_or("");
    o.token = tokenIdOf(v);
    o.side = asciiUpper(json::stringOf(v, "side").value_or(""));
    const auto price = finiteNumberOf(v, "price");
    auto size = finiteNumberOf(v, "original_size");
    if (!size)
        size = finiteNumberOf(v, "size");
    const auto matched = finiteNumberOf(v, "size_matched").value_or(0);
    // The matched amount is not compared with the size, so a remainder can be negative here;
    // rows() leaves such an order out.
    if (o.id.empty() || o.token.empty() || (o.side != "BUY" && o.side != "SELL") || !price || !(*price > 0 && *price < 1)
        || !size || *size <= 0 || *size > kMaxShares || matched < 0 || matched > kMaxShares)
        return std::nullopt;
    o.price = *price;
    o.originalSize = *size;
    o.sizeMatched = matched;
    o.status = asciiUpper(json::stringOf(v, "status").value_or(""));
    // Only a value that fits unix seconds is taken: a millisecond stamp such as 1.7e12 leaves
    // createdAt at 0, unknown.
    if (const auto created = finiteNumberOf(v, "created_at"); created && *created > 0 && *created < 1e11)
        o.createdAt = static_cast<std::int64_t>(*created);
    return o;
}

OpenOrdersList::OpenOrdersList(const Clock& clock, Timers& timers, DiagLog& diag, std::string token,
                               std::string oppToken, Effects effects)
    : m_clock(clock), m_timers(timers), m_diag(diag), m_token(std::move(token)), m_opp(std::move(oppToken)),
      m_fx(std::move(effects)), m_spacing(timers), m_readLimit(timers)
{
}

// Read and probe callbacks hold a weak_ptr to m_alive and return once it no longer locks, which is
// when this member is destroyed.
OpenOrdersList::~OpenOrdersList() { *m_alive = false; }

void OpenOrdersList::refresh(bool silent, Millis maxAgeMs)
{
    // Wants waiting for the same read merge to the strictest: one non-silent caller makes it
    // non-silent, and the smallest accepted age wins, so 0 beats 5000.
    m_wantedSilent = m_wanted ? (m_wantedSilent && silent) : silent;
    m_wantedMaxAge = m_wanted ? std::min(m_wantedMaxAge, maxAgeMs) : maxAgeMs;
    if (m_wanted)
        ++m_coalesced;
    m_wanted = true;
    // The want is not lost here: answered() or the running spacing timer picks it up.
    if (m_inFlight || m_spacing.active())
        return;
    const Millis now = m_clock.monotonicMs();
    // Spacing counts from the start of the last read, not its answer: started at 1000 and asked at
    // 1200, the next one waits 300 ms. A negative m_lastStart means no read has started yet.
    if (m_lastStart >= 0 && now - m_lastStart < kSpacingMs) {
        m_spacing.start(m_lastStart + kSpacingMs - now, [this] { start(); });
        return;
    }
    start();
}

void OpenOrdersList::start()
{
    if (!m_wanted || m_inFlight)
        return;
    const bool silent = m_wantedSilent;
    const Millis maxAge = m_wantedMaxAge;
    // Cleared before the read goes out, so a refresh() during it counts as a new want and gets its
    // own read.
    m_wanted = false;
    m_inFlight = true;
    m_lastStart = m_clock.monotonicMs();
    const std::uint64_t seq = ++m_seq;
    if (!m_fx.read) {
        answered(seq, silent, std::nullopt, "sem leitor");
        return;
    }
    // A read that never answers would hold the slot for ever: at the limit it fails and a late answer is stale.
    m_readLimit.start(kReadLimitMs, [this, silent] {
        // Raising the number first retires the read: if 7 was out, the failure is delivered as 8
        // and passes the check in answered(), while a late 7 is dropped.
        ++m_seq;
        answered(m_seq, silent, std::nullopt, "sem resposta em 15 s");
    });
    // The limit timer is already running at this point, so even an answer given from inside this
    // call finds it and cancels it.
    m_fx.read(maxAge, [this, alive = std::weak_ptr<bool>(m_alive), seq, silent](std::optional<ReadResult> r,
                                                                                   std::string error) {
        if (alive.lock())
            answered(seq, silent, std::move(r), error);
    });
}

void OpenOrdersList::answered(std::uint64_t seq, bool silent, std::optional<ReadResult> result,
                              const std::string& error)
{
    if (seq != m_seq) {
        m_diag.record("ordens.atrasada", bj::object{{"seq", seq}, {"ultima", m_seq}});
        return;
    }
    m_readLimit.cancel();
    // Released before any effect runs, so a refresh() made from visibleFailure or changed can
    // start or schedule a read. A failed read keeps the previous list and the side maps as they
    // were.
    m_inFlight = false;
    if (!result) {
        m_diag.record("ordens.falhou", bj::object{{"erro", error}, {"silenciosa", silent}});
        if (!silent && m_fx.visibleFailure)
            m_fx.visibleFailure(error);
    } else {
        std::vector<OpenOrder> listed;
        int dead = 0;
        for (const auto& v : result->orders) {
            auto o = OpenOrder::read(v);
            if (!o || (o->token != m_token && (m_opp.empty() || o->token != m_opp)))
                continue;
            // A dead order the exchange still lists stays in m_listed and is only counted for the
            // log; shown() is what hides it.
            if (m_dead.contains(o->id))
                ++dead;
            listed.push_back(std::move(*o));
        }
        m_diag.record("ordens.lidas", bj::object{{"n", static_cast<std::int64_t>(listed.size())},
                                                 {"fonte", result->source},
                                                 {"coalescidas", m_coalesced},
                                                 {"mortas", dead}});
        m_coalesced = 0;
        m_listed = std::move(listed);
        m_everRead = true;
        const Millis now = m_clock.monotonicMs();
        auto isListed = [&](const std::string& id) {
            return std::any_of(m_listed.begin(), m_listed.end(), [&](const OpenOrder& o) { return o.id == id; });
        };
        std::erase_if(m_pending, [&](const auto& p) { return isListed(p.first) || now - p.second.at >= kPendingLifeMs; });
        // An order whose cancel never reported an end becomes visible again with the first
        // successful read after 8 s.
        std::erase_if(m_cancelling, [&](const auto& c) { return now - c.second >= kCancellingLifeMs; });
        std::erase_if(m_confirmed, [&](const auto& c) {
            return isListed(c.first) || m_dead.contains(c.first) || now - c.second.at >= kConfirmedLifeMs;
        });
        m_hiddenUntilRead.clear();
        // Runs after the purge, so orders the new list contains are not probed.
        probe();
        notify();
    }
    // The spacing check matters because an effect above may already have armed the timer. The wait
    // is never negative: a read started at 1000 and answered at 1900 gives 0, still through the
    // timer.
    if (m_wanted && !m_spacing.active()) {
        const Millis wait = std::max<Millis>(0, m_lastStart + kSpacingMs - m_clock.monotonicMs());
        m_spacing.start(wait, [this] { start(); });
    }
}

void OpenOrdersList::probe()
{
    if (!m_fx.probe)
        return;
    const Millis now = m_clock.monotonicMs();
    // Probes still unanswered count against the batch: with 6 out, at most 2 more are sent.
    std::size_t probing = static_cast<std::size_t>(
        std::count_if(m_confirmed.begin(), m_confirmed.end(), [](const auto& c) { return c.second.probing; }));
    // Ids are gathered first and asked afterwards, because an answer can reach markDead(), which
    // erases from m_confirmed and would break the loop over it.
    std::vector<std::string> ids;
    for (auto& [id, c] : m_confirmed) {
        if (probing + ids.size() >= kProbeBatch)
            break;
        if (c.probing || m_dead.contains(id) || now - c.at < kProbeMinAgeMs
            || (c.probedAt >= 0 && now - c.probedAt < kProbeRepeatMs))
            continue;
        c.probing = true;
        c.probedAt = now;
        ids.push_back(id);
    }
    for (const auto& id : ids)
        m_fx.probe(id, [this, alive = std::weak_ptr<bool>(m_alive), id](std::optional<bj::object> order) {
            if (!alive.lock())
                return;
            // Looked up again by id, as a read or markDead() may have removed the entry while the
            // probe was out.
            const auto it = m_confirmed.find(id);
            if (it == m_confirmed.end())
                return;
            it->second.probing = false;
            if (!order)
                return; // no answer is no verdict
            const std::string status = asciiUpper(json::stringOf(*order, "status").value_or(""));
            if (status.rfind("LIVE", 0) == 0) {
                const auto matched = finiteNumberOf(*order, "size_matched");
                // The matched amount only grows, so an older answer cannot undo a newer fill.
                if (matched && *matched > it->second.order.sizeMatched && *matched <= kMaxShares) {
                    it->second.order.sizeMatched = *matched;
                    notify();
                }
                return;
            }
            m_diag.record("ordem.verdade", bj::object{{"id", id}, {"status", status}});
            markDead(id);
        });
}

void OpenOrdersList::markDead(const std::string& id)
{
    // The insert doubles as the guard: a repeated report of the same death causes no second
    // notification.
    if (id.empty() || !m_dead.insert(id).second)
        return;
    m_confirmed.erase(id);
    m_pending.erase(id);
    notify();
}

void OpenOrdersList::confirmLive(const OpenOrder& order)
{
    if (m_dead.contains(order.id))
        return;
    auto& c = m_confirmed[order.id];
    // operator[] creates an entry with an empty id, which marks a first report. Later reports
    // replace the order but keep the first time, so its 5 minute life and 3 s probe age are not
    // restarted.
    const bool fresh = c.order.id.empty();
    c.order = order;
    if (fresh)
        c.at = m_clock.monotonicMs();
    notify();
}

void OpenOrdersList::addPending(const OpenOrder& order)
{
    if (m_dead.contains(order.id))
        return;
    m_pending[order.id] = {order, m_clock.monotonicMs()};
    // Age runs on the monotonic clock, but createdAt is shown as a date, so it comes from wall
    // time, milliseconds cut to seconds.
    if (m_pending[order.id].order.createdAt == 0)
        m_pending[order.id].order.createdAt = m_clock.wallMs() / 1000;
    notify();
}

void OpenOrdersList::dropPending(const std::string& id)
{
    if (m_pending.erase(id))
        notify();
}

void OpenOrdersList::pendingMatched(const std::string& id, double matched)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // Within 0.01 of the size counts as filled: for 10 shares, 9.98 keeps the row and 9.995 drops
    // it.
    if (matched < it->second.order.originalSize - 0.01) {
        it->second.order.sizeMatched = std::max(it->second.order.sizeMatched, matched);
    } else {
        m_pending.erase(it);
        // Hiding the id also covers a copy in m_listed or m_confirmed, which would otherwise take
        // the place of the dropped row.
        m_hiddenUntilRead.insert(id);
    }
    notify();
}

void OpenOrdersList::cancelling(const std::string& id)
{
    m_cancelling[id] = m_clock.monotonicMs();
    notify();
}

void OpenOrdersList::cancelEnded(const std::string& id)
{
    if (m_cancelling.erase(id))
        notify();
}

std::vector<OpenOrder> OpenOrdersList::shown() const
{
    const Millis now = m_clock.monotonicMs();
    std::vector<OpenOrder> out;
    std::set<std::string, std::less<>> seen;
    auto hidden = [&](const std::string& id) {
        return m_dead.contains(id) || m_cancelling.contains(id) || m_hiddenUntilRead.contains(id) || seen.contains(id);
    };
    // Source order decides duplicates: the exchange's list wins over a confirmed order, and that
    // over a pending row.
    for (const auto& o : m_listed)
        if (!hidden(o.id)) {
            seen.insert(o.id);
            out.push_back(o);
        }
    // Lifetimes are tested here too, since expired entries are erased only by a successful read.
    for (const auto& [id, c] : m_confirmed)
        if (!hidden(id) && now - c.at < kConfirmedLifeMs && c.order.remaining() >= kMinRowShares) {
            seen.insert(id);
            out.push_back(c.order);
        }
    for (const auto& [id, p] : m_pending)
        if (!hidden(id) && now - p.at < kPendingLifeMs) {
            seen.insert(id);
            out.push_back(p.order);
        }
    return out;
}

bj::array OpenOrdersList::rows(const std::set<std::string, std::less<>>& entradaNovaIds) const
{
    bj::array out;
    for (const auto& o : shown()) {
        const double remaining = o.remaining();
        if (remaining < kMinRowShares)
            continue;
        const bool opp = o.token == m_opp && !m_opp.empty();
        const bool buy = o.side == "BUY";
        // The opposite token is mirrored onto this ladder: a BUY of it at 0.30 appears at 0.70 as
        // a lay, with odd about 1.43. A SELL of the window's own token is a lay as well. The value
        // field keeps the order's own price, so 10 remaining shares there are worth 3.
        const double ladderPrice = opp ? 1 - o.price : o.price;
        out.push_back(bj::object{{"id", o.id},
                                 {"isOpp", opp},
                                 {"isLay", buy == opp},
                                 {"side", o.side},
                                 {"price", json::formatDecimal(o.price)},
                                 {"ladderPrice", json::formatDecimal(std::round(ladderPrice * 1e6) / 1e6)},
                                 {"odd", ladderPrice > 0 ? 1 / ladderPrice : 0.0},
                                 {"originalSize", o.originalSize},
                                 {"sizeMatched", o.sizeMatched},
                                 {"remaining", remaining},
                                 {"value", remaining * o.price},
                                 {"createdAt", o.createdAt},
                                 {"entradaNova", entradaNovaIds.contains(o.id)}});
    }
    return out;
}

void OpenOrdersList::notify()
{
    if (m_fx.changed)
        m_fx.changed();
}

} // namespace velkor
