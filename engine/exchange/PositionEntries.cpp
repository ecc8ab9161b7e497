/*
 * Turns JSON position rows into sorted, totalled lists and writes those lists back out as JSON.
 * positionEntries passes each row to positionEntry, drops what it rejects and splits the rest on
 * the redeemable flag before sorting, counting and summing. No state is kept between calls, so the
 * result depends on the given rows alone.
 */
#include "exchange/PositionEntries.h"

#include "exchange/AnswerReaders.h"
#include "runtime/Json.h"

#include <algorithm>
#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

// Key order is priority: the first key that yields a string ends the search, and no match gives an
// empty string.
std::string text(const bj::value& row, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys)
        if (auto t = json::stringOf(row, key))
            return *t;
    return {};
}

// Gives nullopt rather than 0 when no key has a finite number, so callers can tell a missing
// figure from a reported zero and derive it instead.
std::optional<double> number(const bj::value& row, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys)
        if (auto n = finiteNumberOf(row, key))
            return n;
    return std::nullopt;
}

} // namespace

bj::object PositionEntry::toJson() const
{
    return {{"tokenId", tokenId},   {"conditionId", conditionId}, {"eventId", eventId},   {"oppTokenId", oppTokenId},
            {"oppOutcome", oppOutcome}, {"title", title},         {"outcome", outcome},   {"icon", icon},
            {"endDate", endDate},   {"size", size},               {"avgPrice", avgPrice}, {"curPrice", curPrice},
            {"invested", invested}, {"value", value},             {"pnl", pnl},           {"pctPnl", pctPnl},
            {"redeemable", redeemable}};
}

bj::object PositionEntries::toJson() const
{
    bj::array a, s;
    for (const auto& e : active)
        a.push_back(e.toJson());
    for (const auto& e : settled)
        s.push_back(e.toJson());
    return {{"active", std::move(a)},
            {"settled", std::move(s)},
            {"redeemableCount", redeemableCount},
            {"totals",
             {{"count", totals.count},
              {"invested", totals.invested},
              {"value", totals.value},
              {"pnl", totals.pnl},
              {"pctPnl", totals.pctPnl}}}};
}

std::optional<PositionEntry> positionEntry(const bj::value& row)
{
    if (!row.is_object())
        return std::nullopt;
    PositionEntry e;
    e.tokenId = text(row, {"asset", "token_id"});
    e.size = number(row, {"size"}).value_or(0);
    // Written as !(size > 0) so that a NaN would be refused too; a missing size has already become
    // 0 and is dropped here.
    if (e.tokenId.empty() || !(e.size > 0))
        return std::nullopt;
    e.conditionId = text(row, {"conditionId", "condition_id"});
    e.eventId = text(row, {"eventId", "event_id"});
    e.oppTokenId = text(row, {"oppositeAsset", "opposite_token_id"});
    e.oppOutcome = text(row, {"oppositeOutcome", "opposite_outcome"});
    e.title = text(row, {"title"});
    e.outcome = text(row, {"outcome"});
    e.icon = text(row, {"icon"});
    e.endDate = text(row, {"endDate", "end_date"});
    e.avgPrice = number(row, {"avgPrice", "avg_price"}).value_or(0);
    e.curPrice = number(row, {"curPrice", "cur_price"}).value_or(0);
    // Each missing figure is derived from those above it, so the order of these four lines
    // matters. With size 10, avgPrice 0.40 and curPrice 0.55 alone: invested 4, value 5.5, pnl
    // 1.5, pctPnl 37.5.
    e.invested = number(row, {"initialValue", "initial_value"}).value_or(e.size * e.avgPrice);
    e.value = number(row, {"currentValue", "current_value"}).value_or(e.size * e.curPrice);
    e.pnl = number(row, {"cashPnl", "cash_pnl"}).value_or(e.value - e.invested);
    e.pctPnl = number(row, {"percentPnl", "percent_pnl"}).value_or(e.invested != 0 ? e.pnl / e.invested * 100 : 0);
    e.redeemable = json::boolOf(row, "redeemable").value_or(false);
    return e;
}

PositionEntries positionEntries(const std::vector<bj::value>& rows)
{
    PositionEntries out;
    for (const auto& row : rows) {
        if (auto e = positionEntry(row))
            (e->redeemable ? out.settled : out.active).push_back(std::move(*e));
    }
    // Stable, so rows equal on both keys keep their input order.
    std::stable_sort(out.active.begin(), out.active.end(), [](const PositionEntry& a, const PositionEntry& b) {
        return a.value != b.value ? a.value > b.value : a.invested > b.invested;
    });
    std::stable_sort(out.settled.begin(), out.settled.end(), [](const PositionEntry& a, const PositionEntry& b) {
        return a.value != b.value ? a.value > b.value : std::fabs(a.pnl) > std::fabs(b.pnl);
    });
    out.redeemableCount = static_cast<int>(
        std::count_if(out.settled.begin(), out.settled.end(), [](const PositionEntry& e) { return e.value >= 0.01; }));
    for (const auto& e : out.active) {
        ++out.totals.count;
        out.totals.invested += e.invested;
        out.totals.value += e.value;
        out.totals.pnl += e.pnl;
    }
    // Taken from the sums, not averaged over rows: +5 on 10 and -5 on 90 give 0 %, where the mean
    // of the two percentages would be about 22. Zero invested gives 0 instead of a division by
    // zero.
    out.totals.pctPnl = out.totals.invested != 0 ? out.totals.pnl / out.totals.invested * 100 : 0;
    return out;
}

} // namespace velkor
