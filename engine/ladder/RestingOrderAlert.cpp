/*
 * Polls the window's order rows and keeps two records: when each id was first seen, and which ids
 * are past the threshold. The setters funnel into update(), which runs the repeating check only
 * while a threshold is set and the window is running, and otherwise wipes both records. The
 * changed effect fires only when the set of stale ids really changes.
 */
#include "ladder/RestingOrderAlert.h"

#include "diag/DiagLog.h"

#include <algorithm>

namespace velkor {

namespace bj = boost::json;

RestingOrderAlert::RestingOrderAlert(const Clock& clock, Timers& timers, DiagLog& diag, Effects effects)
    : m_clock(clock), m_diag(diag), m_fx(std::move(effects)), m_timer(timers)
{
}

void RestingOrderAlert::setThreshold(int seconds)
{
    seconds = seconds > 0 && seconds <= kMaxSeconds ? seconds : 0;
    if (seconds == m_seconds)
        return;
    m_seconds = seconds;
    update();
}

void RestingOrderAlert::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    update();
}

void RestingOrderAlert::update()
{
    if (m_seconds == 0 || !m_running) {
        stop();
        return;
    }
    // An active timer is left alone, so a new threshold keeps the first-seen times and is judged
    // at the next check.
    if (!m_timer.active())
        m_timer.startRepeating(kCheckMs, [this] { check(); });
}

void RestingOrderAlert::stop()
{
    m_timer.cancel();
    m_since.clear();
    if (m_stale.empty())
        return;
    m_stale.clear();
    if (m_fx.changed)
        m_fx.changed();
}

void RestingOrderAlert::check()
{
    const Millis now = m_clock.monotonicMs();
    std::vector<std::string> ids = m_fx.rows ? m_fx.rows() : std::vector<std::string>{};
    // Sorted unique ids serve the binary search below and make the stale list come out in id
    // order, so comparing it with the previous one compares sets.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::erase_if(m_since, [&ids](const auto& entry) { return !std::binary_search(ids.begin(), ids.end(), entry.first); });
    std::vector<std::string> stale;
    for (const auto& id : ids) {
        // try_emplace keeps the first-seen time of a known id. With a threshold of 5, a row first
        // seen at 10000 turns stale at the first check from 15000 on.
        const Millis since = m_since.try_emplace(id, now).first->second;
        if (now - since >= static_cast<Millis>(m_seconds) * 1000)
            stale.push_back(id);
    }
    if (stale == m_stale)
        return;
    // Further rows going stale while the warning is on update the list without a second log entry
    // or tone.
    const bool turnedOn = m_stale.empty() && !stale.empty();
    m_stale = std::move(stale);
    if (turnedOn) {
        m_diag.record("plantada.velha", bj::object{{"ordens", static_cast<std::int64_t>(m_stale.size())}, {"seg", m_seconds}});
        if (m_sound && m_fx.tone)
            m_fx.tone();
    }
    if (m_fx.changed)
        m_fx.changed();
}

bool RestingOrderAlert::reconhecer()
{
    if (m_stale.empty())
        return false;
    const Millis now = m_clock.monotonicMs();
    for (auto& [id, since] : m_since)
        since = now;
    m_diag.record("plantada.vista", bj::object{{"ordens", static_cast<std::int64_t>(m_stale.size())}});
    m_stale.clear();
    if (m_fx.changed)
        m_fx.changed();
    return true;
}

bj::object RestingOrderAlert::toJson() const
{
    bj::array ids;
    for (const auto& id : m_stale)
        ids.emplace_back(id);
    return {{"plantadaVelha", !m_stale.empty()}, {"ordens", std::move(ids)}};
}

} // namespace velkor
