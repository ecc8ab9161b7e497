#pragma once

#include "Exchange.h"
#include "HttpTypes.h"
#include "Ledger.h"
#include "TradingRoutes.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::sim {

// The Velkor server's account routes, for callers without exchange credentials: the user-channel ticket,
// open orders, positions, cancels and plain limit orders (POST /order/buy and /order/sell). The server acts for one wallet, which the caller names (the router
// gives the wallet of the last /servidor/atribuir call, or the admin's choice); without a valid one it
// refuses. Refusals are {"detail": text} and change nothing.
class VelkorAccount {
public:
    static constexpr Millis kTicketLifeMs = 30'000;

    VelkorAccount(Exchange& exchange, Ledger& ledger, TradingRoutes& trading);

    // A route under a Velkor server's REST base (path without it), acting for `wallet`; nothing when the
    // path is not one of these.
    std::optional<Reply> route(const Request& request, std::string_view path, std::string_view wallet);

    // The wallet of a ticket from POST /auth/ws-ticket: each opens one socket, within kTicketLifeMs.
    std::optional<std::uint32_t> redeem(std::string_view ticket);

    // The user-socket path of either Velkor server (`/ws/user?ticket=`).
    static bool isUserSocketPath(std::string_view path);

private:
    struct Ticket {
        std::uint32_t wallet = 0;
        Millis expiresMs = 0;
    };
    Reply ticket(std::uint32_t wallet);
    Reply openOrders(std::uint32_t wallet) const;
    Reply positions(const Request& request) const;
    Reply cancel(std::string_view idText, std::uint32_t wallet);
    Reply place(const Request& request, std::uint32_t wallet, Side side);

    Exchange& m_exchange;
    Ledger& m_ledger;
    TradingRoutes& m_trading;
    std::map<std::string, Ticket, std::less<>> m_tickets;
};

} // namespace velkor::sim
