/*
 * Feeds raw event JSON to the catalog functions and checks the games, logical markets, money sums,
 * leagues, time badges, filters, sort order and line steps that come out. Most tests are tables of
 * rows, and small describe helpers flatten a result into one string so that a row can hold the
 * whole expectation, order included. The time tests share the fixed instant kNow and mostly build
 * their events as minute offsets from it, so the results do not depend on the day or zone of the
 * machine. Line stepping runs on the output of buildLogicalMarkets, so a change in market building
 * can also fail there.
 */
#include "catalog/Classify.h"
#include "catalog/MarketModel.h"
#include "catalog/TimeRules.h"
#include "runtime/Json.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::catalog;
namespace bj = boost::json;

namespace {

bj::value ev(const char* text) { return bj::parse(text); }

// Elements are copied whatever their type, so an index in a result equals the position in the JSON
// text even when malformed entries stand before it.
std::vector<bj::value> evs(const char* text)
{
    std::vector<bj::value> out;
    const auto parsed = bj::parse(text);
    for (const auto& e : parsed.as_array())
        out.push_back(e);
    return out;
}

// "key:i,j" per game, main first, ';' between games.
std::string describeGames(const std::vector<GameGroup>& games)
{
    std::string s;
    for (const auto& g : games) {
        s += g.key + ":";
        // Indices are printed in the order the group holds them, with a star on the main one:
        // "nba-lal-bos:1*,0,;" says that event 1 leads and event 0 follows.
        for (auto i : g.events)
            s += std::to_string(i) + (i == g.main ? "*" : "") + ",";
        s += ";";
    }
    return s;
}

// "group/name/tipo[label=token@price>oppLabel=oppToken ...]" per market.
std::string describeMarkets(const std::vector<LogicalMarket>& markets)
{
    std::string s;
    for (const auto& m : markets) {
        s += std::string(groupName(m.group)) + "/" + m.name + "/" + m.tipoId.value_or("-") + "[";
        // An empty price or opposite token prints nothing at all, so "A=1 " in an expected text
        // also asserts that A has neither.
        for (const auto& sel : m.selections)
            s += sel.label + "=" + sel.clobId + (sel.price.empty() ? "" : "@" + sel.price) +
                 (sel.oppClobId.empty() ? "" : ">" + sel.oppLabel + "=" + sel.oppClobId) + " ";
        s += "]";
    }
    return s;
}

} // namespace

// Sharing a slug prefix is not enough to join a game; the title must extend the game's title too.
// The prefix has a minimum length as well: "NBA Finals" extends "NBA", yet the events stay apart
// because a one-piece prefix such as nba is not tried.
TEST(CatalogModel, groupsGamesBySlugPrefixAndTitle)
{
    struct Row {
        const char* name;
        const char* events;
        const char* expected;
    };
    // In the last row the ids come as a string and as a number and give keys of the same form,
    // id:7 and id:8. The slug " a-b-c " is trimmed, so events 2 and 3 share a key, and event 2
    // leads because it was met first.
    const Row rows[] = {
        {"more markets join the game whose title they extend",
         R"([{"id":"1","slug":"ars-che-2025-03-01","title":"Arsenal vs Chelsea"},
             {"id":"2","slug":"ars-che-2025-03-01-halftime","title":"Arsenal vs Chelsea - Halftime Result"},
             {"id":"3","slug":"ars-che-2025-03-01-more-markets","title":"Arsenal vs Chelsea - More Markets"}])",
         "ars-che-2025-03-01:0*,1,2,;"},
        {"same slug prefix with an unrelated title stays apart",
         R"([{"id":"1","slug":"ars-che-2025-03-01","title":"Arsenal vs Chelsea"},
             {"id":"2","slug":"ars-che-2025-03-01-props","title":"Who scores first?"}])",
         "ars-che-2025-03-01:0*,;ars-che-2025-03-01-props:1*,;"},
        {"the main event stands first even when met later",
         R"([{"id":"2","slug":"nba-lal-bos-spreads","title":"Lakers vs Celtics: Spreads"},
             {"id":"1","slug":"nba-lal-bos","title":"Lakers vs Celtics"}])",
         "nba-lal-bos:1*,0,;"},
        {"two-piece prefixes are the shortest key tried",
         R"([{"id":"1","slug":"nba","title":"NBA"},{"id":"2","slug":"nba-finals","title":"NBA Finals"}])",
         "nba:0*,;nba-finals:1*,;"},
        {"no slug keys by id; first slug wins",
         R"([{"id":"7","title":"X"},{"id":8,"title":"Y"},{"id":"9","slug":" a-b-c ","title":"T"},
             {"id":"10","slug":"a-b-c","title":"T2"}])",
         "id:7:0*,;id:8:1*,;a-b-c:2*,3,;"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(describeGames(groupGames(evs(row.events))), row.expected) << row.name;
}

