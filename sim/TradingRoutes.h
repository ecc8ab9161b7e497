#pragma once

#include "Accounts.h"
#include "Exchange.h"
#include "Faults.h"
#include "HttpTypes.h"
#include "Ledger.h"
#include "SimConfig.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace velkor::sim {

// The exchange's private and trading routes: API credentials (L1), orders, cancels, open orders and
// balances (L2, checked before anything else), the data API's positions and activity, and public profiles.
// A refusal changes nothing.
class TradingRoutes {
public:
    TradingRoutes(Exchange& exchange, Ledger& ledger, Accounts& accounts, Faults& faults, const SimConfig& config,
                  std::function<void()> afterChange);

    // Routes under the order-book REST base (path without "/clob"); nothing when the path is not one of these.
    std::optional<Reply> clob(const Request& request, std::string_view path);
    std::optional<Reply> dataApi(const Request& request, std::string_view path);
    std::optional<Reply> publicProfile(const Request& request);

    // Admin: a wallet's balances, funding it, merging its pairs; the demo's ready-made credentials.
    Reply adminWallet(const Request& request);
    Reply adminMerge(const Request& request);
    // A key's public profile as set by a test: {address, proxyWallet: text|null} or {address, answer: any JSON}.
    Reply adminProfile(const Request& request);
    // One more activity row (a REWARD, outside any market) for a wallet that never traded.
    Reply adminActivity(const Request& request);
    const ApiKey& provision(const crypto::Address& keyAddress, Micros collateral);

    // Shared with the Velkor server's account routes.
    // An order as /data/orders and /data/order/<id> list it.
    std::string orderRecord(const WalletOrder& order) const;
    // The /v2/positions rows of a wallet, in every market or in one.
    std::vector<std::string> positionRows(std::string_view address, std::optional<std::size_t> market) const;
    enum class CancelOutcome { Canceled, NotFound, AlreadyCanceled, AlreadyMatched };
    // Places a GTC limit order for a wallet after the checks of POST /order that follow the signature (book,
    // funds, self-cross, post-only): POST /order's answer, or the refusal's text (then nothing changed).
    std::variant<std::string, Reply> placeFor(std::uint32_t owner, const std::string& apiKey, TokenRef ref, Side side,
                                              Pips price, Micros size, bool postOnly = false);
    // Cancels the order named by `idText` when `mine` owns it; anything but Canceled changed nothing.
    CancelOutcome cancelOwned(std::string_view idText, const std::function<bool(const WalletOrder&)>& mine);

private:
    Reply createKey(const Request& request, bool derive);
    Reply placeOrder(const Request& request, const ApiKey& creds);
    Reply cancelOrder(const Request& request, const ApiKey& creds);
    Reply orders(const Request& request, const ApiKey& creds);
    Reply balance(const Request& request, const ApiKey& creds);
    Reply positions(const Request& request);
    Reply activity(const Request& request);
    std::int64_t nowSeconds() const { return m_exchange.nowMs() / 1000; }

    Exchange& m_exchange;
    Ledger& m_ledger;
    Accounts& m_accounts;
    Faults& m_faults;
    std::size_t m_pageSize;
    std::function<void()> m_afterChange;
    std::unordered_set<std::string> m_seenOrders; // struct hashes of accepted orders
    std::unordered_map<std::string, std::string> m_profiles; // key address → funder (lower case)
    std::unordered_map<std::string, std::string> m_setProfiles; // key address → the answer (empty: none)
    std::unordered_map<std::string, std::vector<Millis>> m_rewards; // wallet → times of its REWARD rows
};

} // namespace velkor::sim
