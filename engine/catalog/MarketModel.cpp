/*
 * Reads an event's raw JSON into the markets and selections to show, and holds the work around
 * them: grouping events into games, adding up money, stepping between lines and packing markets
 * for storage. Each raw market is first checked and classified by its outcomes; yes/no markets of
 * a negRisk event are merged by type, and the others stay separate. Type, line and side are joined
 * in tipoId, which stepLine later splits to find neighbouring lines. PackedMarkets keeps the
 * strings in one buffer and gives them back as views or as full copies.
 */
#include "catalog/MarketModel.h"
#include "runtime/Ascii.h"

#include "runtime/Json.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace velkor::catalog {

namespace {

// A string member in place (empty when absent), valid while the event's JSON lives.
std::string_view text(const bj::value& v, std::string_view key)
{
    return json::stringViewOf(v, key).value_or(std::string_view());
}

// An id may arrive as a string or an integer.
std::string idText(const bj::value& v, std::string_view key)
{
    if (auto s = json::stringOf(v, key))
        return *s;
    if (auto i = json::integerOf(v, key))
        return std::to_string(*i);
    return {};
}

// substr cuts at the end of the text, so one shorter than the prefix compares unequal instead of
// being read past its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Calls `each` with the items of a list member, or of a JSON text of a list; false when it is neither.
template <class Each> bool eachItem(const bj::value& v, std::string_view key, Each each)
{
    const auto* m = json::member(v, key);
    if (!m)
        return false;
    if (m->is_array()) {
        for (const auto& item : m->as_array())
            each(item);
        return true;
    }
    if (!m->is_string())
        return false;
    // Read in place: a market's lists are small, and there are many markets.
    unsigned char buffer[4096];
    bj::monotonic_resource arena(buffer, sizeof buffer);
    bj::error_code ec;
    // The parsed items live in the arena and die with this call, so the callback must copy what it
    // keeps. Past 4096 bytes the arena takes further memory from the heap.
    const bj::value parsed = bj::parse(std::string_view(m->as_string()), ec, &arena);
    if (ec || !parsed.is_array())
        return false;
    for (const auto& item : parsed.as_array())
        each(item);
    return true;
}

// All or nothing: one item that is not a string rejects the whole list, since leaving it out would
// shift later items against the list they are paired with. An empty list is a valid result,
// distinct from nothing.
std::optional<std::vector<std::string>> stringList(const bj::value& v, std::string_view key)
{
    std::vector<std::string> out;
    bool strings = true;
    const bool list = eachItem(v, key, [&](const bj::value& item) {
        if (!item.is_string())
            strings = false;
        else if (strings)
            out.emplace_back(item.as_string());
    });
    if (!list || !strings)
        return std::nullopt;
    return out;
}

// Keeps one entry for each item, blank when it is neither text nor number, so that index i still
// belongs to outcome i. Without a readable list the result is empty, and priceAt then gives blank
// prices.
std::vector<std::string> priceList(const bj::value& v)
{
    std::vector<std::string> out;
    eachItem(v, "outcomePrices", [&](const bj::value& item) {
        if (item.is_string())
            out.emplace_back(item.as_string());
        else if (auto n = json::asNumber(item))
            out.push_back(json::formatDecimal(*n));
        else
            out.emplace_back();
    });
    return out;
}

// A leading copy of the event title (any case) and then leading blanks, colons, dashes and bars removed.
std::string cleanTitle(std::string_view title, std::string_view eventTitle)
{
    std::string_view t = asciiTrimView(title);
    const std::string_view et = asciiTrimView(eventTitle);
    // With the event title "A vs B", the text "a VS b: Winner" becomes "Winner". A text equal to
    // the event title becomes empty, which callers take as a sign to fall back to another name.
    if (!et.empty() && t.size() >= et.size() && asciiLower(t.substr(0, et.size())) == asciiLower(et))
        t.remove_prefix(et.size());
    const auto b = t.find_first_not_of(" \t:-|");
    return b == std::string_view::npos ? std::string() : asciiTrim(t.substr(b));
}

// Removes one closing group only: "Over 2.5 (Games)" gives "Over 2.5". A final ")" with no "("
// before it is left alone.
std::string dropTrailingParens(std::string_view s)
{
    std::string t = asciiTrim(s);
    if (!t.empty() && t.back() == ')') {
        auto open = t.rfind('(');
        if (open != std::string::npos)
            t = asciiTrim(t.substr(0, open));
    }
    return t;
}

// Splits the type at underscores, drops the sport words and capitalises the other pieces:
// "soccer_exact_score" gives "Exact Score". A type made only of sport words falls back to
// "Vencedor".
std::string bucketName(const std::string& type)
{
    if (type == "moneyline")
        return "Match Odds";
    if (type == "__none__")
        return "Vencedor";
    static const std::set<std::string, std::less<>> kSportWords = {
        "soccer", "tennis", "basketball", "football", "baseball", "hockey", "mma", "cricket"};
    std::string out;
    std::size_t start = 0;
    while (start <= type.size()) {
        auto end = type.find('_', start);
        // Using the size in place of npos makes start pass the end after the last piece, which is
        // what stops the loop.
        if (end == std::string::npos)
            end = type.size();
        std::string piece = type.substr(start, end - start);
        if (!piece.empty() && !kSportWords.contains(asciiLower(piece))) {
            piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
            if (!out.empty())
                out += ' ';
            out += piece;
        }
        start = end + 1;
    }
    return out.empty() ? "Vencedor" : out;
}

// Matches whole slug pieces only: "x-home-2" gives "home", while "x-homeland" gives nothing. Home
// is looked for first, so it wins when a slug has both.
std::string sideOf(std::string_view slug)
{
    for (std::string_view needle : {"-home", "-away"}) {
        for (auto at = slug.find(needle); at != std::string_view::npos; at = slug.find(needle, at + 1)) {
            auto after = at + needle.size();
            if (after == slug.size() || slug[after] == '-')
                return std::string(needle.substr(1));
        }
    }
    return {};
}

// Negative and non-finite amounts read as absent, so one of them cannot spoil a whole sum.
std::optional<double> usable(const bj::value& v, std::string_view key)
{
    auto n = json::numberOf(v, key);
    if (n && std::isfinite(*n) && *n >= 0)
        return n;
    return std::nullopt;
}

// Keeps an unknown total apart from zero: the sum stays empty until a first value arrives.
void addTo(std::optional<double>& sum, std::optional<double> x)
{
    if (x)
        sum = sum.value_or(0) + *x;
}

enum class Kind { YesNo, OverUnder, Named };

// As readMarket fills it, outcomes and tokens have the same length, at least two, and share an
// index; prices may be shorter, so they are read through priceAt. raw points into the event's
// JSON, which must outlive this.
struct ReadMarket {
    const bj::value* raw;
    std::vector<std::string> outcomes;
    std::vector<std::string> tokens;
    std::vector<std::string> prices;
    Kind kind = Kind::Named;
    std::string type; // lower case, empty without one
};

std::optional<ReadMarket> readMarket(const bj::value& m)
{
    if (!m.is_object())
        return std::nullopt;
    auto outcomes = stringList(m, "outcomes");
    auto tokens = tokenIdsOf(m);
    // Names that cannot be paired with their tokens could route an order to the wrong outcome.
    if (!outcomes || outcomes->size() < 2 || tokens.size() < 2 || tokens.size() != outcomes->size())
        return std::nullopt;
    ReadMarket r{&m, std::move(*outcomes), std::move(tokens), priceList(m), Kind::Named, {}};
    r.type = asciiLower(asciiTrimView(text(m, "sportsMarketType")));
    // Only a pair can be yes/no or over/under, in either order. The over/under test looks at the
    // start of the text, so "Over 2.5" with "Under 2.5" qualifies; other pairs stay Named.
    if (r.outcomes.size() == 2) {
        auto a = asciiLower(asciiTrimView(r.outcomes[0]));
        auto b = asciiLower(asciiTrimView(r.outcomes[1]));
        auto ou = [](const std::string& s) { return startsWith(s, "over") || startsWith(s, "under"); };
        if ((a == "yes" && b == "no") || (a == "no" && b == "yes"))
            r.kind = Kind::YesNo;
        else if (ou(a) && ou(b))
            r.kind = Kind::OverUnder;
    }
    return r;
}

std::string priceAt(const ReadMarket& m, std::size_t i) { return i < m.prices.size() ? m.prices[i] : std::string(); }

// The market's "yes" side as one selection, the other outcome its "Não …" opposite.
std::optional<Selection> yesSelection(const ReadMarket& m, std::string_view eventTitle)
{
    std::size_t yes = 0;
    for (std::size_t i = 0; i < m.outcomes.size(); ++i) {
        auto o = asciiLower(asciiTrimView(m.outcomes[i]));
        if (o == "yes" || startsWith(o, "over")) {
            yes = i;
            break;
        }
    }
    // A yes side without a token gives no selection at all, whereas a missing opposite token only
    // leaves the opposite fields empty.
    if (m.tokens[yes].empty())
        return std::nullopt;
    std::string label = cleanTitle(dropTrailingParens(text(*m.raw, "groupItemTitle")), eventTitle);
    if (label.empty())
        label = "Sim";
    Selection s{label, m.tokens[yes], priceAt(m, yes), {}, {}, std::string(text(*m.raw, "conditionId"))};
    std::size_t opp = yes == 0 ? 1 : 0;
    if (m.outcomes.size() == 2 && !m.tokens[opp].empty()) {
        s.oppClobId = m.tokens[opp];
        s.oppLabel = "Não " + label;
    }
    return s;
}

Dinheiro moneyOf(const std::vector<const bj::value*>& markets)
{
    Dinheiro d;
    for (const auto* m : markets) {
        addTo(d.volume, usable(*m, "volume"));
        addTo(d.liquidez, usable(*m, "liquidity"));
    }
    return d;
}

} // namespace

