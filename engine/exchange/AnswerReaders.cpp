/*
 * Turns parsed JSON answers about orders, balances, positions, fills and fees into plain structs.
 * The readers keep no state and do not report errors by throwing on a missing field: it becomes an
 * empty optional, a default or a flag, depending on how much the result depends on it. They share
 * two helpers, one that tries alternative field names in order and one that lets only finite
 * numbers through.
 */
#include "exchange/AnswerReaders.h"

#include "runtime/Json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

// The order of the keys is their priority. An empty text counts as missing, so a later key can
// still supply the value.
std::optional<std::string> firstText(const bj::value& value, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys)
        if (auto text = json::stringOf(value, key); text && !text->empty())
            return text;
    return std::nullopt;
}

// Rounds to six decimals so that tiny floating-point differences vanish: 0.1 + 0.2 and 0.3 both
// give "0.300000". A number too long for the buffer, such as 1e60, gives "nan".
std::string fixed6(double value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("nan");
}

} // namespace

// Readers rely on this before comparing: NaN <= 0 is false, so a NaN size would otherwise pass the
// check in readFill.
std::optional<double> finiteNumberOf(const bj::value& value, std::string_view key)
{
    const auto number = json::numberOf(value, key);
    return number && std::isfinite(*number) ? number : std::nullopt;
}

// Accepts a bare array or an object with the array under "data"; only the second form can carry a
// cursor. An empty cursor leaves nextCursor at its default.
OrdersPage readOrdersPage(const bj::value& answer)
{
    OrdersPage page;
    const bj::array* list = answer.if_array();
    if (!list) {
        const auto* data = json::member(answer, "data");
        list = data ? data->if_array() : nullptr;
        if (list) {
            if (auto cursor = json::stringOf(answer, "next_cursor"); cursor && !cursor->empty())
                page.nextCursor = std::move(*cursor);
        }
    }
    if (!list) {
        // Sets an unreadable answer apart from a valid page without orders, such as [].
        page.strangeShape = true;
        return page;
    }
    for (const auto& item : *list)
        if (item.is_object())
            page.orders.push_back(item);
    return page;
}

std::optional<bj::object> readSingleOrder(const bj::value& answer)
{
    const bj::value* order = &answer;
    // An "order" member that is not an object is ignored, and the whole answer is then taken as
    // the order.
    if (const auto* wrapped = json::member(answer, "order"); wrapped && wrapped->is_object())
        order = wrapped;
    if (!order->is_object())
        return std::nullopt;
    return order->get_object();
}

std::optional<double> readBalance(const bj::value& answer)
{
    const auto micros = finiteNumberOf(answer, "balance");
    if (!micros)
        return std::nullopt;
    // The balance comes in millionths: 2500000 reads as 2.5.
    return *micros / 1e6;
}

OrderAnswer readOrderAnswer(const bj::value& answer)
{
    OrderAnswer out;
    // A missing success flag counts as failure, so an answer of unknown shape is not taken for an
    // accepted order.
    out.success = json::boolOf(answer, "success").value_or(false);
    out.status = json::stringOf(answer, "status").value_or("");
    out.orderId = firstText(answer, {"orderID", "order_id", "orderId", "id"}).value_or("");
    out.makingAmount = finiteNumberOf(answer, "makingAmount");
    out.takingAmount = finiteNumberOf(answer, "takingAmount");
    if (const auto* ids = json::member(answer, "tradeIDs"); ids && ids->is_array())
        for (const auto& id : ids->get_array())
            if (id.is_string())
                out.tradeIds.emplace_back(id.get_string());
    out.errorText = firstText(answer, {"errorMsg", "error"}).value_or("");
    return out;
}

