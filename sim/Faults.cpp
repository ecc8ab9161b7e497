/*
 * Hands out planned faults to the code that asks for them. Each take method scans its own list in
 * order, uses the first entry that matches and lowers its count, so earlier entries win over later
 * ones. An entry is erased when its count runs out, and no match means normal behaviour.
 */
#include "Faults.h"

#include <algorithm>

namespace velkor::sim {

std::optional<Reply> Faults::takeHttp(const std::string& path)
{
    for (auto it = m_http.begin(); it != m_http.end(); ++it) {
        // An empty prefix matches every path; otherwise the path must start with it.
        if (!it->pathPrefix.empty() && path.rfind(it->pathPrefix, 0) != 0)
            continue;
        Reply reply;
        if (it->status == 0) {
            reply.never = true;
        } else if (it->status == 425) {
            reply = Reply::error(425, "Too Early");
        } else {
            reply = Reply::error(it->status, "Internal Server Error");
        }
        // An entry with remaining 2 serves two requests; one set to 0 still serves once, as the
        // count is tested after use.
        if (--it->remaining <= 0)
            m_http.erase(it);
        return reply;
    }
    return std::nullopt;
}

std::optional<Faults::CatalogueMode> Faults::takeCataloguePart(std::size_t parte)
{
    for (auto it = m_catalogue.begin(); it != m_catalogue.end(); ++it) {
        if (it->parte != parte)
            continue;
        const CatalogueMode mode = it->mode;
        if (--it->remaining <= 0)
            m_catalogue.erase(it);
        return mode;
    }
    return std::nullopt;
}

std::optional<Faults::Snapshot> Faults::takeSnapshot(std::string_view token)
{
    for (auto it = m_snapshots.begin(); it != m_snapshots.end(); ++it) {
        if (!it->token.empty() && it->token != token)
            continue;
        // Copied first, because the erase below destroys the entry.
        const Snapshot taken = *it;
        if (--it->remaining <= 0)
            m_snapshots.erase(it);
        return taken;
    }
    return std::nullopt;
}

// Only looks; unlike takeTrading() it uses up nothing.
bool Faults::hasTrading(TradingMode mode) const
{
    return std::any_of(m_trading.begin(), m_trading.end(), [mode](const Trading& t) { return t.mode == mode; });
}

std::optional<Faults::Trading> Faults::takeTrading(TradingMode mode)
{
    for (auto it = m_trading.begin(); it != m_trading.end(); ++it) {
        if (it->mode != mode)
            continue;
        const Trading taken = *it;
        if (--it->remaining <= 0)
            m_trading.erase(it);
        return taken;
    }
    return std::nullopt;
}

} // namespace velkor::sim
