#pragma once

#include "catalog/Classify.h"
#include "catalog/MarketModel.h"
#include "catalog/TimeRules.h"

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the catalogue keeps of one event: read once from its JSON, which then goes. Everything the slice, the list's
// order, the search and the game grouping read, and nothing else.
namespace velkor::catalog {

namespace bj = boost::json;

struct EventFacts {
    std::string id;
    std::string slug;
    std::string title;
    std::string searchEvent;       // the title and description, lower case
    std::string searchMarkets;     // each market's question, or the summary's search
                                   // text, after a line break, lower case
    std::vector<std::string> tags; // slugs and labels, lower case
    std::optional<League> league;
    std::string_view emoji;             // static storage
    std::string_view sport;             // static storage
    std::optional<TimePoint> startTime; // the event's own
    std::optional<TimePoint> startDate;
    TimeFacts time;
    std::optional<double> volume;
    bool negRisk = false;
    Dinheiro money;
    std::optional<double> summaryMarkets; // a summary's market count; nothing for
                                          // an event with its markets
    PackedMarkets markets;

    bool isSummary() const { return summaryMarkets.has_value(); }
    bool operator==(const EventFacts&) const = default;
};

using EventPtr = std::shared_ptr<const EventFacts>;
using Events = std::vector<EventPtr>;

// Nothing for a value that is not an object or has no id.
EventPtr eventFactsOf(const bj::value& event);
// The events of a list, skipping what is not an event with an id.
Events eventsOf(const bj::array& list);
// The same event with these markets in place of its summary.
EventPtr withMarkets(const EventFacts& event, const bj::value& markets);

} // namespace velkor::catalog