// Yes/no markets of a negative-risk event are merged by type into one market, where each item adds
// its Yes token as a selection and its No token as the opposite. Other markets stay separate and
// turn each outcome into a selection, with opposites only when there are two.
TEST(CatalogModel, buildsLogicalMarketsOfEachFamily)
{
    struct Row {
        const char* name;
        const char* event;
        // The type id reads type|line|side. The spread gets "spreads|-3.5|home", with the side
        // found in its slug; the totals have no side and end in a bare bar, and the moneyline has
        // neither part. A line given as the text "217.5" yields the same form as a number.
        const char* expected;
    };
    // Outcome names, not positions, decide which token is Yes: Chelsea lists No first, so its
    // selection takes token 6 and its opposite token 5. Item names lose a trailing "(ARS)" and a
    // leading event title. In the row with lines the moneyline comes last in the input but first
    // in the result, since groups are ordered match odds, handicap, totals. In the version row, v2
    // takes 7 and 8 and ignores 9 and 10, while the v3 market disappears.
    const Row rows[] = {
        {"yes/no of an ordinary event: Sim and Não, each the other's opposite",
         R"({"title":"Will it rain?","markets":[{"id":"m1","question":"Will it rain?","conditionId":"c1",
             "outcomes":"[\"Yes\",\"No\"]","outcomePrices":"[\"0.3\",\"0.7\"]","clobTokenIds":"[\"11\",\"12\"]"}]})",
         "other/Mercado/-[Sim=11@0.3>Não=12 Não=12@0.7>Sim=11 ]"},
        {"negative-risk yes/no markets of one type: one market, a selection per item, opposite Não …",
         R"({"title":"Arsenal vs Chelsea","negRisk":true,"markets":[
             {"id":"a","groupItemTitle":"Arsenal (ARS\u0029","sportsMarketType":"moneyline","outcomes":["Yes","No"],"clobTokenIds":["1","2"]},
             {"id":"b","groupItemTitle":"Arsenal vs Chelsea: Draw","sportsMarketType":"moneyline","outcomes":["Yes","No"],"clobTokenIds":["3","4"]},
             {"id":"c","groupItemTitle":"Chelsea","sportsMarketType":"moneyline","outcomes":["No","Yes"],"clobTokenIds":["5","6"]}]})",
         "match_odds/Match Odds/moneyline||[Arsenal=1>Não Arsenal=2 Draw=3>Não Draw=4 Chelsea=6>Não Chelsea=5 ]"},
        {"negative-risk without a type: Vencedor, no type id; item without title is Sim",
         R"({"title":"Election","enableNegRisk":true,"markets":[
             {"id":"a","outcomes":["Yes","No"],"clobTokenIds":["1","2"]},
             {"id":"b","groupItemTitle":"Bob","outcomes":["Yes","No"],"clobTokenIds":["3","4"]}]})",
         "match_odds/Vencedor/-[Sim=1>Não Sim=2 Bob=3>Não Bob=4 ]"},
        {"several total lines and a home spread, sorted by group",
         R"({"title":"Lakers vs Celtics","markets":[
             {"id":"t1","slug":"nba-lal-bos-total-215pt5","groupItemTitle":"O/U 215.5","sportsMarketType":"totals","line":215.5,"outcomes":["Over","Under"],"clobTokenIds":["21","22"]},
             {"id":"t2","groupItemTitle":"O/U 217.5","sportsMarketType":"totals","line":"217.5","outcomes":["Over","Under"],"clobTokenIds":["23","24"]},
             {"id":"s1","slug":"nba-lal-bos-spread-home-3pt5","groupItemTitle":"Spread -3.5","sportsMarketType":"spreads","line":-3.5,"outcomes":["Lakers","Celtics"],"clobTokenIds":["31","32"]},
             {"id":"ml","sportsMarketType":"moneyline","outcomes":["Lakers","Celtics"],"clobTokenIds":["41","42"]}]})",
         "match_odds/Match Odds/moneyline||[Lakers=41>Celtics=42 Celtics=42>Lakers=41 ]"
         "handicap/Spread -3.5/spreads|-3.5|home[Lakers=31>Celtics=32 Celtics=32>Lakers=31 ]"
         "totals/O/U 215.5/totals|215.5|[Over=21>Under=22 Under=22>Over=21 ]"
         "totals/O/U 217.5/totals|217.5|[Over=23>Under=24 Under=24>Over=23 ]"},
        {"half-time bucket named from its type without sport words",
         R"({"title":"Arsenal vs Chelsea - Halftime Result","negRisk":true,"markets":[
             {"id":"h1","groupItemTitle":"Arsenal","sportsMarketType":"soccer_halftime_result","outcomes":["Yes","No"],"clobTokenIds":["1","2"]},
             {"id":"h2","groupItemTitle":"Draw","sportsMarketType":"soccer_halftime_result","outcomes":["Yes","No"],"clobTokenIds":["3","4"]}]})",
         "other/Halftime Result/soccer_halftime_result||[Arsenal=1>Não Arsenal=2 Draw=3>Não Draw=4 ]"},
        {"named three-way market: no opposites",
         R"({"title":"T","markets":[{"id":"n","question":"T: Result","outcomes":["A","Draw","B"],"clobTokenIds":["1","2","3"]}]})",
         "other/Result/-[A=1 Draw=2 B=3 ]"},
        {"v2 reads positionIds, an unknown version gives no tokens",
         R"({"title":"T","markets":[
             {"id":"x","question":"Q1","version":"v2","outcomes":["Over 2.5","Under 2.5"],"positionIds":["7","8"],"clobTokenIds":["9","10"]},
             {"id":"y","question":"Q2","version":"v3","outcomes":["Yes","No"],"clobTokenIds":["1","2"]}]})",
         "other/Q1/-[Over 2.5=7>Under 2.5=8 Under 2.5=8>Over 2.5=7 ]"},
        {"one empty token: one selection built as a bucket's",
         R"({"title":"T","markets":[{"id":"x","groupItemTitle":"Item","outcomes":["Yes","No"],"clobTokenIds":["1",""]}]})",
         "other/Item/-[Item=1 ]"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(describeMarkets(buildLogicalMarkets(ev(row.event))), row.expected) << row.name;
}

