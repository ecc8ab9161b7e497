#pragma once

#include "market/TradeListeners.h"
#include "market/TradesFetch.h"
#include "runtime/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velkor {
class DiagLog;
}

namespace velkor::market {

class BookStore;

// `carregarVolumeHistorico`: rebuilds a store's volumeByPrice from the market's trade history (shared with the
// chart through the trades request cache) plus the live trades captured while it loads, at most once a minute
// per token. Lives as long as the window. Engine thread only.
class VolumeHistory {
public:
    static constexpr Millis kPularMs = 60'000;

    struct Deps {
        const Clock& clock;
        DiagLog& diag;
        TradesFetch& trades;
        TradeListeners& listeners;
    };

    explicit VolumeHistory(Deps deps) : m_deps(deps) {}
    ~VolumeHistory() { *m_alive = false; }
    VolumeHistory(const VolumeHistory&) = delete;
    VolumeHistory& operator=(const VolumeHistory&) = delete;

    // Nothing without a condition id or a connected token, or while a load of the same store session runs.
    // The store must outlive the load or be announced gone with `esquecer`.
    void carregarVolumeHistorico(BookStore& store, const std::string& conditionId, const std::string& opposite);
    // Drops the load in flight (its store is going away).
    void esquecer();

private:
    struct Ultimo {
        std::string token;
        Millis em;
    };

    Deps m_deps;
    std::optional<Ultimo> m_ultimo;
    std::uint64_t m_geracao = 0;
    std::optional<std::uint64_t> m_emVoo; // the store session of the load in flight
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::market
