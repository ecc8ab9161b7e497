#pragma once

#include "exchange/AccountError.h"
#include "exchange/AnswerReaders.h"
#include "exchange/OpenOrdersShare.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

class AccountVault;
class ClockSync;
class DiagLog;
class ExchangeClient;

// A position of one market as the profit read gives it.
struct PnlPosition {
    std::string tokenId;
    double size = 0;
    double avgPrice = 0;
};

// What the account read of one market and wallet found.
struct MarketPnl {
    std::vector<PnlPosition> positions;
    double realized = 0;
    std::vector<Fill> fills;
    bool approx = false;        // the figures are not exact
    bool taxaConhecida = false; // every fill's taker side is known

    boost::json::object toJson() const;
};

struct PositionsRead {
    std::vector<boost::json::value> rows; // normalised
    bool truncated = false;
};

// One window session's reads of the user's account: open orders (shared across sessions of the same
// account), single orders, the collateral balance, positions, and the profit of a market. Private reads
// are L2-signed; positions, trades and activity come from the public data API keyed by the wallet.
// Callbacks never run after the reader is destroyed; a read it started for other sessions still ends.
class AccountReader {
public:
    static constexpr int kOrderPageCap = 20;
    static constexpr int kPositionPageCap = 10;
    static constexpr int kActivityPageCap = 50;
    static constexpr std::string_view kEndCursor = "LTE=";

    AccountReader(ExchangeClient& client, ClockSync& clockSync, AccountVault& vault, OpenOrdersShare& share,
                  const Clock& clock, DiagLog& diag, std::uint64_t sessionId);
    ~AccountReader();
    AccountReader(const AccountReader&) = delete;
    AccountReader& operator=(const AccountReader&) = delete;

    using Orders = OpenOrdersShare::Orders;
    void readAllOpenOrders(std::function<void(AccountResult<Orders>)> done);
    void readOpenOrdersShared(Millis maxAgeMs, OpenOrdersShare::SharedDone done);
    // Nothing for an id that is not 0x and 64 hex digits, without credentials, or on any failure.
    void readOrder(const std::string& orderId, std::function<void(std::optional<boost::json::object>)> done);
    // Dollars, or nothing when the answer has no balance.
    void readCollateralBalance(std::function<void(AccountResult<std::optional<double>>)> done);
    void readPositions(const std::string& wallet, const std::optional<std::string>& conditionId,
                       std::function<void(AccountResult<PositionsRead>)> done);
    void readMarketPnl(const std::string& conditionId, const std::string& wallet,
                       std::function<void(AccountResult<MarketPnl>)> done);

    // What a read needs; a read that can outlive its session uses only its process-wide parts then.
    struct Deps;

private:
    std::shared_ptr<Deps> m_deps;
    OpenOrdersShare& m_share;
    std::uint64_t m_sessionId;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
