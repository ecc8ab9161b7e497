#pragma once

#include "market/BookState.h"
#include "runtime/Clock.h"

#include <string>

namespace velkor {
class LocalStorage;
}

namespace velkor::market {

// The volume per price of one token kept across window restarts: "velkor_vol_<token>" = {ts, v}.
class VolumeCache {
public:
    static constexpr Millis kMaxAgeMs = 43'200'000; // 12 h

    VolumeCache(LocalStorage& storage, const Clock& clock) : m_storage(storage), m_clock(clock) {}

    // Empty when there is no record, it is unreadable or it is 12 h old or older.
    PriceMap load(const std::string& token) const;
    // An empty map is never written; false when the store refused the write.
    bool save(const std::string& token, const PriceMap& volume);

    static std::string key(const std::string& token);

private:
    LocalStorage& m_storage;
    const Clock& m_clock;
};

} // namespace velkor::market