std::string_view groupName(Group group)
{
    switch (group) {
    case Group::MatchOdds: return "match_odds";
    case Group::Handicap: return "handicap";
    case Group::Totals: return "totals";
    case Group::Other: return "other";
    }
    return "other";
}

// The tests run in this order, so a type that names both a spread and a total counts as a
// handicap.
Group groupOfType(std::string_view type)
{
    auto t = asciiLower(type);
    auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
    if (has("handicap") || has("spread"))
        return Group::Handicap;
    if (has("total") || has("over_under"))
        return Group::Totals;
    if (has("moneyline") || has("winner") || has("match_odds") || has("h2h"))
        return Group::MatchOdds;
    return Group::Other;
}

// A market without a version is read like v1. An unknown version, or a list that holds something
// other than strings, gives no tokens, and readMarket then leaves the market out.
std::vector<std::string> tokenIdsOf(const bj::value& market)
{
    auto version = json::stringOf(market, "version");
    const char* key = nullptr;
    if (!version || *version == "v1")
        key = "clobTokenIds";
    else if (*version == "v2")
        key = "positionIds";
    else
        return {};
    return stringList(market, key).value_or(std::vector<std::string>{});
}

std::string eventIdOf(const bj::value& event) { return idText(event, "id"); }

// Markets win over a summary: an event with a non-empty markets list is not one, even if resumo
// has a count. Callers rely on a true result to dereference resumo without a check.
bool isSummary(const bj::value& event)
{
    const auto* resumo = json::member(event, "resumo");
    if (!resumo || !resumo->is_object() || !json::numberOf(*resumo, "mercados"))
        return false;
    const auto* markets = json::member(event, "markets");
    return !markets || !markets->is_array() || markets->as_array().empty();
}

