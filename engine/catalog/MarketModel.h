#pragma once

#include "ladder/LadderTarget.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Catalogue events (the exchange's catalogue JSON) turned into games and tradable logical markets.
// Every reader here is tolerant: a malformed field reads as absent, a malformed market contributes
// nothing, and nothing throws.
namespace velkor::catalog {

namespace bj = boost::json;

// Events sharing a game key; indices into the list handed to groupGames, main first when its slug is the key.
struct GameGroup {
    std::string key;
    std::size_t main = 0;
    std::vector<std::size_t> events;
};

// What the grouping reads of one event; `present` false for a list item that is not an event.
struct GameMember {
    std::string_view id;
    std::string_view slug;
    std::string_view title;
    bool present = true;
};

std::vector<GameGroup> groupGames(const std::vector<GameMember>& events);
std::vector<GameGroup> groupGames(const std::vector<bj::value>& events);
std::vector<GameGroup> groupGames(const std::vector<const bj::value*>& events);

enum class Group { MatchOdds, Handicap, Totals, Other };
std::string_view groupName(Group group);
// Lower-case market type to its group ("spread" -> handicap, "over_under" -> totals...).
Group groupOfType(std::string_view type);

struct Selection {
    std::string label;
    std::string clobId;
    std::string price; // catalogue price text, empty when the market carries none
    std::string oppClobId;
    std::string oppLabel;
    std::string conditionId;
    bool operator==(const Selection&) const = default;
};

struct Dinheiro {
    std::optional<double> volume;
    std::optional<double> liquidez;
    bool operator==(const Dinheiro&) const = default;
};

struct LogicalMarket {
    std::string key;
    Group group = Group::Other;
    std::string name;
    std::optional<std::string> tipoId; // "type|line|side", "type||" for a bucket
    std::vector<Selection> selections;
    Dinheiro dinheiro;
    bool operator==(const LogicalMarket&) const = default;
};

// Logical markets kept compactly: their texts back to back, a text met again in the same list kept once (a token is
// also its opposite's opposite), the records beside them.
class PackedMarkets {
public:
    struct SelectionView {
        std::string_view label, clobId, price, oppClobId, oppLabel, conditionId;
    };
    struct MarketView {
        std::string_view key;
        Group group = Group::Other;
        std::string_view name;
        std::optional<std::string_view> tipoId;
        Dinheiro dinheiro;
        std::vector<SelectionView> selections;
    };

    PackedMarkets() = default;
    explicit PackedMarkets(const std::vector<LogicalMarket>& markets);
    std::vector<LogicalMarket> unpack() const;
    // Calls `each` with each market in order, without copying a text; a view lasts through its call.
    void forEach(const std::function<void(const MarketView&)>& each) const;
    std::size_t size() const { return m_markets.size(); }
    bool operator==(const PackedMarkets&) const = default;

private:
    struct Text {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
        bool operator==(const Text&) const = default;
    };
    struct PackedSelection {
        Text label, clobId, price, oppClobId, oppLabel, conditionId;
        bool operator==(const PackedSelection&) const = default;
    };
    struct PackedMarket {
        Text key, name, tipoId;
        bool hasTipo = false;
        Group group = Group::Other;
        std::uint32_t selections = 0; // how many, after the previous market's
        Dinheiro dinheiro;
        bool operator==(const PackedMarket&) const = default;
    };
    std::string_view view(Text t) const { return std::string_view(m_text).substr(t.at, t.size); }
    std::string m_text;
    std::vector<PackedMarket> m_markets;
    std::vector<PackedSelection> m_selections;
};

// Ordered by group (match odds, handicap, totals, other), order of appearance inside a group.
std::vector<LogicalMarket> buildLogicalMarkets(const bj::value& event);

// A market's token ids: positionIds for version "v2", clobTokenIds for "v1" or none; nothing when
// the list is malformed or the version unknown.
std::vector<std::string> tokenIdsOf(const bj::value& market);

// An event's id, as text whether it arrived as a string or a number; empty without one.
std::string eventIdOf(const bj::value& event);

// An event delivered without markets: a `resumo` with a numeric `mercados` and no non-empty `markets`.
bool isSummary(const bj::value& event);

// A game's amounts: its distinct markets (by id) across its events plus the summaries of summary events.
Dinheiro gameMoney(const std::vector<const bj::value*>& events);

// "$1,5M", "$12k", "$950"; empty for nothing.
std::string formatVolumeShort(std::optional<double> volume);

struct EventMarket {
    std::string eventId;
    LogicalMarket market;
};

using ladder::LadderTarget;

struct LineStep {
    std::size_t item = 0;
    std::size_t selection = 0;
    LadderTarget target;
};

// The neighbouring line (step +1 away from zero, -1 towards it) of the same family as the item
// holding tokenId; nothing at either end or for a market without a numeric line.
std::optional<LineStep> stepLine(const std::vector<EventMarket>& items, std::string_view mainTitle,
                                 std::string_view tokenId, int step);

} // namespace velkor::catalog
