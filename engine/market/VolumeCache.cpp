/*
 * Stores a token's volume per price as a small JSON text in local storage and reads it back while
 * it is recent enough. Saving stamps the record with wall time, since the monotonic clock's origin
 * is unspecified and could not be compared after a restart.
 */
#include "market/VolumeCache.h"

#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <cmath>

namespace velkor::market {

namespace bj = boost::json;

std::string VolumeCache::key(const std::string& token) { return std::string(keys::kVolPrefix) + token; }

PriceMap VolumeCache::load(const std::string& token) const
{
    PriceMap out;
    const auto text = m_storage.store().get(key(token));
    if (!text)
        return out;
    const auto record = json::parse(*text);
    if (!record)
        return out;
    const auto ts = json::numberOf(*record, "ts");
    const bj::value* v = json::member(*record, "v");
    // Compared as read, before any conversion: a stored time may be any number at all.
    const double age = ts ? static_cast<double>(m_clock.wallMs()) - *ts : -1;
    // Written as a negated range so that a NaN age is rejected too.
    if (!v || !v->is_array() || !(age >= 0 && age < static_cast<double>(kMaxAgeMs)))
        return out;
    for (const auto& pair : v->get_array()) {
        const auto* a = pair.if_array();
        // A malformed pair is skipped without discarding the rest of the record.
        if (!a || a->size() != 2)
            continue;
        const double p = decimalOf((*a)[0]);
        const double s = decimalOf((*a)[1]);
        // `s > 0` is false for NaN as well. Repeated prices add up: [0.5,10] and [0.5,5] load as
        // 15 at 0.5.
        if (!std::isnan(p) && s > 0)
            out[p] += s;
    }
    return out;
}

bool VolumeCache::save(const std::string& token, const PriceMap& volume)
{
    if (volume.empty())
        return false;
    std::string text = "{\"ts\":" + std::to_string(m_clock.wallMs()) + ",\"v\":[";
    bool first = true;
    for (const auto& [p, s] : volume) {
        if (!first)
            text += ',';
        first = false;
        text += '[' + json::formatDecimal(p) + ',' + json::formatDecimal(s) + ']';
    }
    text += "]}";
    return m_storage.safeWrite(key(token), text);
}

} // namespace velkor::market