std::vector<GameGroup> groupGames(const std::vector<bj::value>& events)
{
    std::vector<const bj::value*> pointers;
    pointers.reserve(events.size());
    for (const auto& e : events)
        pointers.push_back(&e);
    return groupGames(pointers);
}

std::vector<GameGroup> groupGames(const std::vector<const bj::value*>& list)
{
    struct Texts {
        std::string id, slug, title;
    };
    std::vector<Texts> texts;
    texts.reserve(list.size());
    for (const auto* e : list)
        texts.push_back(Texts{idText(*e, "id"), std::string(text(*e, "slug")), std::string(text(*e, "title"))});
    std::vector<GameMember> members;
    members.reserve(list.size());
    // Entries that are not objects still take a place, marked as not present, so the indices in
    // the result match the input list.
    for (std::size_t i = 0; i < list.size(); ++i)
        members.push_back(GameMember{texts[i].id, texts[i].slug, texts[i].title, list[i]->is_object()});
    return groupGames(members);
}

// An event joins the game of the longest slug prefix that is another event's slug and whose title
// begins its own title. For "cup-ana-bia-sets" the prefixes tried are "cup-ana-bia" and then
// "cup-ana"; the single piece "cup" is not tried. The result refers to events by their index in
// the list.
std::vector<GameGroup> groupGames(const std::vector<GameMember>& list)
{
    std::vector<std::string_view> slugs;
    slugs.reserve(list.size());
    for (const auto& e : list)
        slugs.push_back(asciiTrimView(e.slug));
    // try_emplace keeps the first event when a slug repeats. The keys are views of trimmed slugs,
    // so the list must stay unchanged while this runs.
    std::unordered_map<std::string_view, std::size_t> bySlug;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!slugs[i].empty())
            bySlug.try_emplace(slugs[i], i);
    std::vector<GameGroup> games;
    std::unordered_map<std::string, std::size_t> byKey;
    std::vector<std::size_t> hyphens;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        if (!e.present)
            continue;
        const std::string_view slug = slugs[i];
        // The prefixes of 2 to (pieces - 1) pieces end at the hyphens after the first.
        hyphens.clear();
        for (std::size_t h = slug.find('-'); h != std::string_view::npos; h = slug.find('-', h + 1))
            hyphens.push_back(h);
        std::string key;
        for (std::size_t n = hyphens.size(); n >= 2 && key.empty(); --n) {
            const std::string_view prefix = slug.substr(0, hyphens[n - 1]);
            auto it = bySlug.find(prefix);
            if (it != bySlug.end() && it->second != i && e.title.starts_with(list[it->second].title))
                key = prefix;
        }
        // Without such a prefix an event is keyed by its own slug. That is the key an event below
        // it takes too, so both meet in one game whichever comes first in the list. The "id:" form
        // serves events with no slug.
        if (key.empty())
            key = slug.empty() ? "id:" + std::string(e.id) : std::string(slug);
        auto [it, fresh] = byKey.try_emplace(key, games.size());
        if (fresh)
            games.push_back(GameGroup{key, i, {}});
        games[it->second].events.push_back(i);
    }
    for (auto& g : games) {
        // Brings the event whose slug is the key to the front and keeps the others in order. When
        // there is none, the first event met stays in front and becomes the main one. A group is
        // created together with its first event, so front() has something to return.
        auto own = std::find_if(g.events.begin(), g.events.end(), [&](std::size_t i) { return slugs[i] == g.key; });
        if (own != g.events.end())
            std::rotate(g.events.begin(), own, own + 1);
        g.main = g.events.front();
    }
    return games;
}

