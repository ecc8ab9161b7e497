/*
 * Classifies a catalogue event from its JSON: which league it belongs to, which sport it is and
 * which emoji stands for its league code. The sport is sought first in the event's tags, then in
 * its league code, then by keywords in the title and tag texts. One set of lower-case code lists
 * serves both the sport and the emoji decisions, matched sometimes by prefix and sometimes whole,
 * so an edit to a list affects both. Nothing is kept between calls except the constant tables, and
 * the sport and emoji views returned point at string literals, so callers may hold them.
 */
#include "catalog/Classify.h"
#include "runtime/Ascii.h"

#include "runtime/Json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace velkor::catalog {

namespace {

using Words = std::vector<std::string_view>;

// Case-sensitive, so callers pass lower-cased codes. A short prefix claims every longer code that
// begins with it: "bk" also takes "bkxyz".
bool startsWithAny(std::string_view s, const Words& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

bool isAny(std::string_view s, const Words& words)
{
    return std::find(words.begin(), words.end(), s) != words.end();
}

// One row of the sport table. Prefixes are tried against the league code, keywords as substrings
// of the title and of each tag's slug and label.
struct Sport {
    std::string_view id;
    Words prefixes;
    Words keywords;
};

const Words kBasketball = {"nba", "wnba", "ncaab", "cwbb", "euroleague", "nbasl", "bk"};
const Words kTennis = {"atp", "wta", "itf", "wimbledon"};
const Words kAmericanFootball = {"nfl", "cfb", "cfl"};
const Words kBaseball = {"mlb", "kbo", "npb", "cpbl", "lvbp", "lidom", "wbc"};
const Words kCombat = {"ufc", "zuffa", "powerslap"};
const Words kEsports = {"lol", "cs", "dota", "val", "ow", "sc", "r6", "pubg",
                            "cod", "mlbb", "rl", "lec", "lcs", "lpl", "wildrift", "hok"};
const Words kTableTennis = {"tt", "setka"};
const Words kCricket = {"cric", "cr"};
// Codes that are not soccer yet have no row in the sport table. Without this list they would fall
// into the soccer default; with it, an untagged "nhl" event ends as "other" unless a keyword
// matches.
const Words kOtherNonSoccer = {"nhl", "ahl", "khl", "shl", "vb", "ru", "f1", "pga", "pll", "chess"};

const std::array<Sport, 9>& sports()
{
    // Row order is priority, since the caller stops at the first match. Soccer has no prefixes
    // because its codes are recognised by exclusion. The rows copy the lists above on the first
    // call, so that call must come after those globals are initialised.
    static const std::array<Sport, 9> kSports = {{
        {"soccer", {}, {"soccer", "futebol", "premier league", "champions", "fifa", "uefa", "la liga", "serie a",
                        "bundesliga", "mls", "copa", "libertadores", "brasileirao"}},
        {"basketball", kBasketball, {"basketball", "nba", "wnba", "euroleague", "fiba", "ncaab", "basquete"}},
        {"tennis", kTennis, {"tennis", "atp", "wta", "grand slam", "wimbledon", "us open", "roland garros",
                             "australian open", "tênis"}},
        {"table-tennis", kTableTennis, {"table tennis", "tênis de mesa", "tenis de mesa", "setka", "ping pong", "wtt"}},
        {"american-football", kAmericanFootball, {"nfl", "ncaaf", "cfb", "super bowl", "football", "futebol americano"}},
        {"baseball", kBaseball, {"baseball", "mlb", "world series", "beisebol"}},
        {"cricket", kCricket, {"cricket", "críquete", "criquete", "the hundred", "t20", "ipl"}},
        {"combat", kCombat, {"mma", "ufc", "boxing", "wwe", "boxe", "luta"}},
        {"esports", kEsports, {"esports", "lol", "csgo", "dota", "valorant", "league of legends", "counter-strike"}},
    }};
    return kSports;
}

// Soccer is the default for a coded event, so a new non-soccer league must be covered by one of
// these lists or it will be classed as soccer.
bool excludesSoccer(std::string_view code)
{
    for (const Words* w : {&kBasketball, &kTennis, &kAmericanFootball, &kBaseball, &kCombat, &kEsports, &kTableTennis, &kCricket,
                          &kOtherNonSoccer})
        if (startsWithAny(code, *w))
            return true;
    return false;
}

// The sport a tag names, as a text of static storage (never a view of `slug`, which the caller may drop).
std::string_view sportOfTag(std::string_view slug)
{
    // Slugs are compared whole, so "table-tennis" cannot be taken for "tennis". Each value
    // returned here must equal an id in the sport table, or a tagged event would match no row and
    // become "other".
    static constexpr std::string_view kSports[] = {"soccer", "table-tennis", "tennis", "basketball", "baseball", "cricket", "esports"};
    for (const auto sport : kSports)
        if (slug == sport)
            return sport;
    if (slug == "football")
        return "american-football";
    if (slug == "mma" || slug == "boxing")
        return "combat";
    return {};
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is wholly a season: blanks or dashes, a year 1900-2099, optionally a slash or hyphen and two to
// four digits, trailing blanks.
bool isSeason(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && (isBlank(s[i]) || s[i] == '-'))
        ++i;
    // The subtraction cannot wrap because the loop stops at the end of the text; the length test
    // comes first so that the four reads stay in range.
    if (s.size() - i < 4 || !(s.substr(i, 2) == "19" || s.substr(i, 2) == "20") || !isDigit(s[i + 2]) || !isDigit(s[i + 3]))
        return false;
    i += 4;
    if (i < s.size() && (s[i] == '/' || s[i] == '-')) {
        std::size_t digits = 0;
        while (i + 1 + digits < s.size() && isDigit(s[i + 1 + digits]))
            ++digits;
        // A tail of any other length is left unconsumed, so the final check fails: "2024-25" is a
        // season, "2024-5" stops at the hyphen and is not.
        if (digits >= 2 && digits <= 4)
            i += 1 + digits;
    }
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return i == s.size();
}

// The title without its trailing season (the earliest start from which the rest is a season).
std::string withoutSeason(std::string_view title)
{
    // Going from the left takes the separators along with the year: "Serie A - 2024" matches from
    // the blank after "A" and gives "Serie A". A title that is only a season gives an empty text.
    for (std::size_t at = 0; at < title.size(); ++at)
        if (isSeason(title.substr(at)))
            return std::string(title.substr(0, at));
    return std::string(title);
}

} // namespace

std::string leagueCode(const bj::value& event)
{
    const auto* sport = json::member(event, "sport");
    return sport ? asciiLower(json::stringOf(*sport, "sport").value_or("")) : std::string();
}

// Nothing without a league code. The code is kept in its original case, unlike the one from
// leagueCode, and the name comes from the first series only.
std::optional<League> leagueOf(const bj::value& event)
{
    const auto* sport = json::member(event, "sport");
    auto code = sport ? json::stringOf(*sport, "sport").value_or("") : std::string();
    if (code.empty())
        return std::nullopt;
    // A non-empty code implies that the sport member exists, so the pointer needs no second check.
    League league{code, {}, json::stringOf(*sport, "image").value_or("")};
    if (const auto* series = json::member(event, "series"); series && series->is_array() && !series->as_array().empty())
        if (auto title = json::stringOf(series->as_array().front(), "title")) {
            league.name = withoutSeason(*title);
            auto end = league.name.find_last_not_of(" \t");
            league.name.erase(end == std::string::npos ? 0 : end + 1);
        }
    // Reached when the series title is missing, blank or only a season; the name is then the code
    // in capitals, "nba" giving "NBA".
    if (league.name.empty())
        for (char c : code)
            league.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return league;
}

std::string_view sportTypeOf(const bj::value& event)
{
    std::vector<std::string> tagTexts;
    std::string_view tagSport;
    if (const auto* tags = json::member(event, "tags"); tags && tags->is_array())
        for (const auto& tag : tags->as_array()) {
            auto slug = asciiLower(json::stringOf(tag, "slug").value_or(""));
            // The first tag that names a sport wins; later tags still add their texts for the
            // keyword search.
            if (tagSport.empty())
                tagSport = sportOfTag(slug);
            tagTexts.push_back(slug);
            tagTexts.push_back(asciiLower(json::stringOf(tag, "label").value_or("")));
        }
    const auto code = leagueCode(event);
    const auto title = asciiLower(json::stringOf(event, "title").value_or(""));
    for (const auto& sport : sports()) {
        bool match = false;
        // A sport named by a tag settles the matter: code and keywords are then ignored.
        if (!tagSport.empty())
            match = tagSport == sport.id;
        else if (sport.id == "soccer" && !code.empty())
            match = !excludesSoccer(code);
        else if (!code.empty() && startsWithAny(code, sport.prefixes))
            match = true;
        else
            match = std::any_of(sport.keywords.begin(), sport.keywords.end(), [&](std::string_view k) {
                return title.find(k) != std::string::npos ||
                       std::any_of(tagTexts.begin(), tagTexts.end(),
                                   [&](const std::string& t) { return t.find(k) != std::string::npos; });
            });
        if (match)
            return sport.id;
    }
    return "other";
}

std::string_view sportEmoji(std::string_view leagueCodeText)
{
    if (leagueCodeText.empty())
        return "🏆";
    const auto code = asciiLower(leagueCodeText);
    // Whole-code match: by prefix, "mlbb" from the esports list would be taken for "mlb".
    if (isAny(code, kBaseball))
        return "⚾";
    if (isAny(code, kBasketball))
        return "🏀";
    if (isAny(code, kAmericanFootball))
        return "🏈";
    if (isAny(code, {"nhl", "ahl", "khl", "shl", "hok"}))
        return "🏒";
    // The doubles codes are spelled out because this test does not accept prefixes.
    if (isAny(code, {"atp", "wta", "atp-doubles", "wta-doubles", "itf", "wimbledon"}))
        return "🎾";
    if (isAny(code, kCombat))
        return "🥊";
    if (code == "f1")
        return "🏎️";
    if (code == "pga")
        return "⛳";
    if (code == "pll")
        return "🥍";
    if (code == "chess")
        return "♟️";
    // From here on codes match by prefix, after the whole-code tests have had their turn.
    if (code.starts_with("bk"))
        return "🏀";
    if (startsWithAny(code, kCricket))
        return "🏏";
    if (code.starts_with("vb"))
        return "🏐";
    if (startsWithAny(code, kTableTennis))
        return "🏓";
    if (code.starts_with("ru"))
        return "🏉";
    if (startsWithAny(code, kEsports))
        return "🎮";
    // Any unrecognised code counts as soccer, in line with the default in sportTypeOf; only an
    // empty code gets the trophy.
    return "⚽";
}

} // namespace velkor::catalog
