#pragma once

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// Sport and league of a catalogue event. Tolerant readers: malformed fields read as absent.
namespace velkor::catalog {

namespace bj = boost::json;

struct League {
    std::string code;
    std::string name;
    std::string image;
    bool operator==(const League&) const = default;
};

// Nothing without a league code in `sport`.
std::optional<League> leagueOf(const bj::value& event);

// The lower-case league code of `sport`, empty without one.
std::string leagueCode(const bj::value& event);

// soccer, basketball, tennis, table-tennis, american-football, baseball, cricket, combat, esports or other.
// The id only: the page holds the label in its language.
std::string_view sportTypeOf(const bj::value& event);

std::string_view sportEmoji(std::string_view leagueCode);

} // namespace velkor::catalog