// Works in two passes. The first walks the markets in order, finishing the separate ones and
// leaving an unfilled entry for each merged type; the second fills those entries from the buckets.
// Markets left without selections are then removed, and a stable sort by group keeps the earlier
// order inside a group.
std::vector<LogicalMarket> buildLogicalMarkets(const bj::value& event)
{
    std::vector<LogicalMarket> out;
    const auto* markets = json::member(event, "markets");
    if (!markets || !markets->is_array())
        return out;
    const bool negRisk = json::boolOf(event, "negRisk").value_or(false) ||
                         json::boolOf(event, "enableNegRisk").value_or(false);
    const auto eventTitle = text(event, "title");

    struct Bucket {
        // An index rather than a pointer, because out grows and may move its elements. It stays
        // right because nothing is removed from out before the buckets have been filled.
        std::size_t at;
        std::vector<ReadMarket> markets;
    };
    std::map<std::string, Bucket> buckets;

    for (const auto& raw : markets->as_array()) {
        auto m = readMarket(raw);
        if (!m)
            continue;
        if (m->kind == Kind::YesNo && negRisk) {
            auto type = m->type.empty() ? std::string("__none__") : m->type;
            // The first market of a type fixes the place of the merged entry in out; later ones
            // only join the bucket.
            auto [it, fresh] = buckets.try_emplace(type, Bucket{out.size(), {}});
            if (fresh) {
                LogicalMarket lm;
                lm.key = "grp_" + type;
                lm.group = type == "__none__" ? Group::MatchOdds : groupOfType(type);
                lm.name = bucketName(type);
                // The line and side are left empty between and after the bars, so readTipo finds
                // no line and stepLine does not step from or to a merged market.
                if (type != "__none__")
                    lm.tipoId = type + "||";
                out.push_back(std::move(lm));
            }
            it->second.markets.push_back(std::move(*m));
            continue;
        }

        LogicalMarket lm;
        lm.key = idText(raw, "id");
        lm.group = groupOfType(m->type);
        // Otherwise the name is the first of groupItemTitle and question that still has text once
        // a leading event title is cut off.
        if (m->type == "moneyline")
            lm.name = "Match Odds";
        else if (auto t = cleanTitle(text(raw, "groupItemTitle"), eventTitle); !t.empty())
            lm.name = t;
        else if (auto q = cleanTitle(text(raw, "question"), eventTitle); !q.empty())
            lm.name = q;
        else
            lm.name = "Mercado";
        if (!m->type.empty()) {
            auto line = json::numberOf(raw, "line");
            // Both bars are written even when line or side is missing, because readTipo needs them
            // to find the parts.
            lm.tipoId = m->type + "|" + (line ? json::formatDecimal(*line) : "") + "|" + sideOf(text(raw, "slug"));
        }
        const std::string conditionId(text(raw, "conditionId"));
        // A yes/no or over/under market with a token missing shrinks to its yes or over side. A
        // Named market gives a selection for each outcome that has a token. What remains is a full
        // pair, with two selections that are each other's opposite. The tokens at 0 and 1 exist
        // because readMarket demands at least two.
        if (m->kind == Kind::Named || m->tokens[0].empty() || m->tokens[1].empty()) {
            if (m->kind != Kind::Named) {
                if (auto s = yesSelection(*m, eventTitle))
                    lm.selections.push_back(std::move(*s));
            } else {
                // 1 - i is the other outcome only when there are exactly two; with three or more,
                // the opposite fields stay empty.
                const bool pair = m->outcomes.size() == 2;
                for (std::size_t i = 0; i < m->outcomes.size(); ++i) {
                    if (m->tokens[i].empty())
                        continue;
                    Selection s{m->outcomes[i], m->tokens[i], priceAt(*m, i), {}, {}, conditionId};
                    if (pair && !m->tokens[1 - i].empty()) {
                        s.oppClobId = m->tokens[1 - i];
                        s.oppLabel = m->outcomes[1 - i];
                    }
                    lm.selections.push_back(std::move(s));
                }
            }
        } else {
            for (std::size_t i = 0; i < 2; ++i) {
                std::string label = m->outcomes[i];
                if (m->kind == Kind::YesNo)
                    label = asciiLower(asciiTrimView(label)) == "yes" ? "Sim" : "Não";
                lm.selections.push_back(Selection{label, m->tokens[i], priceAt(*m, i), m->tokens[1 - i], {}, conditionId});
            }
            // Done after the loop, since each side needs the final label of the other, which for
            // yes/no has become "Sim" or "Não".
            lm.selections[0].oppLabel = lm.selections[1].label;
            lm.selections[1].oppLabel = lm.selections[0].label;
        }
        if (lm.selections.empty())
            continue;
        lm.dinheiro = moneyOf({&raw});
        out.push_back(std::move(lm));
    }

    for (auto& [type, bucket] : buckets) {
        auto& lm = out[bucket.at];
        std::vector<const bj::value*> raws;
        for (const auto& m : bucket.markets) {
            // Added before the selection is tried, so the money covers the whole bucket, including
            // markets whose yes side has no token.
            raws.push_back(m.raw);
            if (auto s = yesSelection(m, eventTitle))
                lm.selections.push_back(std::move(*s));
        }
        lm.dinheiro = moneyOf(raws);
    }
    std::erase_if(out, [](const LogicalMarket& lm) { return lm.selections.empty(); });
    std::stable_sort(out.begin(), out.end(),
                     [](const LogicalMarket& a, const LogicalMarket& b) { return a.group < b.group; });
    return out;
}

