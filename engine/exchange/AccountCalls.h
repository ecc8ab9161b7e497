#pragma once

#include "exchange/OpenOrdersShare.h"

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The account calls every window makes the same way, whichever path the armed account allows.
namespace velkor {

class AccountReader;
class AccountServices;
class SigningSession;

inline constexpr Millis kServerReadLimitMs = 10'000;
// No trading request waits longer: silence then is "no answer", never a refusal.
inline constexpr Millis kTradingRequestLimitMs = 15'000;

struct OrdersRead {
    OpenOrdersShare::Orders orders;
    std::string fonte; // "memoria", "outra-janela", "propria" or "servidor"
};
// The open orders: the shared read (at most `maxAgeMs` old) with credentials and a known wallet, else the Velkor
// server's `/order/open` at `velkorBase`. Not called back once `alive` is gone.
void readAccountOrders(AccountServices& account, AccountReader* reader, const std::string& velkorBase, Millis maxAgeMs,
                       std::weak_ptr<bool> alive,
                       std::function<void(std::optional<OrdersRead>, std::string error)> done);

struct CancelSent {
    std::optional<boost::json::value> answer; // the answer's JSON ({} for a server answer that is not JSON)
    std::string error;                         // the failure's text when there is no answer
    bool exchange = false;                     // sent to the exchange (its answer names what it cancelled)
};
// One order's cancel: the exchange's DELETE /order with key and credentials (bounded at 15 s), else the Velkor
// server's DELETE /order/<id> at `velkorBase`. Not called back once `alive` is gone.
void sendAccountCancel(AccountServices& account, Timers& timers, const SigningSession* signing,
                       const std::string& velkorBase, const std::string& orderId, std::weak_ptr<bool> alive,
                       std::function<void(CancelSent)> done);

} // namespace velkor