TEST(CatalogModel, sumsMoneyOfUsableAmounts)
{
    // Markets a and b are untyped yes/no items and merge into markets[0]; c has outcomes A and B
    // and stays on its own, which makes two markets.
    auto markets = buildLogicalMarkets(ev(R"({"title":"E","negRisk":true,"markets":[
        {"id":"a","outcomes":["Yes","No"],"clobTokenIds":["1","2"],"volume":"100.5","liquidity":-3},
        {"id":"b","outcomes":["Yes","No"],"clobTokenIds":["3","4"],"volume":20,"liquidity":"abc"},
        {"id":"c","question":"Q","outcomes":["A","B"],"clobTokenIds":["5","6"]}]})"));
    ASSERT_EQ(markets.size(), 2u);
    // 100.5 given as text and 20 given as a number add up to 120.5.
    EXPECT_EQ(markets[0].dinheiro.volume, 120.5);
    // Neither -3 nor "abc" is a usable amount, and with nothing to add the sum stays unset instead
    // of becoming 0.
    EXPECT_FALSE(markets[0].dinheiro.liquidez);
    EXPECT_FALSE(markets[1].dinheiro.volume);

    auto e1 = ev(R"({"markets":[{"id":"a","volume":10,"liquidity":1},{"id":"b","volume":5}]})");
    auto e2 = ev(R"({"markets":[{"id":"a","volume":10,"liquidity":1}]})");
    auto s = ev(R"({"resumo":{"mercados":4,"volume":"7","liquidity":2}})");
    // Market a appears in both e1 and e2 and must count once. Volume is 10 + 5 from the markets
    // plus 7 from the summary of s, which is 22; liquidity is 1 + 2, which is 3.
    auto money = gameMoney({&e1, &e2, &s});
    EXPECT_EQ(money.volume, 22);
    EXPECT_EQ(money.liquidez, 3);
}

// Malformed input must yield an empty or neutral result and never throw, because an exception
// would end the test. Every function that reads an event gets the same bad texts, including events
// that are not objects.
TEST(CatalogModel, skipsMalformedMarketsAndEvents)
{
    // The rows break one thing at a time: the markets container, its entries, list text that does
    // not parse, outcome and token counts that differ, a lone outcome, outcomes or tokens that are
    // not strings, tokens that are all empty, and lastly the event itself.
    const char* bad[] = {
        R"({"title":"T","markets":"nope"})",
        R"({"title":"T","markets":[1,"x",null,[]]})",
        R"({"title":"T","markets":[{"id":"a","outcomes":"[\"Yes\",","clobTokenIds":["1","2"]}]})",
        R"({"title":"T","markets":[{"id":"a","outcomes":["Yes","No"],"clobTokenIds":"not json"}]})",
        R"({"title":"T","markets":[{"id":"a","outcomes":["Yes","No","Maybe"],"clobTokenIds":["1","2"]}]})",
        R"({"title":"T","markets":[{"id":"a","outcomes":["Yes"],"clobTokenIds":["1"]}]})",
        R"({"title":"T","markets":[{"id":"a","outcomes":[1,2],"clobTokenIds":["1","2"]}]})",
        R"({"title":"T","markets":[{"id":"a","outcomes":["Yes","No"],"clobTokenIds":[11,12]}]})",
        R"({"title":"T","markets":[{"id":"a","outcomes":["Yes","No"],"clobTokenIds":["",""]}]})",
        R"([1,2])",
        R"("event")",
        R"(null)",
    };
    for (const char* text : bad) {
        EXPECT_TRUE(buildLogicalMarkets(ev(text)).empty()) << text;
        const auto e = ev(text);
        EXPECT_FALSE(leagueOf(e)) << text;
        EXPECT_EQ(sportTypeOf(e), "other") << text;
        EXPECT_FALSE(timeStatus(e, Now{0, 0})) << text;
        // "all" lets through even an event that is not an object, while "today" needs a time and
        // so refuses every one of these.
        EXPECT_TRUE(matchesTimeFilter(e, "all", Now{}));
        EXPECT_FALSE(matchesTimeFilter(e, "today", Now{}));
    }
    // A malformed neighbour changes nothing for the sound market beside it.
    auto markets = buildLogicalMarkets(ev(R"({"title":"T","markets":[
        {"id":"a","outcomes":["Yes","No"],"clobTokenIds":["1"]},
        {"id":"b","question":"Q","outcomes":["Yes","No"],"clobTokenIds":["3","4"]}]})"));
    EXPECT_EQ(describeMarkets(markets), "other/Q/-[Sim=3>Não=4 Não=4>Sim=3 ]");
    // The entries 1 and "x" form no game but still take up positions, so the sound events keep the
    // indices 2 and 3.
    EXPECT_EQ(describeGames(groupGames(evs(R"([1,"x",{"id":"5"},{"slug":"a-b-c"}])"))), "id:5:2*,;a-b-c:3*,;");
}