// Counts a market once by its id, so one that appears in two events of a game is not added twice;
// markets without an id are left out. A summary has no markets to compare, so its own totals are
// added as they stand.
Dinheiro gameMoney(const std::vector<const bj::value*>& events)
{
    Dinheiro d;
    std::vector<std::string> seen; // a game's markets are tens: a list beats a tree of nodes
    for (const auto* e : events) {
        if (isSummary(*e)) {
            const auto* resumo = json::member(*e, "resumo");
            addTo(d.volume, usable(*resumo, "volume"));
            addTo(d.liquidez, usable(*resumo, "liquidity"));
            continue;
        }
        const auto* markets = json::member(*e, "markets");
        if (!markets || !markets->is_array())
            continue;
        for (const auto& m : markets->as_array()) {
            auto id = idText(m, "id");
            if (id.empty() || std::find(seen.begin(), seen.end(), id) != seen.end())
                continue;
            seen.push_back(std::move(id));
            addTo(d.volume, usable(m, "volume"));
            addTo(d.liquidez, usable(m, "liquidity"));
        }
    }
    return d;
}

// Shows tenths, after a comma, only when the scaled number is below 10: 1234 gives "$1,2k", 45600
// gives "$46k" and 2500000 gives "$2,5M". Below a thousand it rounds to a whole number without a
// unit, and an absent or non-finite volume gives an empty text.
std::string formatVolumeShort(std::optional<double> volume)
{
    if (!volume || !std::isfinite(*volume))
        return {};
    auto scaled = [](double x, const char* unit) {
        if (x >= 10)
            return "$" + std::to_string(std::llround(x)) + unit;
        auto tenths = std::llround(x * 10);
        return "$" + std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + unit;
    };
    if (*volume >= 1'000'000)
        return scaled(*volume / 1'000'000, "M");
    if (*volume >= 1'000)
        return scaled(*volume / 1'000, "k");
    return "$" + std::to_string(std::llround(*volume));
}

namespace {

// Strips a label of its numbers and signs, so that one side can be recognised on another line:
// "Over 2.5" and "Over 3.5" both become "over", and "Team A (-1.5)" becomes "team a".
std::string normaliseLabel(std::string_view label)
{
    std::string s;
    for (std::size_t i = 0; i < label.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(label[i]);
        if (label.substr(i, 3) == "\xE2\x88\x92") { // U+2212 minus sign
            s += ' ';
            // The sign takes three bytes in UTF-8: two are skipped here and the loop's own step
            // passes the third.
            i += 2;
        } else if (c == '(' || c == ')' || c == '+' || c == '-') {
            s += ' ';
        } else if (std::isdigit(c) || ((c == '.' || c == ',') && i + 1 < label.size() &&
                                        std::isdigit(static_cast<unsigned char>(label[i + 1])) && !s.empty() &&
                                        i > 0 && std::isdigit(static_cast<unsigned char>(label[i - 1])))) {
            continue;
        } else {
            s += static_cast<char>(std::tolower(c));
        }
    }
    std::string out;
    for (char c : s) {
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

struct Tipo {
    std::string family;
    std::optional<double> line;
};

// Takes the line out and joins type and side into a family: "spreads|-1.5|home" gives the family
// "spreads|home" and the line -1.5. Markets of one family differ only in their line. With fewer
// than two bars both parts come back empty.
Tipo readTipo(const std::optional<std::string>& tipoId)
{
    if (!tipoId)
        return {};
    auto a = tipoId->find('|');
    auto b = a == std::string::npos ? std::string::npos : tipoId->find('|', a + 1);
    if (b == std::string::npos)
        return {};
    Tipo t{tipoId->substr(0, a) + "|" + tipoId->substr(b + 1), std::nullopt};
    auto lineText = tipoId->substr(a + 1, b - a - 1);
    if (!lineText.empty())
        t.line = json::asNumber(bj::value(lineText));
    return t;
}

} // namespace

// Finds the selection that holds the token, gathers the lines of its family and moves one place
// along them. There is no result for a step other than 1 or -1, an unknown token, a market without
// a line, or a move past either end.
std::optional<LineStep> stepLine(const std::vector<EventMarket>& items, std::string_view mainTitle,
                                 std::string_view tokenId, int step)
{
    if (step != 1 && step != -1)
        return std::nullopt;
    std::size_t current = items.size(), currentSel = 0;
    // current also serves as the found flag: items.size() means not found yet, and the outer loop
    // ends as soon as it changes.
    for (std::size_t i = 0; i < items.size() && current == items.size(); ++i)
        for (std::size_t s = 0; s < items[i].market.selections.size(); ++s)
            if (items[i].market.selections[s].clobId == tokenId) {
                current = i;
                currentSel = s;
                break;
            }
    if (current == items.size())
        return std::nullopt;
    auto tipo = readTipo(items[current].market.tipoId);
    if (!tipo.line)
        return std::nullopt;

    std::vector<std::pair<double, std::size_t>> lines;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto t = readTipo(items[i].market.tipoId);
        if (!t.line || t.family != tipo.family)
            continue;
        // The first market with a given line stands for it, so a step does not land on the same
        // line again.
        if (std::none_of(lines.begin(), lines.end(), [&](const auto& l) { return l.first == *t.line; }))
            lines.emplace_back(*t.line, i);
    }
    // Sorted by distance from zero, the negative one first on a tie: -1.5, 1.5, 2.5. From 1.5,
    // step 1 leads to 2.5 and step -1 to -1.5.
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return std::abs(a.first) != std::abs(b.first) ? std::abs(a.first) < std::abs(b.first) : a.first < b.first;
    });
    // Searched by value rather than by market, because another market with the same line may be
    // the one in the list.
    auto at = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == *tipo.line; });
    // Signed, so that a step back from the first line gives -1 and fails the range test instead of
    // wrapping round.
    auto pos = static_cast<long>(at - lines.begin()) + step;
    if (pos < 0 || pos >= static_cast<long>(lines.size()))
        return std::nullopt;

    const auto& next = items[lines[static_cast<std::size_t>(pos)].second];
    const auto& sels = next.market.selections;
    // Looks for the same side by its label without numbers. When no label matches, the same
    // position is used, provided the next market has that many selections.
    auto wanted = normaliseLabel(items[current].market.selections[currentSel].label);
    auto chosen = std::find_if(sels.begin(), sels.end(),
                               [&](const Selection& s) { return normaliseLabel(s.label) == wanted; });
    std::size_t selIndex = chosen != sels.end() ? static_cast<std::size_t>(chosen - sels.begin()) : currentSel;
    if (selIndex >= sels.size())
        return std::nullopt;
    const auto& sel = sels[selIndex];
    LineStep out{lines[static_cast<std::size_t>(pos)].second, selIndex, {}};
    out.target = LadderTarget{sel.clobId,
                              std::string(mainTitle) + " — " + next.market.name + " · " + sel.label,
                              sel.oppClobId,
                              sel.oppLabel,
                              sel.conditionId,
                              next.eventId};
    return out;
}