CancelAnswer readCancelAnswer(const bj::value& answer, std::string_view orderId)
{
    // Ids are compared without regard to letter case, so 0xAB matches 0xab. The casts are needed
    // because tolower is undefined for negative char values.
    const auto sameId = [orderId](std::string_view id) {
        return id.size() == orderId.size() && std::equal(id.begin(), id.end(), orderId.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    CancelAnswer out;
    // Refusals are looked at first, so an id found in both lists ends as Refused.
    if (const auto* refused = json::member(answer, "not_canceled"); refused && refused->is_object()) {
        for (const auto& [id, reason] : refused->get_object()) {
            if (!sameId(id))
                continue;
            out.outcome = CancelAnswer::Outcome::Refused;
            out.reason = reason.is_string() ? std::string(reason.get_string()) : std::string();
            return out;
        }
    }
    const auto* canceled = json::member(answer, "canceled");
    if (!canceled || !canceled->is_array())
        return out;
    const auto& ids = canceled->get_array();
    const bool listed = std::any_of(ids.begin(), ids.end(), [&](const bj::value& id) { return id.is_string() && sameId(id.get_string()); });
    // A list that lacks the id gives Unconfirmed; with no list at all, the outcome keeps its
    // initial value.
    out.outcome = listed ? CancelAnswer::Outcome::Canceled : CancelAnswer::Outcome::Unconfirmed;
    return out;
}

bj::object normalisePositionRow(const bj::object& row)
{
    bj::object out = row;
    const bj::value view(row);
    // Replaces any size the row already had, and becomes 0 when current_size is missing or not
    // finite. The fields copied below also keep their old names.
    out["size"] = finiteNumberOf(view, "current_size").value_or(0.0);
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"current_price", "cur_price"},
                                   {"entry_cost_usdc", "initial_value"},
                                   {"unrealized_pnl", "cash_pnl"}}) {
        if (const auto* v = row.if_contains(from))
            out[to] = *v;
    }
    return out;
}

bj::object Fill::toJson() const
{
    bj::object o{{"time", time}, {"asset", asset}, {"side", side}, {"size", size}, {"price", price}};
    if (hash)
        o["hash"] = *hash;
    if (taker)
        o["taker"] = *taker;
    return o;
}

// Time and taker are left out, so two records of a fill that differ only there still match.
// Without a hash the key starts with the bar: "|tok|BUY|10.000000|0.520000".
std::string Fill::matchKey() const
{
    return hash.value_or("") + "|" + asset + "|" + side + "|" + fixed6(size) + "|" + fixed6(price);
}

std::optional<Fill> readFill(const bj::value& row)
{
    if (!row.is_object())
        return std::nullopt;
    Fill fill;
    const auto asset = firstText(row, {"asset", "token_id"});
    const auto size = finiteNumberOf(row, "size");
    const auto price = finiteNumberOf(row, "price");
    // Asset, size and price are required, and the size must be positive. A price of zero is
    // accepted.
    if (!asset || !size || *size <= 0 || !price)
        return std::nullopt;
    fill.asset = *asset;
    fill.size = *size;
    fill.price = *price;
    auto time = finiteNumberOf(row, "timestamp");
    if (!time)
        time = finiteNumberOf(row, "time");
    // Converting a double beyond the int64 range is undefined, and the limit lies just under its
    // maximum of about 9.22e18. A time outside it leaves the default; fractions round down.
    if (time && std::fabs(*time) < 9.2e18)
        fill.time = static_cast<std::int64_t>(std::floor(*time));
    fill.side = json::stringOf(row, "side").value_or("");
    // Converts ASCII letters only, independent of locale, so "buy" and "BUY" give the same
    // matchKey.
    for (auto& c : fill.side)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    fill.hash = firstText(row, {"hash", "transaction_hash", "transactionHash"});
    fill.taker = json::boolOf(row, "taker");
    return fill;
}

bj::object FeeDescriptor::toJson() const { return {{"r", r}, {"e", e}, {"to", to}}; }

std::optional<FeeDescriptor> readFeeDescriptor(const bj::value& fd)
{
    const auto r = finiteNumberOf(fd, "r");
    // Without a positive r there is no descriptor, while e and to keep their defaults when absent.
    if (!r || *r <= 0)
        return std::nullopt;
    FeeDescriptor out;
    out.r = *r;
    if (const auto e = finiteNumberOf(fd, "e"))
        out.e = *e;
    if (const auto to = json::boolOf(fd, "to"))
        out.to = *to;
    return out;
}

std::string tokenIdOf(const bj::value& value)
{
    // An empty asset_id falls through to token_id; with neither, the result is empty text.
    if (auto t = json::stringOf(value, "asset_id"); t && !t->empty())
        return *t;
    return json::stringOf(value, "token_id").value_or("");
}

} // namespace velkor