// League, sport and emoji are worked out separately and may disagree. The epl row with a football
// tag is american-football by its tag yet keeps the emoji of its code, and hok is esports with a
// hockey emoji. Without a code the sport is looked for in the tags and the title, and the emoji
// falls back to the trophy.
TEST(CatalogModel, classifiesLeaguesAndSports)
{
    struct Row {
        const char* event;
        const char* league; // "code|name|image" or "-"
        const char* sport;
        const char* emoji;
    };
    // Only one trailing season is cut from a series title, along with the separator before it:
    // "Serie A - 2024/2025 " gives "Serie A", but "Liga 2024 2099" keeps its 2024. A title that is
    // nothing but a year would leave an empty name, so "2025" falls back to the code in capitals,
    // EPL.
    const Row rows[] = {
        {R"({"sport":{"sport":"epl","image":"i.png"},"series":[{"title":"Premier League 2024-25"}]})",
         "epl|Premier League|i.png", "soccer", "⚽"},
        {R"({"sport":{"sport":"bra"},"series":[{"title":"Brasileirão 2025"}]})", "bra|Brasileirão|", "soccer", "⚽"},
        {R"({"sport":{"sport":"nba"},"series":[{"title":"NBA 2025/26"}]})", "nba|NBA|", "basketball", "🏀"},
        // The season's edges: only a trailing year of 1900-2099, its second part of two to four digits.
        {R"({"sport":{"sport":"epl"},"series":[{"title":"Serie A - 2024/2025 "}]})", "epl|Serie A|", "soccer", "⚽"},
        {R"({"sport":{"sport":"epl"},"series":[{"title":"Liga 2024 2099"}]})", "epl|Liga 2024|", "soccer", "⚽"},
        {R"({"sport":{"sport":"epl"},"series":[{"title":"Liga 1899"}]})", "epl|Liga 1899|", "soccer", "⚽"},
        {R"({"sport":{"sport":"epl"},"series":[{"title":"Cup 2024/12345"}]})", "epl|Cup 2024/12345|", "soccer", "⚽"},
        {R"({"sport":{"sport":"epl"},"series":[{"title":"Cup 2024-2"}]})", "epl|Cup 2024-2|", "soccer", "⚽"},
        {R"({"sport":{"sport":"epl"},"series":[{"title":"2025"}]})", "epl|EPL|", "soccer", "⚽"},
        {R"({"sport":{"sport":"atp-doubles"}})", "atp-doubles|ATP-DOUBLES|", "tennis", "🎾"},
        {R"({"sport":{"sport":"nhl"}})", "nhl|NHL|", "other", "🏒"},
        {R"({"sport":{"sport":"cs2"},"title":"Team A vs Team B"})", "cs2|CS2|", "esports", "🎮"},
        {R"({"sport":{"sport":"hok"}})", "hok|HOK|", "esports", "🏒"},
        {R"({"sport":{"sport":"setka"}})", "setka|SETKA|", "table-tennis", "🏓"},
        {R"({"sport":{"sport":"cricipl"}})", "cricipl|CRICIPL|", "cricket", "🏏"},
        {R"({"sport":{"sport":"ufc"}})", "ufc|UFC|", "combat", "🥊"},
        {R"({"sport":{"sport":"f1"}})", "f1|F1|", "other", "🏎️"},
        {R"({"sport":{"sport":"fifwc"}})", "fifwc|FIFWC|", "soccer", "⚽"},
        {R"({"sport":{"sport":"vbl"}})", "vbl|VBL|", "other", "🏐"},
        {R"({"sport":{"sport":"rugby"}})", "rugby|RUGBY|", "other", "🏉"},
        {R"({"sport":{"sport":"epl"},"tags":[{"slug":"politics"},{"slug":"football","label":"Football"}]})",
         "epl|EPL|", "american-football", "⚽"},
        // The sport tag first, more tags after it: the sport outlives the tag texts it was read from.
        {R"({"title":"X","tags":[{"slug":"Basketball"},{"slug":"games","label":"Games"},{"slug":"sports"}]})", "-",
         "basketball", "🏆"},
        {R"({"title":"Super Bowl LX winner"})", "-", "american-football", "🏆"},
        {R"({"title":"Who wins Wimbledon?"})", "-", "tennis", "🏆"},
        {R"({"title":"X","tags":[{"slug":"la-liga","label":"La Liga"}]})", "-", "soccer", "🏆"},
        {R"({"title":"Fed rate cut?"})", "-", "other", "🏆"},
        {R"({"sport":{"sport":""},"title":"mlb game"})", "-", "baseball", "🏆"},
    };
    for (const auto& row : rows) {
        auto e = ev(row.event);
        auto league = leagueOf(e);
        // A missing league prints "-". An event whose sport code is an empty string counts as
        // having none, as the last row checks.
        EXPECT_EQ(league ? league->code + "|" + league->name + "|" + league->image : "-", row.league) << row.event;
        EXPECT_EQ(sportTypeOf(e), row.sport) << row.event;
        EXPECT_EQ(sportEmoji(leagueCode(e)), row.emoji) << row.event;
    }
}