// Each text is appended to one shared buffer and kept as an offset and a length, which stay right
// when the buffer moves as it grows. An empty text takes no room.
PackedMarkets::PackedMarkets(const std::vector<LogicalMarket>& markets)
{
    // A text is met again inside one market only (a token is its opposite's opposite, one condition per market).
    std::vector<std::pair<std::string_view, Text>> met;
    const auto put = [&](std::string_view t) {
        if (t.empty())
            return Text{};
        for (const auto& [seen, at] : met)
            if (seen == t)
                return at;
        const Text at{static_cast<std::uint32_t>(m_text.size()), static_cast<std::uint32_t>(t.size())};
        m_text += t;
        // The view kept here points at the markets passed in, not at m_text, so appending to the
        // buffer does not invalidate it.
        met.emplace_back(t, at);
        return at;
    };
    m_markets.reserve(markets.size());
    for (const auto& m : markets) {
        met.clear();
        // The flag keeps an absent tipoId apart from an empty one, since both pack to an empty
        // Text.
        PackedMarket p{put(m.key), put(m.name), m.tipoId ? put(*m.tipoId) : Text{}, m.tipoId.has_value(), m.group,
            static_cast<std::uint32_t>(m.selections.size()), m.dinheiro};
        m_markets.push_back(p);
        // The selections of successive markets lie end to end in one list and a market stores only
        // its count, so this order must match the one forEach reads in.
        for (const auto& s : m.selections)
            m_selections.push_back(PackedSelection{
                put(s.label), put(s.clobId), put(s.price), put(s.oppClobId), put(s.oppLabel), put(s.conditionId)});
    }
    m_text.shrink_to_fit();
    m_selections.shrink_to_fit();
}

