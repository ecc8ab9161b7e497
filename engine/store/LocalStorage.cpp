/*
 * Writes one session's values into the shared store and, when the quota refuses one, drops expired
 * cache entries and tries once more. The sweep matches keys to kExpiryRules by prefix, reads the
 * timestamp inside each JSON value and removes records that are too old or have no usable stamp.
 * The time of the last sweep is kept so that repeated refusals do not each parse the caches again.
 */
#include "store/LocalStorage.h"

#include "runtime/Json.h"

#include <cmath>
#include <vector>

namespace velkor {

namespace {

std::int64_t roundKB(std::int64_t bytes)
{
    // Rounds half up: 1536 bytes give 2 KB, 1535 give 1.
    return static_cast<std::int64_t>(std::floor(static_cast<double>(bytes) / 1024.0 + 0.5));
}

const ExpiryRule* ruleFor(std::string_view key)
{
    for (const auto& rule : kExpiryRules)
        if (key.substr(0, rule.prefixo.size()) == rule.prefixo)
            return &rule;
    return nullptr;
}

} // namespace

LocalStorage::LocalStorage(KvStore& store, const Clock& clock, std::string origin)
    : m_store(store), m_clock(clock), m_origin(std::move(origin))
{
}

bool LocalStorage::safeWrite(std::string_view key, std::string_view text, std::optional<Millis> now)
{
    if (m_store.set(key, text, m_origin))
        return true;
    const Millis t = now.value_or(m_clock.wallMs());
    // A direct call to sweepExpiredCaches also starts this wait, since it sets m_lastSweep too.
    if (m_lastSweep && t - *m_lastSweep < kSweepBackoffMs)
        return false;
    sweepExpiredCaches(t);
    return m_store.set(key, text, m_origin);
}

SweepResult LocalStorage::sweepExpiredCaches(std::optional<Millis> now)
{
    const Millis t = now.value_or(m_clock.wallMs());
    m_lastSweep = t;
    std::vector<std::string> expired;
    std::int64_t freed = 0;
    for (const auto& [key, value] : m_store.entries()) {
        const ExpiryRule* rule = ruleFor(key);
        if (!rule)
            continue;
        std::optional<double> stamp;
        if (const auto parsed = json::parse(value)) {
            if (const auto* field = json::member(*parsed, rule->campo); field && field->is_number())
                stamp = json::asNumber(*field);
        }
        if (!stamp || !std::isfinite(*stamp) || static_cast<double>(t) - *stamp >= static_cast<double>(rule->ttlMs)) {
            expired.push_back(key);
            freed += KvStore::entryBytes(key, value);
        }
    }
    // Removal waits until the loop above has ended, because erasing from the map being iterated
    // would invalidate its iterator.
    for (const auto& key : expired)
        if (!m_store.remove(key, m_origin))
            return {};
    return {static_cast<int>(expired.size()), roundKB(freed)};
}

std::optional<std::int64_t> LocalStorage::storageSizeKB() const { return roundKB(m_store.sizeBytes()); }

} // namespace velkor
