#pragma once

#include "runtime/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

class LocalStorage;

// Market parameters that signing needs, kept across restarts under `ladder.metaMercado.v1` so that a
// reopened ladder signs without a network round trip.
struct MarketMeta {
    bool negRisk = false;
    std::string tickSize;
    std::optional<std::string> versao;
};

class MarketMetaCache {
public:
    static constexpr Millis kMaxAgeMs = 2'592'000'000; // 30 days
    static constexpr std::size_t kMaxEntries = 400;
    // Entries without a version written from this instant on predate nothing: they are refetched.
    static constexpr Millis kVersionRequiredFromMs = 1'793'145'600'000; // 2026-10-28T00:00:00Z

    explicit MarketMetaCache(LocalStorage& storage) : m_storage(storage) {}

    // A usable entry: `n` boolean, `t` text, at most 30 days old; without `v` it reads as "v1" unless
    // written on or after 2026-10-28. Malformed records read as absent.
    std::optional<MarketMeta> read(std::string_view tokenId, Millis nowMs) const;
    // Adds the entry and prunes to entries at most 30 days old, newest first, at most 400.
    bool write(std::string_view tokenId, const MarketMeta& meta, Millis nowMs);

private:
    LocalStorage& m_storage;
};

} // namespace velkor
