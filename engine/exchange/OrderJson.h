#pragma once

#include "exchange/OrderTypes.h"

#include <boost/json/object.hpp>

#include <string>

namespace velkor {

// The `order` member of POST /order, members in the exchange's order, `salt` as a JSON number.
boost::json::object orderObject(const SignedOrder& order);
// The whole POST /order body text: deferExec, postOnly, order, owner (the API key), orderType "GTC".
std::string placeOrderBody(const SignedOrder& order, std::string_view owner);
// The pre-signed BUY record that the Velkor server posts for a user without API credentials.
std::string serverOrderBody(const SignedOrder& order);

} // namespace velkor
