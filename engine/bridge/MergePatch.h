#pragma once

#include <boost/json/value.hpp>

#include <optional>

namespace velkor::mergepatch {

// JSON Merge Patch: objects merge member by member, null removes a member, anything else replaces.
void apply(boost::json::value& target, const boost::json::value& patch);
// The patch that turns `from` into `to`; nothing when none can (a replacement that holds null members),
// in which case the caller sends `to` whole. Equal values give an empty object.
std::optional<boost::json::value> diff(const boost::json::value& from, const boost::json::value& to);

} // namespace velkor::mergepatch
