#pragma once

#include "runtime/Clock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace velkor::ladder {

// Which ladder window shows which token, shared by every window in engine memory: label → {token, at}.
// An entry counts as alive while its window exists or for kAliveMs after it was written, so a window
// just opened counts before the shell lists it. Engine thread only.
class LadderWindowRegistry {
public:
    static constexpr std::size_t kMaxEntries = 32;
    static constexpr Millis kAliveMs = 4000;

    struct Entry {
        std::string token;
        Millis at = 0; // monotonic ms of the write
    };

    explicit LadderWindowRegistry(const Clock& clock);

    // Writes {token, now} unless the label already holds this token; keeps the kMaxEntries newest.
    // An empty label or token is not an entry and is ignored.
    void registrar(const std::string& label, const std::string& token);
    // Drops the entries that are not alive, then answers the newest alive label holding the token.
    std::optional<std::string> janelaDoToken(const std::string& token, const std::set<std::string>& existing);
    // "ladder-<now base 36>-<counter base 36><3 random base-36 characters>".
    std::string novoRotulo();

    const std::map<std::string, Entry>& entries() const { return m_entries; }

private:
    const Clock& m_clock;
    std::map<std::string, Entry> m_entries;
    std::uint64_t m_counter = 0;
    std::mt19937_64 m_random;
};

std::string base36(std::uint64_t value);

} // namespace velkor::ladder