// One view object is refilled for each market, so a callback must copy the selections it wants to
// keep. The texts point into this object's buffer and are valid only while it lives unchanged.
void PackedMarkets::forEach(const std::function<void(const MarketView&)>& each) const
{
    MarketView m;
    // Not reset between markets: each one's selections begin where those of the one before end.
    std::size_t next = 0;
    for (const auto& p : m_markets) {
        m.key = view(p.key);
        m.group = p.group;
        m.name = view(p.name);
        m.tipoId = p.hasTipo ? std::optional(view(p.tipoId)) : std::nullopt;
        m.dinheiro = p.dinheiro;
        m.selections.clear();
        for (std::uint32_t i = 0; i < p.selections; ++i, ++next) {
            const auto& s = m_selections[next];
            m.selections.push_back(SelectionView{
                view(s.label), view(s.clobId), view(s.price), view(s.oppClobId), view(s.oppLabel), view(s.conditionId)});
        }
        each(m);
    }
}

// Copies each text into a string of its own, so the result can outlive this object. An absent
// tipoId stays absent.
std::vector<LogicalMarket> PackedMarkets::unpack() const
{
    std::vector<LogicalMarket> out;
    out.reserve(m_markets.size());
    forEach([&](const MarketView& v) {
        LogicalMarket m{std::string(v.key), v.group, std::string(v.name),
            v.tipoId ? std::optional(std::string(*v.tipoId)) : std::nullopt, {}, v.dinheiro};
        for (const auto& s : v.selections)
            m.selections.push_back(Selection{std::string(s.label), std::string(s.clobId), std::string(s.price),
                std::string(s.oppClobId), std::string(s.oppLabel), std::string(s.conditionId)});
        out.push_back(std::move(m));
    });
    return out;
}

} // namespace velkor::catalog
