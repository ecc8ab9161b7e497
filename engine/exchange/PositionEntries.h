#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velkor {

// One position as the account panels show it.
struct PositionEntry {
    std::string tokenId, conditionId, eventId, oppTokenId, oppOutcome;
    std::string title, outcome, icon, endDate;
    double size = 0;
    double avgPrice = 0, curPrice = 0;
    double invested = 0, value = 0, pnl = 0, pctPnl = 0;
    bool redeemable = false;

    boost::json::object toJson() const;
};

struct PositionTotals {
    int count = 0;
    double invested = 0, value = 0, pnl = 0, pctPnl = 0;
};

struct PositionEntries {
    std::vector<PositionEntry> active;  // not redeemable: value, then invested, descending
    std::vector<PositionEntry> settled; // redeemable: value, then |pnl|, descending
    int redeemableCount = 0;            // settled entries worth at least $0.01
    PositionTotals totals;              // of the active entries

    boost::json::object toJson() const;
};

// A position row (normalised data API or Velkor server shape) as an entry; nothing without a token or
// with size ≤ 0. Non-numeric figures read as absent.
std::optional<PositionEntry> positionEntry(const boost::json::value& row);
PositionEntries positionEntries(const std::vector<boost::json::value>& rows);

} // namespace velkor