TEST(CatalogModel, parsesTimesLeniently)
{
    const std::int64_t base = 1740852000000; // 2025-03-01T18:00:00Z
    struct Row {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Offsets may be hours alone, as in "+00" or "-03", but need two digits, so "+5" is refused.
    // Fractions are cut to milliseconds, .123456 giving 123, and a point without digits is
    // refused. A bare date means midnight UTC, 18 hours before base, and not local midnight.
    const Row rows[] = {
        {"2025-03-01T18:00:00Z", base},
        {"2025-03-01 18:00:00+00", base},
        {"2025-03-01 15:00:00-03", base},
        {"2025-03-01T19:00:00+01:00", base},
        {"2025-03-01T18:00:00.123456Z", base + 123},
        {"2025-03-01T18:00Z", base},
        {"2025-03-01T15:00:00", base}, // local, three hours west
        {"2025-03-01", base - 18 * 3600000LL},
        {"", std::nullopt},
        {"tomorrow", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-03-01T25:00:00Z", std::nullopt},
        {"2025-03-01T18:00:00+5", std::nullopt},
        {"2025-03-01T18:00:00.Z", std::nullopt},
    };
    // The -180 matters only for a text with both a time and no zone: 15:00 local is then 18:00
    // UTC, the same instant as base.
    for (const auto& row : rows)
        EXPECT_EQ(parseTime(row.text, -180), row.ms) << row.text;
}

namespace {

// 2025-03-05 (a Wednesday) 12:00 local, local zone UTC-3.
const Now kNow{1741186800000, -180};

// Offsets count from noon local time, which is 15:00 UTC. at(0) gives 2025-03-05T15:00:00Z, and
// at(720) gives 2025-03-06T03:00:00Z, which is local midnight.
std::string at(std::int64_t minutesFromNow)
{
    // As UTC ISO text.
    std::int64_t ms = kNow.ms + minutesFromNow * 60000;
    std::int64_t days = ms / 86400000, rem = ms % 86400000;
    // 2025-03-05 is day 20152 since the epoch.
    int day = static_cast<int>(days - 20152) + 5;
    int month = 3;
    // Carries days past the end of March into the next month: 31 days ahead starts as day 36 and
    // becomes 5 April.
    while (day > 31) {
        day -= month == 3 ? 31 : 30;
        ++month;
    }
    while (day < 1) {
        --month;
        day += month == 2 ? 28 : 31;
    }
    char buf[40];
    // The year is written as a constant, so an offset must not leave 2025. Seconds are dropped,
    // which loses nothing because kNow is a whole minute and offsets are in minutes.
    std::snprintf(buf, sizeof buf, "2025-%02d-%02dT%02d:%02d:00Z", month, day, static_cast<int>(rem / 3600000),
                  static_cast<int>(rem % 3600000 / 60000));
    return buf;
}

// `extra` is pasted just before the closing brace, so it must start with a comma, as in
// ,"live":true. The sport code matters for time as well, since it decides how long a started game
// counts as in progress.
bj::value game(std::int64_t startMinutes, const char* code = "epl", const char* extra = "")
{
    return bj::parse(std::string(R"({"sport":{"sport":")") + code + R"("},"startTime":")" + at(startMinutes) + "\"" +
                     extra + "}");
}

// With neither a sport nor a start time, the event is judged by its end date and gets the
// resolution badges instead of the kickoff ones.
bj::value resolving(std::int64_t endMinutes, const char* extra = "")
{
    return bj::parse(std::string(R"({"endDate":")") + at(endMinutes) + "\"" + extra + "}");
}

std::string describe(const std::optional<TimeBadge>& b)
{
    if (!b)
        return "-";
    // These tables are indexed by the numeric value of the enumerators, so their order must follow
    // the enums. Inserting an enumerator in the middle shifts every later name until the table is
    // changed too.
    static const char* kBadges[] = {"AoVivo", "Aguardando", "EmAndamento", "Comecou", "Resolvendo", "Comecando",
                                    "ComecaEm", "ResolveEm", "Hoje", "ResolveHoje", "Amanha", "ResolveAmanha",
                                    "DiaDaSemana", "EmDias", "ResolveEmDias", "EmMeses", "EmAnos"};
    static const char* kTones[] = {"live", "urgente", "hoje", "amanha", "longe", "distante", "futuro"};
    static const char* kWhen[] = {"hoje", "ontem", "dia"};
    std::string s = std::string(kBadges[static_cast<int>(b->badge)]) + " " + kTones[static_cast<int>(b->tone)] +
                    (b->live ? " live" : "");
    // A zero count is not printed, so a row without "n=" also asserts that no count was set.
    if (b->count)
        s += " n=" + std::to_string(b->count);
    if (b->badge == Badge::Comecou)
        s += std::string(" ") + kWhen[static_cast<int>(b->when)];
    char t[16];
    std::snprintf(t, sizeof t, " %02d:%02d d%d", b->at.hour, b->at.minute, b->at.weekday);
    // The three badges for a game under way or awaiting its result carry no clock time in the
    // expected texts, so it is left out for them. For the rest, weekdays count from Sunday as 0,
    // which makes Wednesday d3.
    if (b->badge != Badge::AoVivo && b->badge != Badge::AguardandoResultado && b->badge != Badge::EmAndamento)
        s += t;
    return s;
}

} // namespace

// Rows come in pairs on either side of a limit, so moving a limit by one step fails a named row.
// Kickoffs count down in minutes up to 90 and resolutions up to 120; one minute more turns either
// into a plain "today" badge.
TEST(CatalogModel, badgesTimeAtItsBoundaries)
{
    struct Row {
        const char* name;
        bj::value event;
        const char* expected;
    };
    // A live flag is believed only near the start: 31 minutes early it is a countdown, and 481
    // minutes after it is merely started. Without the flag the sport decides, so five hours in,
    // tennis is still in progress and soccer is not. Tomorrow means the next local date, not 24
    // hours: 13 hours after noon is 01:00 on day 4. In the market row "bad" and "x" are passed
    // over, and 16:00 UTC is 13:00 local, 60 minutes away.
    const std::vector<Row> rows = {
        {"live flag within the window", game(-60, "epl", R"(,"live":true)"), "AoVivo live live"},
        {"live flag 31 minutes early is no live", game(31, "epl", R"(,"live":true)"), "ComecaEm urgente n=31 12:31 d3"},
        {"live flag past 480 minutes is no live", game(-481, "epl", R"(,"live":true)"), "Comecou distante hoje 03:59 d3"},
        {"live but closed", game(-10, "epl", R"(,"live":true,"closed":true)"), "Comecou distante hoje 11:50 d3"},
        {"ended", game(-600, "epl", R"(,"ended":true)"), "Aguardando hoje"},
        {"tennis five hours ago is in progress", game(-300, "atp"), "EmAndamento urgente live"},
        {"soccer five hours ago is not", game(-300, "epl"), "Comecou distante hoje 07:00 d3"},
        {"soccer 3.5 hours ago is", game(-210, "epl"), "EmAndamento urgente live"},
        {"cricket nine hours ago is", game(-540, "cricipl"), "EmAndamento urgente live"},
        {"started yesterday", game(-24 * 60, "epl"), "Comecou distante ontem 12:00 d2"},
        {"started three days ago", game(-3 * 24 * 60, "epl"), "Comecou distante dia 12:00 d0"},
        {"kickoff in one minute", game(1), "Comecando urgente 12:01 d3"},
        {"kickoff in 90 minutes", game(90), "ComecaEm urgente n=90 13:30 d3"},
        {"kickoff in 91 minutes today", game(91), "Hoje hoje 13:31 d3"},
        {"kickoff tomorrow", game(13 * 60), "Amanha amanha 01:00 d4"},
        {"kickoff in six days", game(6 * 24 * 60), "DiaDaSemana longe 12:00 d2"},
        {"kickoff in seven days", game(7 * 24 * 60), "EmDias longe n=7 12:00 d3"},
        {"kickoff in 30 days", game(30 * 24 * 60), "EmDias longe n=30 12:00 d5"},
        {"kickoff in 31 days", game(31 * 24 * 60), "EmMeses distante n=1 12:00 d6"},
        {"resolution passed", resolving(-5), "Resolvendo hoje 11:55 d3"},
        {"resolution in 120 minutes", resolving(120), "ResolveEm urgente n=120 14:00 d3"},
        {"resolution later today", resolving(121), "ResolveHoje hoje 14:01 d3"},
        {"resolution tomorrow", resolving(24 * 60), "ResolveAmanha amanha 12:00 d4"},
        {"resolution in ten days", resolving(10 * 24 * 60), "ResolveEmDias longe n=10 12:00 d6"},
        {"no time at all", ev(R"({"sport":{"sport":"epl"}})"), "-"},
        {"start from a market, then the summary",
         ev(R"({"sport":{"sport":"epl"},"startTime":"bad","markets":[{"gameStartTime":"x"},{"gameStartTime":"2025-03-05 16:00:00+00"}]})"),
         "ComecaEm urgente n=60 13:00 d3"},
        {"start from the summary", ev(R"({"sport":{"sport":"epl"},"resumo":{"mercados":3,"inicio":"2025-03-05T16:00:00Z"}})"),
         "ComecaEm urgente n=60 13:00 d3"},
    };
    // The event is described as a whole, so a row pins badge, tone, live flag, count and local
    // time together.
    for (const auto& row : rows)
        EXPECT_EQ(describe(timeStatus(row.event, kNow)), row.expected) << row.name;
}

// The filters overlap by design: a game starting right now passes live, starts1h and today at
// once. Games and resolutions stay apart, though, so an event resolving today does not pass
// "today".
TEST(CatalogModel, filtersByTimeAtItsBoundaries)
{
    struct Row {
        const char* name;
        bj::value event;
        const char* passes; // the filters it passes, besides "all"
    };
    // Limits are inclusive where a row sits on them: 60 minutes passes starts1h and 61 does not,
    // and seven days passes resolvesWeek and eight does not. Days split at local midnight, so 719
    // minutes ahead is 23:59 today and 720 is tomorrow. A closed game passes nothing but "all",
    // even with its start still ahead.
    const std::vector<Row> rows = {
        {"live", game(-60, "epl", R"(,"live":true)"), "live today"},
        {"in progress", game(-200), "live today"},
        {"starts now: in progress from its first instant", game(0), "live starts1h today"},
        {"starts in 60 minutes", game(60), "starts1h today"},
        {"starts in 61 minutes", game(61), "today"},
        {"starts at local midnight", game(12 * 60), "tomorrow"},
        {"starts just before local midnight", game(12 * 60 - 1), "today"},
        {"closed game tomorrow", game(13 * 60, "epl", R"(,"closed":true)"), ""},
        {"started yesterday, over", game(-24 * 60), ""},
        {"resolves today", resolving(60), "resolvesToday resolvesWeek"},
        {"resolves in seven days", resolving(7 * 24 * 60), "resolvesWeek"},
        {"resolves in eight days", resolving(8 * 24 * 60), ""},
        {"resolved already", resolving(-1), ""},
    };
    // The matches are joined in this order, so the names in `passes` must be listed in the same
    // order.
    const char* filters[] = {"live", "starts1h", "today", "tomorrow", "resolvesToday", "resolvesWeek"};
    for (const auto& row : rows) {
        std::string got;
        for (const char* f : filters)
            if (matchesTimeFilter(row.event, f, kNow))
                got += std::string(got.empty() ? "" : " ") + f;
        EXPECT_EQ(got, row.passes) << row.name;
        EXPECT_TRUE(matchesTimeFilter(row.event, "all", kNow)) << row.name;
        // An unknown filter name matches nothing, rather than acting like "all".
        EXPECT_FALSE(matchesTimeFilter(row.event, "someday", kNow)) << row.name;
    }
}

TEST(CatalogModel, ordersForSports)
{
    // The input is shuffled on purpose, and the volumes pull against the expected order: "none"
    // has 1000 and "past" has 900, while "live" has 1 and "soon" has no volume.
    std::vector<bj::value> events = {
        ev(R"({"id":"past","sport":{"sport":"epl"},"startTime":"2025-03-01T10:00:00Z","volume":900})"),
        ev(R"({"id":"later","sport":{"sport":"epl"},"startTime":"2025-03-06T10:00:00Z","volume":5})"),
        game(-60, "epl", R"(,"id":"live","live":true,"volume":1)"),
        ev(R"({"id":"soon","sport":{"sport":"epl"},"startTime":"2025-03-05T16:00:00Z"})"),
        ev(R"({"id":"none","volume":"1000"})"),
    };
    // compareForSports returns a negative number when its first argument goes first, and the
    // lambda turns that into the yes/no answer std::stable_sort needs.
    std::stable_sort(events.begin(), events.end(),
                     [](const bj::value& a, const bj::value& b) { return compareForSports(a, b, kNow) < 0; });
    std::string order;
    for (const auto& e : events)
        order += json::stringOf(e, "id").value_or("?") + " ";
    // Live games lead, then coming starts by time, 13:00 local today before tomorrow. An event
    // without a time follows them, and a game that is over goes last, whatever their volumes.
    EXPECT_EQ(order, "live soon later none past ");
}

// Stepping moves to a neighbouring line of the same family while staying on the same side of the
// bet. A family is a type and, for spreads, also its home or away side, so s3 is alone in its own
// family and token 35 has nowhere to go.
TEST(CatalogModel, stepsLinesOfOneFamily)
{
    auto markets = buildLogicalMarkets(ev(R"({"title":"Lakers vs Celtics","markets":[
        {"id":"t2","groupItemTitle":"O/U 217.5","sportsMarketType":"totals","line":217.5,"outcomes":["Over 217.5","Under 217.5"],"clobTokenIds":["23","24"]},
        {"id":"t1","groupItemTitle":"O/U 215.5","sportsMarketType":"totals","line":215.5,"outcomes":["Over 215.5","Under 215.5"],"clobTokenIds":["21","22"]},
        {"id":"t1b","groupItemTitle":"O/U 215.5 again","sportsMarketType":"totals","line":215.5,"outcomes":["Over","Under"],"clobTokenIds":["25","26"]},
        {"id":"s1","slug":"x-spread-home-1pt5","groupItemTitle":"Spread -1.5","sportsMarketType":"spreads","line":-1.5,"outcomes":["Lakers (-1.5\u0029","Celtics (+1.5\u0029"],"clobTokenIds":["31","32"]},
        {"id":"s2","slug":"x-spread-home-1pt5b","groupItemTitle":"Spread +1.5","sportsMarketType":"spreads","line":1.5,"outcomes":["Lakers (+1.5\u0029","Celtics (-1.5\u0029"],"clobTokenIds":["33","34"]},
        {"id":"s3","slug":"x-spread-away-2pt5","groupItemTitle":"Spread -2.5 away","sportsMarketType":"spreads","line":-2.5,"outcomes":["Lakers","Celtics"],"clobTokenIds":["35","36"]},
        {"id":"s4","slug":"x-spread-home-2pt5","groupItemTitle":"Spread -2.5","sportsMarketType":"spreads","line":-2.5,"outcomes":["Celtics (+2.5\u0029","Lakers (-2.5\u0029"],"clobTokenIds":["37","38"]},
        {"id":"ml","sportsMarketType":"moneyline","outcomes":["Lakers","Celtics"],"clobTokenIds":["41","42"]}]})"));
    std::vector<EventMarket> items;
    for (auto& m : markets)
        items.push_back({"e1", m});
    struct Row {
        const char* token;
        int step;
        const char* expected; // token and title, or "-"
    };
    // Spreads run by size and then sign: -1.5, +1.5, -2.5. From token 31 the Lakers side goes to
    // 33 and then to 38, the second outcome of s4, so the side is followed by name and not by
    // position. For the repeated 215.5 line, stepping up from 26 reaches 217.5 and not its twin,
    // and stepping down from 24 lands on 22 of the market listed first.
    const Row rows[] = {
        {"22", 1, "24 Lakers vs Celtics — O/U 217.5 · Under 217.5"},
        {"24", -1, "22 Lakers vs Celtics — O/U 215.5 · Under 215.5"},
        {"24", 1, "-"},
        {"21", -1, "-"},
        {"26", 1, "24 Lakers vs Celtics — O/U 217.5 · Under 217.5"},
        {"31", 1, "33 Lakers vs Celtics — Spread +1.5 · Lakers (+1.5)"},
        {"33", 1, "38 Lakers vs Celtics — Spread -2.5 · Lakers (-2.5)"},
        {"34", -1, "32 Lakers vs Celtics — Spread -1.5 · Celtics (+1.5)"},
        {"35", 1, "-"},
        {"41", 1, "-"},
        {"999", 1, "-"},
        {"22", 2, "-"},
    };
    for (const auto& row : rows) {
        auto step = stepLine(items, "Lakers vs Celtics", row.token, row.step);
        EXPECT_EQ(step ? step->target.tokenId + " " + step->target.title : "-", row.expected)
            << row.token << " " << row.step;
        // Every step that finds a target must also carry the event id given with its market and a
        // token for the opposite side.
        if (step) {
            EXPECT_EQ(step->target.eventId, "e1");
            EXPECT_FALSE(step->target.oppTokenId.empty());
        }
    }
}

// An absent volume gives an empty text while a real zero gives "$0", so the two stay distinct on
// screen.
TEST(CatalogModel, formatsShortVolumes)
{
    struct Row {
        std::optional<double> volume;
        const char* text;
    };
    // One decimal, with a comma, is shown below ten units and none from ten up: 9940 gives $9,9k
    // and 10000 gives $10k. Halves round up, so 2.25 million becomes $2,3M; printf with one
    // decimal may give 2.2 for that value. Millions are the largest unit, which leaves 1.5e9 as
    // $1500M.
    const Row rows[] = {
        {std::nullopt, ""}, {0, "$0"},          {999.4, "$999"},      {1000, "$1,0k"},
        {1549, "$1,5k"},    {9940, "$9,9k"},    {10000, "$10k"},      {999499, "$999k"},
        {1e6, "$1,0M"},     {2.25e6, "$2,3M"},  {12.6e6, "$13M"},     {1.5e9, "$1500M"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(formatVolumeShort(row.volume), row.text) << row.volume.value_or(-1);
}
