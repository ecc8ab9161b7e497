/*
 * Remembers which token a ladder window shows, so an open request can find a window already
 * showing it, and makes the labels for new ones. Writes stamp the monotonic clock, and that stamp
 * decides which entries are evicted, which go stale and which match is preferred.
 */
#include "ladder/LadderWindowRegistry.h"

#include <algorithm>
#include <vector>

namespace velkor::ladder {

std::string base36(std::uint64_t value)
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Digits come out lowest first: 71 gives z, then 1, reversed to 1z. The do-while makes 0 yield
    // one digit, not an empty text.
    do {
        out.push_back(kDigits[value % 36]);
        value /= 36;
    } while (value != 0);
    std::reverse(out.begin(), out.end());
    return out;
}

LadderWindowRegistry::LadderWindowRegistry(const Clock& clock) : m_clock(clock), m_random(std::random_device{}()) {}

void LadderWindowRegistry::registrar(const std::string& label, const std::string& token)
{
    if (label.empty() || token.empty())
        return;
    const auto it = m_entries.find(label);
    // The same token again keeps the old time, so repeating it does not prolong the entry's life.
    if (it != m_entries.end() && it->second.token == token)
        return;
    m_entries[label] = Entry{token, m_clock.monotonicMs()};
    while (m_entries.size() > kMaxEntries) {
        const auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                             [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        m_entries.erase(oldest);
    }
}

std::optional<std::string> LadderWindowRegistry::janelaDoToken(const std::string& token, const std::set<std::string>& existing)
{
    const Millis now = m_clock.monotonicMs();
    // An unlisted entry stays at 3999 ms and goes at 4000; a listed one stays at any age.
    std::erase_if(m_entries, [&](const auto& kv) { return existing.count(kv.first) == 0 && now - kv.second.at >= kAliveMs; });
    const std::pair<const std::string, Entry>* newest = nullptr;
    for (const auto& kv : m_entries)
        if (kv.second.token == token && (!newest || kv.second.at >= newest->second.at))
            newest = &kv;
    if (!newest)
        return std::nullopt;
    return newest->first;
}

std::string LadderWindowRegistry::novoRotulo()
{
    // A negative wall clock is raised to 0, as the cast would turn it into a huge number. The
    // counter keeps labels of the same millisecond apart.
    std::string label = "ladder-" + base36(static_cast<std::uint64_t>(std::max<Millis>(0, m_clock.wallMs()))) + "-" + base36(++m_counter);
    std::uniform_int_distribution<int> digit(0, 35);
    for (int i = 0; i < 3; ++i)
        label += base36(static_cast<std::uint64_t>(digit(m_random)));
    return label;
}

} // namespace velkor::ladder
