/*
 * Matches limit orders of a two-token market on one ladder kept in the terms of outcome 0. place
 * converts the request to those terms, lets match consume the opposite side from its best level,
 * and hands what is left to rest. The two price maps own the orders, and m_index points into their
 * queues so that cancel and find need no search; the map, the queue, the level total and the index
 * must change together. Each change to a level is also reported through note.
 */
#include "OrderBook.h"

namespace velkor::sim {

namespace {

// The request in the terms of outcome 0.
std::pair<Side, Pips> primaryTerms(int outcome, Side side, Pips price)
{
    // Selling outcome 0 at 0.60 is the same trade as buying outcome 1 at 0.40, so outcome 1 flips
    // both side and price.
    if (outcome == 0)
        return {side, price};
    return {opposite(side), OrderBook::mirror(price)};
}

// Takes the sides in each order's own token. Orders that cross on different outcomes have the same
// own side, so what reaches the last return is two sells.
FillKind kindOf(Side taker, Side maker, int takerOutcome, int makerOutcome)
{
    if (takerOutcome == makerOutcome)
        return FillKind::Transfer;
    if (taker == Side::Buy && maker == Side::Buy)
        return FillKind::Mint;
    return FillKind::Merge;
}

} // namespace

std::optional<std::string> OrderBook::check(const OrderRequest& request) const
{
    if (request.outcome != 0 && request.outcome != 1)
        return "invalid token";
    if (request.price <= 0 || request.price >= kPipsPerUnit || request.price % m_tick != 0
        || request.price < m_tick || request.price > kPipsPerUnit - m_tick)
        return "invalid price (" + pipsText(request.price) + "), min: " + pipsText(m_tick)
            + " - max: " + pipsText(kPipsPerUnit - m_tick);
    if (request.size <= 0 || request.size % kSizeStep != 0)
        return "invalid size (" + microsText(request.size) + "): at most 2 decimals";
    if (request.size < kMinSize)
        return "Size (" + microsText(request.size) + ") lower than the minimum: 5";
    if (request.size > kMaxSize)
        return "Size (" + microsText(request.size) + ") higher than the maximum: " + microsText(kMaxSize);
    // The size minimum does not imply this one: 5 shares at 0.10 are worth 0.50 and are refused,
    // 10 shares at 0.10 are worth 1.00 and pass.
    if (notional(request.price, request.size) < kMinNotional)
        return "order amount (" + microsText(notional(request.price, request.size))
            + ") lower than the minimum: 1";
    return std::nullopt;
}

// Keeps one entry per level holding its latest total. Cancelling orders of 8 and 5 on one level
// first notes 5, then overwrites it with 0.
void OrderBook::note(std::vector<LevelChange>& changes, Side side, Pips price, Micros size)
{
    for (auto& c : changes) {
        if (c.side == side && c.price == price) {
            c.size = size;
            return;
        }
    }
    changes.push_back({side, price, size});
}

template <typename Map>
void OrderBook::match(Map& book, Side takerSide, Pips limit, const OrderRequest& request, Micros& remaining,
                      Placement& out)
{
    const Side restingSide = opposite(takerSide);
    while (remaining > 0 && !book.empty()) {
        auto level = book.begin();
        const Pips price = level->first;
        const bool crosses = takerSide == Side::Buy ? price <= limit : price >= limit;
        if (!crosses)
            break;
        auto& queue = level->second.queue;
        while (remaining > 0 && !queue.empty()) {
            RestingOrder& maker = queue.front();
            const Micros size = std::min(remaining, maker.remaining());
            Fill fill;
            // Copied before maker.matched grows, because a fill reports the maker as it stood
            // before it.
            fill.maker = maker;
            fill.size = size;
            // Levels are priced in outcome 0, so a taker of outcome 1 filled at level 0.40 pays
            // 0.60.
            fill.takerPrice = request.outcome == 0 ? price : mirror(price);
            fill.kind = kindOf(request.side, maker.side, request.outcome, maker.outcome);
            out.fills.push_back(std::move(fill));
            remaining -= size;
            out.matched += size;
            maker.matched += size;
            level->second.total -= size;
            if (maker.remaining() == 0) {
                // Needs maker.id, so it must run before pop_front destroys the order that maker
                // refers to.
                m_index.erase(maker.id);
                queue.pop_front();
            }
        }
        // Noted once per level, after its fills, and before the erase that would invalidate the
        // level iterator.
        note(out.changes, restingSide, price, level->second.total);
        if (queue.empty())
            book.erase(level);
    }
}

Placement OrderBook::place(const OrderRequest& request, OrderId id, Millis now)
{
    Placement out;
    const auto [side, price] = primaryTerms(request.outcome, request.side, request.price);
    Micros remaining = request.size;
    if (side == Side::Buy)
        match(m_asks, side, price, request, remaining, out);
    else
        match(m_bids, side, price, request, remaining, out);
    if (remaining > 0) {
        RestingOrder order;
        order.id = id;
        order.owner = request.owner;
        order.outcome = request.outcome;
        order.side = request.side;
        order.price = request.price;
        order.original = request.size;
        // Counts what was filled on arrival, so remaining() equals the quantity that rests.
        order.matched = request.size - remaining;
        order.createdMs = now;
        out.resting = remaining;
        rest(side, price, std::move(order), out);
    }
    return out;
}

void OrderBook::rest(Side side, Pips price, RestingOrder order, Placement& out)
{
    // Read before the order is moved into the queue.
    const OrderId id = order.id;
    const Micros size = order.remaining();
    auto place = [&](auto& book) {
        Level& level = book[price];
        level.total += size;
        level.queue.push_back(std::move(order));
        // List iterators stay valid while other orders join or leave the queue, which is what lets
        // the index keep them.
        m_index[id] = Locator{side, price, std::prev(level.queue.end())};
        note(out.changes, side, price, level.total);
    };
    if (side == Side::Buy)
        place(m_bids);
    else
        place(m_asks);
}

// Takes the order out of its level only. The caller drops the m_index entry and must pass a
// locator that is still valid.
void OrderBook::removeOrder(const Locator& at, std::vector<LevelChange>& changes)
{
    auto drop = [&](auto& book) {
        auto level = book.find(at.price);
        level->second.total -= at.it->remaining();
        level->second.queue.erase(at.it);
        note(changes, at.side, at.price, level->second.total);
        if (level->second.queue.empty())
            book.erase(level);
    };
    if (at.side == Side::Buy)
        drop(m_bids);
    else
        drop(m_asks);
}

std::optional<RestingOrder> OrderBook::cancel(OrderId id, std::vector<LevelChange>& changes)
{
    const auto found = m_index.find(id);
    if (found == m_index.end())
        return std::nullopt;
    // Both copies are needed: erasing the index entry destroys the locator, and removeOrder
    // destroys the order.
    RestingOrder order = *found->second.it;
    const Locator at = found->second;
    m_index.erase(found);
    removeOrder(at, changes);
    return order;
}

const RestingOrder* OrderBook::find(OrderId id) const
{
    const auto found = m_index.find(id);
    return found == m_index.end() ? nullptr : &*found->second.it;
}

std::vector<RestingOrder> OrderBook::setTick(Pips tick, std::vector<LevelChange>& changes)
{
    m_tick = tick;
    // Ids are collected first because cancel erases from m_index, which would break a loop over
    // it. The order of the removed orders is unspecified.
    std::vector<OrderId> off;
    for (const auto& [id, at] : m_index)
        if (at.price % tick != 0)
            off.push_back(id);
    std::vector<RestingOrder> removed;
    for (const OrderId id : off)
        if (auto order = cancel(id, changes))
            removed.push_back(std::move(*order));
    return removed;
}

void OrderBook::forEachLevel(Side side, const std::function<void(Pips, Micros)>& fn) const
{
    if (side == Side::Buy) {
        for (const auto& [price, level] : m_bids)
            fn(price, level.total);
    } else {
        for (const auto& [price, level] : m_asks)
            fn(price, level.total);
    }
}

} // namespace velkor::sim
