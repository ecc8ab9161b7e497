#pragma once

#include "runtime/Clock.h"
#include "store/KvStore.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

struct SweepResult {
    int removidas = 0;
    std::int64_t kbLiberados = 0;
};

// A cache family whose records expire: keys starting with `prefixo` hold JSON with a timestamp in `campo`.
struct ExpiryRule {
    std::string_view prefixo;
    Millis ttlMs;
    std::string_view campo;
};

inline constexpr ExpiryRule kExpiryRules[] = {
    {"velkor_vol_", 720LL * 60 * 1000, "ts"},
    {"velkor_marketfee_", 10080LL * 60 * 1000, "at"},
};

// One window session's access to the shared store: writes that sweep expired caches when the store is
// full (with a per-session back-off), the sweep itself and the size estimate. Never throws.
class LocalStorage {
public:
    static constexpr Millis kSweepBackoffMs = 60'000;

    LocalStorage(KvStore& store, const Clock& clock, std::string origin = {});

    bool safeWrite(std::string_view key, std::string_view text, std::optional<Millis> now = std::nullopt);
    SweepResult sweepExpiredCaches(std::optional<Millis> now = std::nullopt);
    std::optional<std::int64_t> storageSizeKB() const;

    std::optional<Millis> lastSweepMs() const { return m_lastSweep; }
    KvStore& store() { return m_store; }

private:
    KvStore& m_store;
    const Clock& m_clock;
    std::string m_origin;
    std::optional<Millis> m_lastSweep; // nothing: never swept (minus infinity)
};

} // namespace velkor
