#pragma once

#include "Exchange.h"
#include "SimConfig.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velkor::sim {

enum class OrderState { Live, Matched, Canceled };

// An order of a wallet as the exchange keeps it after it was accepted, resting or not.
struct WalletOrder {
    OrderId id = 0;
    std::uint32_t wallet = 0; // the maker's owner id
    std::string apiKey;       // the credentials it was posted under (the user channel's audience)
    TokenRef ref;
    Side side = Side::Buy;
    Pips price = 0;
    Micros original = 0;
    Micros matched = 0;
    Millis createdMs = 0;
    OrderState state = OrderState::Live;
    std::vector<std::uint64_t> trades; // the trades it took part in, by Trade::match
    Micros remaining() const { return original - matched; }
};

struct Holding {
    Micros shares = 0;
    Micros cost = 0; // collateral paid for the shares held (average cost)
};

struct ActivityRow {
    std::uint64_t key = 0; // increasing per wallet; names the row in cursors
    Millis timeMs = 0;
    bool merge = false;    // MERGE, else TRADE
    TokenRef ref;
    Side side = Side::Buy;
    Pips price = 0;
    Micros size = 0;
    Micros usdc = 0;
    std::uint64_t match = 0; // the trade (Trade::match); 0 for a merge
};

struct Wallet {
    std::string address; // lower case
    Micros collateral = 0;
    std::map<std::uint64_t, Holding> holdings; // by token key (market × 2 + outcome)
    std::vector<ActivityRow> activity;         // oldest first
    std::uint64_t nextActivity = 1;
};

// Collateral and shares per wallet, the amounts open orders reserve, fees by the market's descriptor, and
// the wallets' orders, positions and activity. A wallet is an exchange owner named by its lower-case
// address; it starts with the configured collateral the first time it is seen. Observes the exchange:
// every fill moves both parties' balances in their own token, side and price.
class Ledger final : public ExchangeObserver {
public:
    using OrderListener = std::function<void(const WalletOrder& order, std::string_view type)>;

    Ledger(Exchange& exchange, const SimConfig& config);
    ~Ledger() override;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Hears order placements, updates and cancellations ("PLACEMENT", "UPDATE", "CANCELLATION").
    void setOrderListener(OrderListener listener) { m_onOrder = std::move(listener); }

    std::uint32_t walletOwner(std::string_view address);
    const Wallet* wallet(std::uint32_t owner) const;
    const Wallet* walletByAddress(std::string_view address) const;
    bool isWallet(std::uint32_t owner) const { return m_wallets.count(owner) != 0; }
    void setCollateral(std::uint32_t owner, Micros collateral) { m_wallets.at(owner).collateral = collateral; }
    // Shares given outright (an admin grant): they cost nothing.
    void setShares(std::uint32_t owner, TokenRef ref, Micros shares) { m_wallets.at(owner).holdings[tokenKey(ref)] = {shares, 0}; }

    // Fee of a fill by the market's descriptor: q × r × (p(1 − p))^e, in micro-dollars; 0 without one.
    Micros fee(std::size_t market, Pips price, Micros size) const;
    Micros reservedCollateral(std::uint32_t owner) const;
    Micros reservedShares(std::uint32_t owner, TokenRef ref) const;
    // The exchange's refusal when the wallet cannot cover the order, else nothing.
    // `unsettled`: shares not yet spendable (settlement lag); `bare`: the text without its reserved figure.
    std::optional<std::string> fundsRefusal(std::uint32_t owner, TokenRef ref, Side side, Pips price, Micros size,
                                            Micros unsettled = 0, bool bare = false) const;
    // True when the order would meet a resting order of the same wallet.
    bool crossesOwnOrder(std::uint32_t owner, TokenRef ref, Side side, Pips price) const;

    // The placement of an accepted order: the draft names the order before the exchange gives it an id, so
    // fills made while it is placed find their taker.
    void beginPlacement(WalletOrder draft);
    const WalletOrder& finishPlacement(const PlaceResult& result);
    void canceled(OrderId id);
    const WalletOrder* order(OrderId id) const;
    // Live orders posted under the credentials, oldest first.
    std::vector<const WalletOrder*> liveOrders(std::string_view apiKey) const;
    // Live orders of the wallet under any credentials, oldest first.
    std::vector<const WalletOrder*> liveOrdersOfWallet(std::uint32_t owner) const;

    // Reverses every balance, share and activity change of a trade (Trade::match) that FAILED on chain: the
    // collateral and shares go back to both sides; its orders keep their matched size and stay out of the book.
    void undoTrade(std::uint64_t match);
    // The trade can no longer fail: its record of changes is dropped.
    void settled(std::uint64_t match) { m_deltas.erase(match); }
    // Shares of the token the wallet bought in trades not yet confirmed on chain.
    Micros unsettledShares(std::uint32_t owner, TokenRef ref) const;
    // Returns `size` pairs of the market's two tokens for $1 each; the refusal text when the pairs are not held.
    std::optional<std::string> merge(std::uint32_t owner, std::size_t market, Micros size);

    void bookChanged(std::size_t market, const std::vector<LevelChange>& changes) override;
    void traded(const Trade& trade) override;
    void tickChanged(std::size_t market, Pips oldTick, Pips newTick) override;

    static std::uint64_t tokenKey(TokenRef ref) { return ref.market * 2 + static_cast<std::uint64_t>(ref.outcome); }

private:
    struct Delta {
        std::uint32_t owner = 0;
        std::uint64_t token = 0;
        Micros shares = 0;
        Micros cost = 0;
        Micros collateral = 0;
    };
    void applyFill(const Trade& trade, bool taker);
    void notify(const WalletOrder& order, std::string_view type);
    std::vector<const WalletOrder*> liveWhere(const std::function<bool(const WalletOrder&)>& keep) const;

    Exchange& m_exchange;
    Micros m_startingCollateral;
    std::unordered_map<std::uint32_t, Wallet> m_wallets;
    std::map<OrderId, WalletOrder> m_orders;
    std::unordered_map<std::uint32_t, std::unordered_set<OrderId>> m_live; // per wallet
    std::optional<WalletOrder> m_draft;
    std::unordered_map<std::uint64_t, std::vector<Delta>> m_deltas; // per trade (Trade::match), while it can still fail
    OrderListener m_onOrder;
};

} // namespace velkor::sim
