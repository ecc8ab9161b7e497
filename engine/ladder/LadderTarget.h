#pragma once

#include "bridge/BridgeError.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <variant>

namespace velkor::ladder {

// What a ladder window shows: one outcome token and, where known, its market's other outcome and event.
struct LadderTarget {
    std::string tokenId;
    std::string title;
    std::string oppTokenId;
    std::string oppLabel;
    std::string conditionId;
    std::string eventId;
};

inline constexpr std::size_t kMaxTitleChars = 300;
inline constexpr std::size_t kMaxOppLabelChars = 120;
inline constexpr std::size_t kMaxEventIdChars = 100;

// Reads and checks the target's members of a command's arguments (`tokenId` required, may be empty; the
// others optional). Any member that is present and wrong is refused with a text naming it.
std::variant<LadderTarget, BridgeError> readLadderTarget(const boost::json::object& args);

// The window address: "/ladder?token=…&popup=true&title=…" and, when present, "&opp=…&oppLabel=…&cond=…&ev=…",
// every value percent-encoded.
std::string ladderRoute(const LadderTarget& target);

} // namespace velkor::ladder
