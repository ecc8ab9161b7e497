/*
 * Keeps the state of a simulated market: one order book per market, bounded trade histories, last
 * prices, and lookups by token, condition and order id. An order enters through place(), which
 * checks it, lets the market's book match it, turns the fills into trades and only then tells the
 * observers. The order index maps a resting order to its market, so whatever removes an order from
 * a book must remove it there too. Books are held in outcome 0's terms, and reads for outcome 1
 * swap the side and mirror the price.
 */
#include "Exchange.h"

#include <algorithm>
#include <cstdio>

namespace velkor::sim {

namespace {

std::string hex16(std::uint64_t v)
{
    // Sixteen digits plus the terminating null; the zero padding gives the id texts their fixed
    // width.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

Exchange::Exchange(World world, const Clock& clock) : m_world(std::move(world)), m_clock(clock)
{
    const auto& markets = m_world.markets();
    m_books.reserve(markets.size());
    // One index addresses a market in m_world, m_books, m_last and m_trades, so these vectors must
    // grow together.
    for (std::size_t i = 0; i < markets.size(); ++i) {
        const MarketInfo& m = markets[i];
        m_books.emplace_back(m.tick);
        m_last.push_back({std::nullopt, std::nullopt});
        m_trades.emplace_back();
        m_tokens[m.tokenIds[0]] = TokenRef{i, 0};
        m_tokens[m.tokenIds[1]] = TokenRef{i, 1};
        m_conditions[m.conditionId] = i;
    }
    m_idPrefix = World::hexId(m_world.seed(), "orders").substr(2, 48);
    // Ids are handed out from 0, so "admin" is owner 0.
    owner("admin");
}

std::optional<TokenRef> Exchange::token(std::string_view tokenId) const
{
    const auto found = m_tokens.find(std::string(tokenId));
    if (found == m_tokens.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::size_t> Exchange::marketByCondition(std::string_view conditionId) const
{
    // Only the asked id is lower-cased; the stored keys stay as World gives them and must be
    // lower-case to be found.
    std::string key(conditionId);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = m_conditions.find(key);
    if (found == m_conditions.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> Exchange::setTokenIds(std::size_t market, const std::array<std::string, 2>& ids)
{
    // Both ids are checked before anything changes, so a refusal leaves the maps as they were. An
    // id already held by this same market passes, which allows swapping its two ids.
    for (const std::string& id : ids) {
        if (id.empty() || id.size() > 100 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "token ids must be 1 to 100 decimal digits";
        if (const auto held = token(id); held && held->market != market)
            return "token id " + id + " belongs to another market";
    }
    if (ids[0] == ids[1])
        return "the two token ids must differ";
    // The old ids are read from m_world, so they must be erased before it is updated. Erasing
    // after the inserts would also lose the new entries in a swap.
    for (const std::string& old : m_world.markets()[market].tokenIds)
        m_tokens.erase(old);
    m_world.setTokenIds(market, ids);
    m_tokens[ids[0]] = TokenRef{market, 0};
    m_tokens[ids[1]] = TokenRef{market, 1};
    return std::nullopt;
}

std::optional<Pips> Exchange::lastTrade(TokenRef ref) const
{
    return m_last[ref.market][static_cast<std::size_t>(ref.outcome)];
}

void Exchange::removeObserver(ExchangeObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// Interns the name: an unknown one is appended, and its position becomes its id. Entries are not
// removed, so an id keeps naming the same owner.
std::uint32_t Exchange::owner(std::string_view name)
{
    const std::string key(name);
    const auto found = m_ownerIndex.find(key);
    if (found != m_ownerIndex.end())
        return found->second;
    const auto id = static_cast<std::uint32_t>(m_owners.size());
    m_owners.push_back(key);
    m_ownerIndex.emplace(key, id);
    return id;
}

PlaceResult Exchange::place(TokenRef ref, Side side, Pips price, Micros size, std::uint32_t ownerId)
{
    PlaceResult result;
    OrderBook& book = m_books[ref.market];
    const OrderRequest request{ref.outcome, side, price, size, ownerId};
    if (auto refusal = book.check(request)) {
        result.error = std::move(*refusal);
        return result;
    }
    // A refused order has already returned, so it uses up no id.
    result.id = m_nextOrder++;
    const Millis now = nowMs();
    Placement placement = book.place(request, result.id, now);
    // An order that fills in part and rests the remainder is "live", and only a resting order
    // enters the index.
    result.status = placement.resting > 0 ? "live" : "matched";
    if (placement.resting > 0)
        m_orderMarket[result.id] = static_cast<std::uint32_t>(ref.market);

    std::vector<Trade> trades;
    for (const Fill& fill : placement.fills) {
        // This fill takes all the maker had left, so the maker no longer rests and its id leaves
        // the index.
        if (fill.maker.remaining() == fill.size)
            m_orderMarket.erase(fill.maker.id);
        // A BUY filled for 10 shares at 0.40 adds 4 of cash to makingAmount and 10 shares to
        // takingAmount; a SELL adds them the other way round.
        const Micros cash = notional(fill.takerPrice, fill.size);
        result.makingAmount += side == Side::Buy ? cash : fill.size;
        result.takingAmount += side == Side::Buy ? fill.size : cash;
        Trade t;
        t.seq = m_nextTrade++;
        t.market = static_cast<std::uint32_t>(ref.market);
        t.outcome = static_cast<std::uint8_t>(ref.outcome);
        t.side = side;
        t.price = fill.takerPrice;
        t.size = fill.size;
        t.timeMs = now;
        t.takerOrder = result.id;
        t.makerOrder = fill.maker.id;
        t.takerOwner = ownerId;
        t.makerOwner = fill.maker.owner;
        t.makerOutcome = static_cast<std::uint8_t>(fill.maker.outcome);
        t.makerSide = fill.maker.side;
        t.makerPrice = fill.maker.price;
        t.kind = fill.kind;
        // Fills with seqs 7, 8 and 9 from one taker order all carry match 7.
        t.match = trades.empty() ? t.seq : trades.front().seq;
        result.trades.push_back(t.seq);
        m_last[ref.market][static_cast<std::size_t>(ref.outcome)] = t.price;
        // Fills other than a Transfer also print the maker's price, as the last price of the
        // maker's own outcome.
        if (t.kind != FillKind::Transfer)
            m_last[ref.market][t.makerOutcome] = t.makerPrice;
        auto& history = m_trades[ref.market];
        history.push_back(t);
        if (history.size() > kTradesKeptPerMarket)
            history.pop_front();
        trades.push_back(t);
    }
    // Observers run after books, index and histories are updated, so they can query the final
    // state. The order is book changes, then single trades, then the whole match. A callback must
    // not add or remove observers, as these loops walk m_observers directly.
    if (!placement.changes.empty())
        for (auto* o : m_observers)
            o->bookChanged(ref.market, placement.changes);
    for (const Trade& t : trades)
        for (auto* o : m_observers)
            o->traded(t);
    if (!trades.empty())
        for (auto* o : m_observers)
            o->matched(trades);
    return result;
}

std::optional<RestingOrder> Exchange::cancel(OrderId id)
{
    const auto where = m_orderMarket.find(id);
    if (where == m_orderMarket.end())
        return std::nullopt;
    const std::size_t market = where->second;
    std::vector<LevelChange> changes;
    auto order = m_books[market].cancel(id, changes);
    m_orderMarket.erase(where);
    if (!changes.empty())
        for (auto* o : m_observers)
            o->bookChanged(market, changes);
    return order;
}

// Gives nullptr for an id that no longer rests, whether filled, cancelled or dropped by a tick
// change.
const RestingOrder* Exchange::findOrder(OrderId id) const
{
    const auto where = m_orderMarket.find(id);
    return where == m_orderMarket.end() ? nullptr : m_books[where->second].find(id);
}

std::optional<std::size_t> Exchange::marketOfOrder(OrderId id) const
{
    const auto where = m_orderMarket.find(id);
    if (where == m_orderMarket.end())
        return std::nullopt;
    return where->second;
}

std::optional<std::string> Exchange::setTick(std::size_t market, Pips tick)
{
    if (!isAllowedTick(tick))
        return "invalid tick size (" + pipsText(tick) + ")";
    OrderBook& book = m_books[market];
    const Pips old = book.tick();
    if (old == tick)
        return std::nullopt;
    std::vector<LevelChange> changes;
    // Orders the book drops on the new tick must leave the index too. The level changes are not
    // sent out, since tickChanged() makes observers resend the book.
    for (const RestingOrder& gone : book.setTick(tick, changes))
        m_orderMarket.erase(gone.id);
    for (auto* o : m_observers)
        o->tickChanged(market, old, tick);
    return std::nullopt;
}

std::string Exchange::orderIdText(OrderId id) const { return "0x" + m_idPrefix + hex16(id); }

// Reverses orderIdText(): 2 + 48 + 16 characters make 66. The prefix must be this run's, so ids of
// another prefix are refused. A parsed id need not belong to a resting order.
std::optional<OrderId> Exchange::parseOrderId(std::string_view text) const
{
    if (text.size() != 66 || text.substr(0, 2) != "0x")
        return std::nullopt;
    for (std::size_t i = 0; i < 48; ++i)
        if (std::tolower(static_cast<unsigned char>(text[2 + i])) != m_idPrefix[i])
            return std::nullopt;
    OrderId id = 0;
    for (const char c : text.substr(50)) {
        const int lower = std::tolower(static_cast<unsigned char>(c));
        int digit = 0;
        if (lower >= '0' && lower <= '9')
            digit = lower - '0';
        else if (lower >= 'a' && lower <= 'f')
            digit = lower - 'a' + 10;
        else
            return std::nullopt;
        // The 16 digits fill at most 64 bits; a tail ending in 1a gives 1 * 16 + 10 = 26.
        id = id * 16 + static_cast<OrderId>(digit);
    }
    return id;
}

// Lays the digits out as a version 4 UUID. The seq's top hex digit is dropped to make room for the
// variant digit 8, so seq 26 ends in -8000-00000000001a.
std::string Exchange::tradeIdText(std::uint64_t seq) const
{
    const std::string h = hex16(seq);
    return m_idPrefix.substr(0, 8) + "-" + m_idPrefix.substr(8, 4) + "-4" + m_idPrefix.substr(12, 3) + "-8"
        + h.substr(1, 3) + "-" + h.substr(4);
}

std::string Exchange::txHashText(std::uint64_t seq) const { return "0x" + m_idPrefix.substr(0, 47) + "f" + hex16(seq); }

// The callback must not place orders, because that changes the histories being walked.
void Exchange::forEachTrade(std::optional<std::size_t> market, std::uint64_t beforeSeq,
                            const std::function<bool(const Trade&)>& fn) const
{
    if (market) {
        const auto& history = m_trades[*market];
        for (auto it = history.rbegin(); it != history.rend(); ++it)
            if (it->seq < beforeSeq && !fn(*it))
                return;
        return;
    }
    // All markets, newest first: walk each history from its end, always taking the newest head.
    std::vector<std::pair<std::size_t, std::size_t>> heads; // market, count of entries left
    for (std::size_t m = 0; m < m_trades.size(); ++m) {
        std::size_t left = m_trades[m].size();
        // Seqs rise within a history, so trimming from the end is enough. With seqs 1, 4 and 2, 3
        // in two markets and beforeSeq 4, the visits are 3, 2, 1.
        while (left > 0 && m_trades[m][left - 1].seq >= beforeSeq)
            --left;
        if (left > 0)
            heads.emplace_back(m, left);
    }
    while (!heads.empty()) {
        auto best = std::max_element(heads.begin(), heads.end(), [&](const auto& a, const auto& b) {
            return m_trades[a.first][a.second - 1].seq < m_trades[b.first][b.second - 1].seq;
        });
        if (!fn(m_trades[best->first][best->second - 1]))
            return;
        if (--best->second == 0)
            heads.erase(best);
    }
}

std::vector<Exchange::Level> Exchange::levels(TokenRef ref, Side side) const
{
    std::vector<Level> out;
    const OrderBook& book = m_books[ref.market];
    if (ref.outcome == 0) {
        // Mirroring keeps best first: bids at 0.40 and 0.39 become asks at 0.60 and 0.61.
        book.forEachLevel(side, [&](Pips p, Micros s) { out.push_back({p, s}); });
    } else {
        // Outcome 1's bids are outcome 0's asks at 1 - p, and its asks are outcome 0's bids.
        book.forEachLevel(opposite(side), [&](Pips p, Micros s) { out.push_back({OrderBook::mirror(p), s}); });
    }
    return out;
}

Pips Exchange::bestBid(TokenRef ref) const
{
    const OrderBook& book = m_books[ref.market];
    if (ref.outcome == 0)
        return book.bestBid();
    // Zero means an empty side and is passed on as such; mirroring it would invent a price at the
    // far end. An ask of 0.62 gives a bid of 0.38.
    return book.bestAsk() == 0 ? 0 : OrderBook::mirror(book.bestAsk());
}

Pips Exchange::bestAsk(TokenRef ref) const
{
    const OrderBook& book = m_books[ref.market];
    if (ref.outcome == 0)
        return book.bestAsk();
    return book.bestBid() == 0 ? 0 : OrderBook::mirror(book.bestBid());
}

} // namespace velkor::sim
