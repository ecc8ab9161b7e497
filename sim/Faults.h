#pragma once

#include "HttpTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::sim {

// Armed HTTP faults, consumed one request at a time. Socket faults (drop, freeze) act at once on the feed.
class Faults {
public:
    enum class SnapshotMode { Delay, Fail, Cross };
    struct Snapshot {
        SnapshotMode mode = SnapshotMode::Fail;
        Millis delayMs = 0;
        int status = 500;
        int remaining = 1;
        std::string token; // empty: any token's snapshot
    };
    struct Http {
        int status = 500; // 0: never answer
        std::string pathPrefix; // empty: any route but the admin's
        int remaining = 1;
    };

    // Trading faults: an order accepted whose answer never comes, or refused with a status before anything
    // happens; an accepted order answered `delayed`; a cancel answered with empty lists that cancels nothing;
    // a sell of shares whose buy is not yet confirmed refused for balance (settlement lag); a sell's balance
    // refusal without its "sum of active orders" figure; a user-channel event sent twice, or swallowed
    // (the channel looks alive but says nothing); a trade reported FAILED after MATCHED.
    enum class TradingMode {
        OrderTimeout,
        OrderStatus,
        DelayedStatus,
        SilentCancel,
        SettlementLag,
        BareBalance,
        DuplicateUserEvent,
        FreezeUser,
        FailTrade
    };
    struct Trading {
        TradingMode mode = TradingMode::OrderTimeout;
        int status = 500;
        int remaining = 1;
    };

    void arm(Snapshot fault) { m_snapshots.push_back(fault); }
    void arm(Trading fault) { m_trading.push_back(fault); }
    // The armed trading fault of this mode, counted down; nothing when none is armed.
    std::optional<Trading> takeTrading(TradingMode mode);
    bool hasTrading(TradingMode mode) const;
    void arm(Http fault) { m_http.push_back(std::move(fault)); }

    // A fault of one catalogue part: an error status, no answer at all, or an answer without its part count.
    enum class CatalogueMode { Fail, Hang, BadHeaders };
    struct CataloguePart {
        std::size_t parte = 0;
        CatalogueMode mode = CatalogueMode::Fail;
        int remaining = 1;
    };
    void arm(CataloguePart fault) { m_catalogue.push_back(fault); }
    std::optional<CatalogueMode> takeCataloguePart(std::size_t parte);
    void clear()
    {
        m_snapshots.clear();
        m_http.clear();
        m_trading.clear();
        m_catalogue.clear();
    }

    // The fault this request meets, if any; each use counts down its fault.
    std::optional<Reply> takeHttp(const std::string& path);
    // The first armed snapshot fault for this token (or for any), counted down.
    std::optional<Snapshot> takeSnapshot(std::string_view token);
    std::size_t armed() const { return m_snapshots.size() + m_http.size() + m_trading.size() + m_catalogue.size(); }

private:
    std::vector<Snapshot> m_snapshots;
    std::vector<Http> m_http;
    std::vector<Trading> m_trading;
    std::vector<CataloguePart> m_catalogue;
};

} // namespace velkor::sim
