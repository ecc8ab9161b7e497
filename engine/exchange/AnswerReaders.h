#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velkor {

// Readers of the exchange's answers. Each takes any JSON value and never throws: what does not have
// the expected shape reads as absent, so a hostile or changed answer cannot reach the accounts.

// The token an order, trade or maker leg names: `asset_id`, else `token_id`; empty when neither is text.
std::string tokenIdOf(const boost::json::value& value);

// A finite number held as a JSON number or decimal text; nothing otherwise.
std::optional<double> finiteNumberOf(const boost::json::value& value, std::string_view key);

// One page of GET /data/orders: {data: [...], next_cursor} or a bare list; anything else is a page of a
// strange shape with no orders. Only object elements count as orders.
struct OrdersPage {
    std::vector<boost::json::value> orders;
    std::optional<std::string> nextCursor; // non-empty text only
    bool strangeShape = false;
};
OrdersPage readOrdersPage(const boost::json::value& answer);

// GET /data/order/{id}: the order object, unwrapped from `order` when wrapped; nothing unless an object.
std::optional<boost::json::object> readSingleOrder(const boost::json::value& answer);

// GET /balance-allowance: `balance` (1e-6 units, number or decimal text) in dollars; nothing when absent.
std::optional<double> readBalance(const boost::json::value& answer);

// The exchange's answer to POST /order.
struct OrderAnswer {
    bool success = false;
    std::string status;              // matched, delayed, live…; empty when absent
    std::string orderId;             // orderID, order_id, orderId or id
    std::optional<double> makingAmount;
    std::optional<double> takingAmount;
    std::vector<std::string> tradeIds;
    std::string errorText;           // errorMsg, else error
};
OrderAnswer readOrderAnswer(const boost::json::value& answer);

// The answer to the cancel of one order (the exchange's DELETE /order, the Velkor server's DELETE /order/<id>).
struct CancelAnswer {
    enum class Outcome { Canceled, Refused, Unconfirmed };
    Outcome outcome = Outcome::Canceled;
    std::string reason; // Refused: the answer's reason; empty when it gave none
};
// `not_canceled` naming the id refuses with its reason; a `canceled` list without the id leaves the cancel
// unconfirmed; an answer without a `canceled` list counts as cancelled. Ids compare in any case.
CancelAnswer readCancelAnswer(const boost::json::value& answer, std::string_view orderId);

// A /v2/positions row with `size` = `current_size` as a number (0 when not numeric) and the data API's
// names copied to the ones the accounting reads: cur_price, initial_value, cash_pnl.
boost::json::object normalisePositionRow(const boost::json::object& row);

// A trade or activity row as a fill; nothing without a token, with size ≤ 0 or a non-numeric price.
struct Fill {
    std::int64_t time = 0; // seconds
    std::string asset;
    std::string side;      // upper case
    double size = 0;
    double price = 0;
    std::optional<std::string> hash;
    std::optional<bool> taker;

    boost::json::object toJson() const;
    // hash|token|side|size (6 decimals)|price (6 decimals): what identifies one fill across the lists.
    std::string matchKey() const;
};
std::optional<Fill> readFill(const boost::json::value& row);

// A market's fee descriptor (`fd` of /clob-markets/{condition}).
struct FeeDescriptor {
    double r = 0;    // rate, > 0
    double e = 1;    // exponent
    bool to = true;  // charged to takers only

    boost::json::object toJson() const;
    bool operator==(const FeeDescriptor&) const = default;
};
// A descriptor needs a positive finite `r`; `e` defaults to 1 and `to` to true.
std::optional<FeeDescriptor> readFeeDescriptor(const boost::json::value& fd);

} // namespace velkor
