#pragma once

#include "bridge/Dispatcher.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

class BridgeHost;
class LadderTrading;

// The ladder's trade, cancel and exit intents (ladder_handle_trade, ladder_cancel_orders_at, ladder_cancel_order,
// ladder_cancel_all, ladder_cancel_back, ladder_cancel_lay, ladder_close_at_price, ladder_close_market,
// ladder_reconhecer_plantada): arguments checked, then answered by the window's trading part when they ended.
void registerLadderIntentCommands(BridgeHost& host);

// A ladder command run by the window's trading part: `check` (may be empty) refuses bad arguments; `run` answers
// with the outcome, or a refusal text that goes back as the bridge's rejection. A window without a market is refused,
// or answered `withoutMarket` when given.
using TradingDone = std::function<void(std::optional<std::string> refusal, boost::json::value outcome)>;
using TradingCheck = std::function<std::optional<BridgeError>(const boost::json::object&)>;
using TradingRun = std::function<void(LadderTrading&, const boost::json::object&, TradingDone)>;
void addTradingIntent(BridgeHost& host, const char* name, std::vector<ArgSpec> args, TradingCheck check, TradingRun run,
                      std::optional<boost::json::value> withoutMarket = std::nullopt);

} // namespace velkor
