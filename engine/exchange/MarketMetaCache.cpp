/*
 * Keeps per-token market parameters as one JSON object under a single storage key, with no copy in
 * memory. Both `read` and `write` load and parse the whole object; `write` then adds its entry,
 * prunes the rest and stores everything again. Each entry's write time `em` drives both expiry and
 * pruning.
 */
#include "exchange/MarketMetaCache.h"

#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <algorithm>
#include <vector>

namespace velkor {

namespace bj = boost::json;

namespace {

// Absent, unparsable or non-object text reads as an empty object, so the next write starts the
// record afresh.
bj::object loadAll(LocalStorage& storage)
{
    const auto text = storage.store().get(keys::kMetaMercado);
    if (!text)
        return {};
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object())
        return {};
    return std::move(parsed->as_object());
}

std::optional<double> writtenAt(const bj::value& entry)
{
    const auto* em = json::member(entry, "em");
    return em && em->is_number() ? json::asNumber(*em) : std::nullopt;
}

} // namespace

std::optional<MarketMeta> MarketMetaCache::read(std::string_view tokenId, Millis nowMs) const
{
    const bj::object all = loadAll(m_storage);
    // The pointer leads into `all`, which therefore has to stay alive until the entry has been
    // read.
    const auto* entry = all.if_contains(tokenId);
    if (!entry)
        return std::nullopt;
    const auto n = json::boolOf(*entry, "n");
    const auto t = json::stringOf(*entry, "t");
    const auto em = writtenAt(*entry);
    if (!n || !t || !em || static_cast<double>(nowMs) - *em > static_cast<double>(kMaxAgeMs))
        return std::nullopt;
    MarketMeta meta{*n, *t, json::stringOf(*entry, "v")};
    if (!meta.versao) {
        // Without `v`, an entry written one millisecond before the limit still reads as "v1"; one
        // written exactly at it counts as absent.
        if (*em >= static_cast<double>(kVersionRequiredFromMs))
            return std::nullopt;
        meta.versao = "v1";
    }
    return meta;
}

bool MarketMetaCache::write(std::string_view tokenId, const MarketMeta& meta, Millis nowMs)
{
    bj::object all = loadAll(m_storage);
    bj::object entry;
    entry["n"] = meta.negRisk;
    entry["t"] = meta.tickSize;
    entry["em"] = nowMs;
    if (meta.versao)
        entry["v"] = *meta.versao;
    all[tokenId] = std::move(entry);

    std::vector<std::pair<double, std::string>> kept;
    for (const auto& kv : all) {
        const auto em = writtenAt(kv.value());
        // An entry without a numeric `em` cannot be aged, so it is dropped here along with the
        // expired ones.
        if (em && static_cast<double>(nowMs) - *em <= static_cast<double>(kMaxAgeMs))
            kept.emplace_back(*em, std::string(kv.key()));
    }
    // Newest first, so the cut below drops the oldest: with 401 live entries, the one with the
    // smallest `em` goes. Entries with equal times keep their order in the object.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (kept.size() > kMaxEntries)
        kept.resize(kMaxEntries);
    bj::object pruned;
    for (const auto& [em, key] : kept)
        pruned[key] = all.at(key);
    return m_storage.safeWrite(keys::kMetaMercado, json::write(pruned), nowMs);
}

} // namespace velkor
