/*
 * Keeps the cash, shares, orders and activity of simulated wallets in step with the exchange's
 * trades. Placing an order takes three steps: beginPlacement() stores a draft, the exchange
 * matches it and reports fills through traded(), and finishPlacement() settles its state. m_live
 * lists the resting orders by wallet and must agree with the Live state in m_orders, since
 * reservations and the own-order check read it. What each match changed is kept in m_deltas, so
 * that undoTrade() can take it back.
 */
#include "Ledger.h"

#include <algorithm>
#include <cmath>

namespace velkor::sim {

namespace {

std::string lowerText(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The order in outcome 0's terms: a BUY of outcome 1 at p is a SELL of outcome 0 at 1 − p.
std::pair<Side, Pips> primaryTerms(int outcome, Side side, Pips price)
{
    return outcome == 0 ? std::pair{side, price} : std::pair{opposite(side), OrderBook::mirror(price)};
}

} // namespace

Ledger::Ledger(Exchange& exchange, const SimConfig& config)
    : m_exchange(exchange), m_startingCollateral(config.startingCollateralMicros)
{
    m_exchange.addObserver(this);
}

Ledger::~Ledger() { m_exchange.removeObserver(this); }

std::uint32_t Ledger::walletOwner(std::string_view address)
{
    const std::string name = lowerText(address);
    const std::uint32_t owner = m_exchange.owner(name);
    // A wallet gets its starting collateral at first sight only; later calls leave its balance
    // alone. Addresses are lower-cased, so spellings that differ in case share one wallet.
    if (!m_wallets.count(owner)) {
        Wallet& w = m_wallets[owner];
        w.address = name;
        w.collateral = m_startingCollateral;
    }
    return owner;
}

const Wallet* Ledger::wallet(std::uint32_t owner) const
{
    const auto found = m_wallets.find(owner);
    return found == m_wallets.end() ? nullptr : &found->second;
}

const Wallet* Ledger::walletByAddress(std::string_view address) const
{
    const std::string name = lowerText(address);
    // Only looks: unlike walletOwner(), an unknown address creates no wallet and gives null.
    for (const auto& [owner, w] : m_wallets)
        if (w.address == name)
            return &w;
    return nullptr;
}

Micros Ledger::fee(std::size_t market, Pips price, Micros size) const
{
    const auto& fd = m_exchange.market(market).fee;
    if (!fd || fd->rate <= 0 || price <= 0 || price >= kPipsPerUnit || size <= 0)
        return 0;
    const double p = pipsValue(price);
    // The fee is size * rate * (p * (1 - p)) ^ exponent, rounded to the nearest micro. With size
    // 1000000, rate 0.04, exponent 1 and price 0.5 it is 1000000 * 0.04 * 0.25 = 10000. Prices 0.3
    // and 0.7 cost the same.
    return static_cast<Micros>(std::llround(static_cast<double>(size) * fd->rate * std::pow(p * (1 - p), fd->exponent)));
}

Micros Ledger::reservedCollateral(std::uint32_t owner) const
{
    Micros sum = 0;
    if (const auto found = m_live.find(owner); found != m_live.end())
        for (const OrderId id : found->second)
            if (const WalletOrder& o = m_orders.at(id); o.side == Side::Buy)
                sum += notional(o.price, o.remaining());
    return sum;
}

Micros Ledger::reservedShares(std::uint32_t owner, TokenRef ref) const
{
    Micros sum = 0;
    if (const auto found = m_live.find(owner); found != m_live.end())
        for (const OrderId id : found->second)
            if (const WalletOrder& o = m_orders.at(id); o.side == Side::Sell && o.ref == ref)
                sum += o.remaining();
    return sum;
}

Micros Ledger::unsettledShares(std::uint32_t owner, TokenRef ref) const
{
    Micros sum = 0;
    // Counts buys only, as a sell's delta has negative shares. It walks the deltas of every
    // recorded match.
    for (const auto& [match, deltas] : m_deltas)
        for (const Delta& d : deltas)
            if (d.owner == owner && d.token == tokenKey(ref) && d.shares > 0)
                sum += d.shares;
    return sum;
}

std::optional<std::string> Ledger::fundsRefusal(std::uint32_t owner, TokenRef ref, Side side, Pips price, Micros size,
                                                Micros unsettled, bool bare) const
{
    // Throws for an owner without a wallet, so walletOwner() has to come first.
    const Wallet& w = m_wallets.at(owner);
    std::string text = "not enough balance / allowance: the balance is not enough -> balance: ";
    if (side == Side::Buy) {
        const Micros reserved = reservedCollateral(owner);
        const Micros amount = notional(price, size);
        const Micros feeEstimate = fee(ref.market, price, size);
        // Exactly enough is accepted. With 100 of collateral, 60 reserved, an order of 40 and a
        // fee of 1, the sum is 101 and the order is refused.
        if (amount + feeEstimate + reserved <= w.collateral)
            return std::nullopt;
        return text + std::to_string(w.collateral) + ", sum of active orders: " + std::to_string(reserved)
            + ", order amount: " + std::to_string(amount) + ", fee estimate: " + std::to_string(feeEstimate);
    }
    const auto held = w.holdings.find(tokenKey(ref));
    // Unsettled shares are held but not yet sellable. With 10 held, 4 unsettled and 3 reserved by
    // live sells, at most 3 more can be offered.
    const Micros shares = std::max<Micros>(0, (held == w.holdings.end() ? 0 : held->second.shares) - unsettled);
    const Micros reserved = reservedShares(owner, ref);
    if (size + reserved <= shares)
        return std::nullopt;
    if (bare)
        return text + std::to_string(shares) + ", order amount: " + std::to_string(size);
    return text + std::to_string(shares) + ", sum of active orders: " + std::to_string(reserved)
        + ", order amount: " + std::to_string(size);
}

bool Ledger::crossesOwnOrder(std::uint32_t owner, TokenRef ref, Side side, Pips price) const
{
    const auto found = m_live.find(owner);
    if (found == m_live.end())
        return false;
    // Restating both orders in outcome 0's terms lets orders on different tokens be compared. A
    // BUY of outcome 1 at 0.40 becomes a SELL of outcome 0 at 0.60 and so meets the wallet's own
    // BUY of outcome 0 at 0.60.
    const auto [mySide, myPrice] = primaryTerms(ref.outcome, side, price);
    for (const OrderId id : found->second) {
        const WalletOrder& o = m_orders.at(id);
        if (o.ref.market != ref.market)
            continue;
        const auto [theirSide, theirPrice] = primaryTerms(o.ref.outcome, o.side, o.price);
        if (mySide == theirSide)
            continue;
        // Equal prices count as crossing.
        if (mySide == Side::Buy ? theirPrice <= myPrice : theirPrice >= myPrice)
            return true;
    }
    return false;
}

void Ledger::beginPlacement(WalletOrder draft) { m_draft = std::move(draft); }

const WalletOrder& Ledger::finishPlacement(const PlaceResult& result)
{
    auto found = m_orders.find(result.id);
    // An order that filled on arrival was already stored by traded(). Otherwise it is stored now
    // from the draft, which needs a beginPlacement() before.
    if (found == m_orders.end()) {
        WalletOrder o = *m_draft;
        o.id = result.id;
        found = m_orders.emplace(result.id, std::move(o)).first;
    }
    // A draft left behind would be taken by traded() for the wallet's next unknown taker order.
    m_draft.reset();
    WalletOrder& o = found->second;
    // Live needs both an unfilled rest and a place in the exchange's book.
    if (o.remaining() > 0 && m_exchange.findOrder(o.id)) {
        o.state = OrderState::Live;
        m_live[o.wallet].insert(o.id);
    } else {
        o.state = OrderState::Matched;
    }
    // Sent after the state is set, so the listener sees the outcome of the placement, fills
    // included.
    notify(o, "PLACEMENT");
    return o;
}

void Ledger::canceled(OrderId id)
{
    const auto found = m_orders.find(id);
    // Unknown, matched and already cancelled orders are passed over, so a repeated call sends no
    // second notice.
    if (found == m_orders.end() || found->second.state != OrderState::Live)
        return;
    found->second.state = OrderState::Canceled;
    m_live[found->second.wallet].erase(id);
    notify(found->second, "CANCELLATION");
}

const WalletOrder* Ledger::order(OrderId id) const
{
    const auto found = m_orders.find(id);
    return found == m_orders.end() ? nullptr : &found->second;
}

std::vector<const WalletOrder*> Ledger::liveWhere(const std::function<bool(const WalletOrder&)>& keep) const
{
    std::vector<const WalletOrder*> out;
    for (const auto& [id, o] : m_orders)
        if (o.state == OrderState::Live && keep(o))
            out.push_back(&o);
    return out;
}

std::vector<const WalletOrder*> Ledger::liveOrders(std::string_view apiKey) const
{
    return liveWhere([apiKey](const WalletOrder& o) { return o.apiKey == apiKey; });
}

std::vector<const WalletOrder*> Ledger::liveOrdersOfWallet(std::uint32_t owner) const
{
    return liveWhere([owner](const WalletOrder& o) { return o.wallet == owner; });
}

void Ledger::applyFill(const Trade& t, bool taker)
{
    const std::uint32_t owner = taker ? t.takerOwner : t.makerOwner;
    const auto found = m_wallets.find(owner);
    // A side of the trade whose owner has no wallet is not booked and leaves no delta.
    if (found == m_wallets.end())
        return;
    Wallet& w = found->second;
    const TokenRef ref{t.market, taker ? t.outcome : t.makerOutcome};
    const Side side = taker ? t.side : t.makerSide;
    const Pips price = taker ? t.price : t.makerPrice;
    const Micros cash = notional(price, t.size);
    const auto& fd = m_exchange.market(t.market).fee;
    // The taker is charged whenever the market has a fee, the maker only if the fee is not limited
    // to takers.
    const Micros charged = (taker || (fd && !fd->takerOnly)) ? fee(t.market, price, t.size) : 0;
    Holding& h = w.holdings[tokenKey(ref)];
    Delta d{owner, tokenKey(ref), 0, 0, 0};
    if (side == Side::Buy) {
        // The fee lowers collateral but stays out of the cost. Buying 10 at 0.40 with a fee of 0.1
        // adds 10 shares and a cost of 4, and takes 4.1 of collateral.
        d = {owner, tokenKey(ref), t.size, cash, -cash - charged};
    } else {
        const Micros sold = std::min(t.size, h.shares);
        // A sale removes cost in proportion to the shares sold: from 10 shares that cost 4,
        // selling 5 takes out 2. The test avoids a division by zero.
        const Micros costOut = h.shares > 0 ? h.cost * sold / h.shares : 0;
        d = {owner, tokenKey(ref), -t.size, -costOut, cash - charged};
    }
    h.shares += d.shares;
    h.cost += d.cost;
    w.collateral += d.collateral;
    // Both sides of a match are filed under the same number, so they are undone together.
    m_deltas[t.match].push_back(d);
    ActivityRow row;
    row.key = w.nextActivity++;
    row.timeMs = t.timeMs;
    row.ref = ref;
    row.side = side;
    row.price = price;
    row.size = t.size;
    row.usdc = cash;
    row.match = t.match;
    w.activity.push_back(row);
}

void Ledger::traded(const Trade& t)
{
    applyFill(t, true);
    applyFill(t, false);
    // Fills arrive while the order is still being placed, before finishPlacement() has its id. The
    // first one supplies the id, and the order is stored from the draft so the fill can be counted
    // on it. The wallet test keeps other takers' trades from using the draft.
    if (m_draft && !m_orders.count(t.takerOrder) && m_draft->wallet == t.takerOwner) {
        WalletOrder o = *m_draft;
        o.id = t.takerOrder;
        m_orders.emplace(o.id, std::move(o));
    }
    for (const OrderId id : {t.takerOrder, t.makerOrder}) {
        const auto found = m_orders.find(id);
        if (found == m_orders.end())
            continue;
        WalletOrder& o = found->second;
        o.matched += t.size;
        // Keeps a match from being listed twice in a row on one order.
        if (o.trades.empty() || o.trades.back() != t.match)
            o.trades.push_back(t.match);
        // Only the resting order is settled and announced here; the taker's state and notice come
        // from finishPlacement().
        if (id == t.makerOrder) {
            if (o.remaining() <= 0) {
                o.state = OrderState::Matched;
                m_live[o.wallet].erase(id);
            }
            notify(o, "UPDATE");
        }
    }
}

void Ledger::undoTrade(std::uint64_t match)
{
    const auto found = m_deltas.find(match);
    // An unknown match does nothing, and neither does a second undo, as the deltas are erased at
    // the end.
    if (found == m_deltas.end())
        return;
    for (const Delta& d : found->second) {
        Wallet& w = m_wallets.at(d.owner);
        Holding& h = w.holdings[d.token];
        h.shares -= d.shares;
        h.cost -= d.cost;
        w.collateral -= d.collateral;
        // Merge rows are kept, since they belong to no match. The matched amounts of the orders
        // involved are not changed by an undo.
        w.activity.erase(std::remove_if(w.activity.begin(), w.activity.end(),
                                        [&](const ActivityRow& r) { return !r.merge && r.match == match; }),
                         w.activity.end());
    }
    m_deltas.erase(found);
}

std::optional<std::string> Ledger::merge(std::uint32_t owner, std::size_t market, Micros size)
{
    const auto found = m_wallets.find(owner);
    if (size <= 0)
        return "merge size must be positive";
    if (found == m_wallets.end())
        return "not enough shares to merge";
    Wallet& w = found->second;
    Holding& a = w.holdings[tokenKey({market, 0})];
    Holding& b = w.holdings[tokenKey({market, 1})];
    // Shares promised to live sells cannot be merged, though the message reports the pairs held
    // without subtracting them.
    if (a.shares - reservedShares(owner, {market, 0}) < size || b.shares - reservedShares(owner, {market, 1}) < size)
        return "not enough shares to merge: " + microsText(std::min(a.shares, b.shares)) + " pairs held";
    for (Holding* h : {&a, &b}) {
        // The cost must be reduced before the shares, as it divides by the old count: with 10
        // shares that cost 4, merging 5 leaves a cost of 2. The check above ensures that count is
        // not zero.
        h->cost -= h->cost * size / h->shares;
        h->shares -= size;
    }
    // Each pair of one share per outcome pays one full unit, so the size is credited as cash
    // unchanged.
    w.collateral += size;
    ActivityRow row;
    row.key = w.nextActivity++;
    row.timeMs = m_exchange.nowMs();
    row.merge = true;
    // A merge covers both outcomes but makes a single row, filed under outcome 0.
    row.ref = {market, 0};
    row.size = size;
    row.usdc = size;
    row.price = kPipsPerUnit;
    w.activity.push_back(row);
    return std::nullopt;
}

void Ledger::bookChanged(std::size_t, const std::vector<LevelChange>&) {}

void Ledger::tickChanged(std::size_t market, Pips, Pips)
{
    // Orders off the new tick left the book: they are cancelled by the exchange.
    std::vector<OrderId> gone;
    // Ids are gathered first, because canceled() erases from the sets being walked. The exchange
    // must have removed the orders from its book before this callback, or they would be missed.
    for (const auto& [owner, ids] : m_live)
        for (const OrderId id : ids)
            if (m_orders.at(id).ref.market == market && !m_exchange.findOrder(id))
                gone.push_back(id);
    for (const OrderId id : gone)
        canceled(id);
}

void Ledger::notify(const WalletOrder& order, std::string_view type)
{
    if (m_onOrder)
        m_onOrder(order, type);
}

} // namespace velkor::sim
