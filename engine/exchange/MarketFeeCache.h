#pragma once

#include "exchange/AnswerReaders.h"
#include "runtime/Clock.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

class ExchangeClient;
class LocalStorage;

// Fee descriptors of markets, shared by every window: in memory, then `velkor_marketfee_<condition>`
// in the store for 7 days, then GET /clob-markets/{condition}. A known absence is cached like a
// descriptor; a failed read is not cached. Engine thread only.
class MarketFeeCache {
public:
    static constexpr Millis kTtlMs = 604'800'000; // 7 days

    MarketFeeCache(ExchangeClient& client, LocalStorage& storage, const Clock& clock);
    ~MarketFeeCache();
    MarketFeeCache(const MarketFeeCache&) = delete;
    MarketFeeCache& operator=(const MarketFeeCache&) = delete;

    using Done = std::function<void(std::optional<FeeDescriptor>)>;
    // `done` may run before this returns (memory or store hit). A condition id that is not 0x and 64 hex
    // digits gives nothing without a request. Concurrent reads of one market share one request.
    void readMarketFee(const std::string& conditionId, Done done);

private:
    struct Known {
        Millis at;
        std::optional<FeeDescriptor> fd;
    };
    std::optional<Known> fromStore(const std::string& conditionId, Millis now);

    ExchangeClient& m_client;
    LocalStorage& m_storage;
    const Clock& m_clock;
    std::map<std::string, Known, std::less<>> m_memory;
    std::map<std::string, std::vector<Done>, std::less<>> m_inFlight;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// 0x followed by exactly 64 hexadecimal digits.
bool isHex32(std::string_view text);

} // namespace velkor
