/*
 * Turns an event's JSON and a given instant into time facts: whether a game is live or under way,
 * which badge it shows, which filters it matches and where it sorts. timeFactsOf reads the JSON
 * into a TimeFacts and the rules work on that record; the overloads taking JSON build the record
 * and pass it on. Times without a zone stay marked as local until startAt or endAt places them
 * with the offset in Now, so a TimeFacts stays usable when the offset changes. The current time
 * comes in through Now, and no state is kept between calls.
 */
#include "catalog/TimeRules.h"

#include "catalog/Classify.h"
#include "runtime/Json.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace velkor::catalog {

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// Milliseconds, like kStartsWithin; kKickoffSoon and kResolveSoon are plain minutes because
// timeStatus compares them with a rounded minute count.
constexpr std::int64_t kLiveBefore = 30 * kMinute;
constexpr std::int64_t kLiveAfter = 480 * kMinute;
constexpr std::int64_t kKickoffSoon = 90;   // minutes
constexpr std::int64_t kResolveSoon = 120;  // minutes
constexpr std::int64_t kStartsWithin = 60 * kMinute;

// Days since 1970-01-01. Years are counted from March, so the leap day falls at the end and one
// formula gives the month lengths; eras of 400 years have a fixed 146097 days. For 1970-01-01 the
// year becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 gives 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Rounds down where plain division rounds towards zero, so an instant before 1970 lands in the
// right day: -1 ms over kDay gives -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 02:00 UTC at offset -180 is 23:00 local, so it counts as the previous day.
std::int64_t localDay(std::int64_t ms, int offset) { return floorDiv(ms + offset * kMinute, kDay); }

LocalTime localTime(std::int64_t ms, int offset)
{
    auto local = ms + offset * kMinute;
    auto inDay = local - floorDiv(local, kDay) * kDay;
    // Day 0 was a Thursday, hence + 4 with Sunday as 0; the second % 7 lifts the negative
    // remainder of days before 1970 back into 0 to 6.
    auto weekday = static_cast<int>(((floorDiv(local, kDay) + 4) % 7 + 7) % 7);
    return {static_cast<int>(inDay / kHour), static_cast<int>(inDay % kHour / kMinute), weekday};
}

bool flag(const bj::value& e, std::string_view key) { return json::boolOf(e, key).value_or(false); }

bool endedOrClosed(const TimeFacts& e) { return e.ended || e.closed; }

std::optional<std::int64_t> startAt(const TimeFacts& e, const Now& now)
{
    return e.start ? std::optional(e.start->at(now.localOffsetMinutes)) : std::nullopt;
}

std::optional<std::int64_t> endAt(const TimeFacts& e, const Now& now)
{
    return e.end ? std::optional(e.end->at(now.localOffsetMinutes)) : std::nullopt;
}

// Digits at s[at, at+n) as a number, or -1.
int digits(std::string_view s, std::size_t at, std::size_t n)
{
    // Asking past the end gives -1, which lets parseTimePoint call this before it has checked the
    // length.
    if (at + n > s.size())
        return -1;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// How long after its start, in hours, inProgress still counts a game as running. Codes match by
// prefix and the first list that fits wins: "mlbb" is already caught by "mlb", with the same 5
// hours.
double inProgressHours(const std::string& code)
{
    auto any = [&](std::initializer_list<std::string_view> p) {
        for (auto x : p)
            if (code.starts_with(x))
                return true;
        return false;
    };
    if (any({"atp", "wta", "itf", "wimbledon", "tennis"}))
        return 6;
    if (any({"mlb", "kbo", "npb", "cpbl", "lvbp", "lidom", "wbc"}))
        return 5;
    if (any({"lol", "cs", "dota", "val", "ow", "sc", "r6", "pubg", "cod", "mlbb", "rl", "lec", "lcs", "lpl",
             "wildrift", "hok"}))
        return 5;
    if (any({"nfl", "cfb", "cfl"}))
        return 4.5;
    if (any({"cric", "cr"}))
        return 9;
    return 3.5;
}

} // namespace

std::optional<TimePoint> parseTimePoint(std::string_view input)
{
    std::string s(input);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    if (auto blank = s.find(' '); blank != std::string::npos)
        s[blank] = 'T';
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    // The size is tested before s[4] and s[7] are read, so a short text is refused without an
    // out-of-range access.
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || s.size() < 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    std::int64_t ms = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDay;
    if (s.size() == 10)
        return TimePoint{ms, false};
    if (s[10] != 'T')
        return std::nullopt;
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2);
    // A minute that parsed proves at least 16 characters, so s[13] exists and position 16 is at
    // most the end.
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s[13] != ':')
        return std::nullopt;
    ms += h * kHour + mi * kMinute;
    std::size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        const int sec = digits(s, at + 1, 2);
        if (sec < 0 || sec > 59)
            return std::nullopt;
        ms += sec * 1000;
        at += 3;
        if (at < s.size() && s[at] == '.') {
            // Three digits are kept and the rest skipped, so ".123456" adds 123 ms; a shorter
            // fraction is padded, so ".5" becomes 500.
            std::size_t n = 0;
            int frac = 0;
            for (++at; at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])); ++at, ++n)
                if (n < 3)
                    frac = frac * 10 + (s[at] - '0');
            if (n == 0)
                return std::nullopt;
            for (std::size_t k = n; k < 3; ++k)
                frac *= 10;
            ms += frac;
        }
    }
    if (at == s.size())
        return TimePoint{ms, true};
    if (s[at] == 'Z' && at + 1 == s.size())
        return TimePoint{ms, false};
    if (s[at] != '+' && s[at] != '-')
        return std::nullopt;
    const int sign = s[at] == '-' ? -1 : 1;
    const int oh = digits(s, at + 1, 2);
    int om = 0;
    // What follows the two hour digits: 3 for "+03:00", 2 for "+0300", 0 for "+03". With fewer
    // than two characters after the sign the unsigned subtraction wraps to a huge number, which
    // the last branch refuses.
    const auto rest = s.size() - at - 3;
    if (rest == 3 && s[at + 3] == ':')
        om = digits(s, at + 4, 2);
    else if (rest == 2)
        om = digits(s, at + 3, 2);
    else if (rest != 0)
        return std::nullopt;
    if (oh < 0 || oh > 23 || om < 0 || om > 59)
        return std::nullopt;
    // A zone east of UTC is ahead of it, so its offset is subtracted: 18:00-03:00 becomes 21:00
    // UTC.
    return TimePoint{ms - sign * (oh * kHour + om * kMinute), false};
}

std::optional<std::int64_t> parseTime(std::string_view text, int localOffsetMinutes)
{
    const auto t = parseTimePoint(text);
    return t ? std::optional(t->at(localOffsetMinutes)) : std::nullopt;
}

std::optional<TimePoint> startTimeOf(const bj::value& event)
{
    auto t = json::stringOf(event, "startTime");
    return t ? parseTimePoint(*t) : std::nullopt;
}

std::optional<TimePoint> marketsStartOf(const bj::value& event)
{
    if (const auto* markets = json::member(event, "markets"); markets && markets->is_array())
        for (const auto& m : markets->as_array())
            if (auto t = json::stringOf(m, "gameStartTime"))
                if (auto p = parseTimePoint(*t))
                    return p;
    if (const auto* resumo = json::member(event, "resumo"))
        if (auto t = json::stringOf(*resumo, "inicio"))
            return parseTimePoint(*t);
    return std::nullopt;
}

TimeFacts timeFactsOf(const bj::value& event)
{
    TimeFacts f;
    f.start = startTimeOf(event);
    // Also reached when `startTime` is present but does not parse.
    if (!f.start)
        f.start = marketsStartOf(event);
    if (auto t = json::stringOf(event, "endDate"))
        f.end = parseTimePoint(*t);
    f.live = flag(event, "live");
    f.ended = flag(event, "ended");
    f.closed = flag(event, "closed");
    const auto* sport = json::member(event, "sport");
    f.sport = sport && sport->is_object();
    f.leagueCode = leagueCode(event);
    f.volume = json::numberOf(event, "volume").value_or(0);
    return f;
}

// Goes through timeFactsOf so that the fallback to the markets' start applies here too.
std::optional<std::int64_t> startOf(const bj::value& event, int offset)
{
    const auto t = timeFactsOf(event).start;
    return t ? std::optional(t->at(offset)) : std::nullopt;
}

std::optional<std::int64_t> endOf(const bj::value& event, int offset)
{
    const auto t = timeFactsOf(event).end;
    return t ? std::optional(t->at(offset)) : std::nullopt;
}

// A sports event without a known start is not a game, so it is judged by its end date. inProgress
// and matchesTimeFilter rely on this when they dereference startAt unchecked.
bool isGame(const TimeFacts& event, const Now&) { return event.sport && event.start.has_value(); }

bool isLive(const TimeFacts& event, const Now& now)
{
    if (!event.live || endedOrClosed(event))
        return false;
    const auto start = startAt(event, now);
    // The flag is believed from 30 minutes before the start to 8 hours after it, so a stale one
    // expires: for a 20:00 start, from 19:30 to 04:00. Without a start the flag alone decides.
    return !start || (now.ms >= *start - kLiveBefore && now.ms <= *start + kLiveAfter);
}

// Judges by the clock a game that is not live by isLive, so the two never hold together. A cricket
// game still flagged live 8.5 hours after its start has left isLive's window but is within the 9
// hours allowed here.
bool inProgress(const TimeFacts& event, const Now& now)
{
    if (!isGame(event, now) || endedOrClosed(event) || isLive(event, now))
        return false;
    const auto age = now.ms - *startAt(event, now);
    return age >= 0 && static_cast<double>(age) <= inProgressHours(event.leagueCode) * static_cast<double>(kHour);
}

bool isGame(const bj::value& event, const Now& now) { return isGame(timeFactsOf(event), now); }
bool isLive(const bj::value& event, const Now& now) { return isLive(timeFactsOf(event), now); }
bool inProgress(const bj::value& event, const Now& now) { return inProgress(timeFactsOf(event), now); }

// Counts midnights crossed, not spans of 24 hours: from 23:50 to 00:10 is 1.
int dayDifference(std::int64_t from, std::int64_t to, int offset)
{
    return static_cast<int>(localDay(to, offset) - localDay(from, offset));
}

std::optional<TimeBadge> timeStatus(const bj::value& event, const Now& now)
{
    return timeStatus(timeFactsOf(event), now);
}

// The first rule that fits wins, so live comes before ended and ended before in progress. What
// remains is measured against one reference instant, the start for a game and the end for anything
// else; without it there is no badge.
std::optional<TimeBadge> timeStatus(const TimeFacts& event, const Now& now)
{
    if (isLive(event, now))
        return TimeBadge{Badge::AoVivo, true, Tone::Live, 0, {}, When::Hoje};
    if (event.ended)
        return TimeBadge{Badge::AguardandoResultado, false, Tone::Hoje, 0, {}, When::Hoje};
    if (inProgress(event, now))
        return TimeBadge{Badge::EmAndamento, true, Tone::Urgente, 0, {}, When::Hoje};
    const bool game = isGame(event, now);
    const auto ref = game ? startAt(event, now) : endAt(event, now);
    if (!ref)
        return std::nullopt;
    const auto off = now.localOffsetMinutes;
    TimeBadge b;
    b.at = localTime(*ref, off);
    // Rounded to the nearest minute: 89 seconds give 1 and show Comecando, 90 seconds give 2 and
    // show ComecaEm.
    const auto minutes = static_cast<std::int64_t>(std::llround(static_cast<double>(*ref - now.ms) / kMinute));
    const int d = dayDifference(now.ms, *ref, off);
    auto make = [&](Badge badge, Tone tone, std::int64_t count = 0) {
        b.badge = badge;
        b.tone = tone;
        b.count = static_cast<int>(count);
        return b;
    };
    if (*ref < now.ms) {
        if (!game)
            return make(Badge::Resolvendo, Tone::Hoje);
        b.when = d == 0 ? When::Hoje : d == -1 ? When::Ontem : When::DiaDaSemana;
        return make(Badge::Comecou, Tone::Distante);
    }
    // Tested before the calendar day, so at 23:30 a game starting at 00:30 shows ComecaEm with 60
    // instead of Amanha.
    if (game && minutes <= kKickoffSoon)
        return minutes <= 1 ? make(Badge::Comecando, Tone::Urgente) : make(Badge::ComecaEm, Tone::Urgente, minutes);
    if (!game && minutes <= kResolveSoon)
        return make(Badge::ResolveEm, Tone::Urgente, minutes);
    if (d == 0)
        return make(game ? Badge::Hoje : Badge::ResolveHoje, Tone::Hoje);
    if (d == 1)
        return make(game ? Badge::Amanha : Badge::ResolveAmanha, Tone::Amanha);
    // Stops at 6 because day 7 has the same weekday as today and the name would be ambiguous.
    if (d <= 6)
        return make(Badge::DiaDaSemana, Tone::Longe);
    if (d <= 30)
        return make(game ? Badge::EmDias : Badge::ResolveEmDias, Tone::Longe, d);
    // Months are 30 days and years 12 of them, both rounded down: 59 days give 1 month, 360 give 1
    // year and 719 still give 1.
    const int months = d / 30;
    if (months < 12)
        return make(Badge::EmMeses, Tone::Distante, months);
    return make(Badge::EmAnos, Tone::Futuro, months / 12);
}

bool matchesTimeFilter(const bj::value& event, std::string_view filterId, const Now& now)
{
    return matchesTimeFilter(timeFactsOf(event), filterId, now);
}

bool matchesTimeFilter(const TimeFacts& event, std::string_view filterId, const Now& now)
{
    if (filterId == "all")
        return true;
    if (filterId == "live")
        return isLive(event, now) || inProgress(event, now);
    const bool game = isGame(event, now);
    const auto off = now.localOffsetMinutes;
    if (filterId == "starts1h" || filterId == "today" || filterId == "tomorrow") {
        if (!game)
            return false;
        const auto start = *startAt(event, now);
        if (filterId == "starts1h")
            return start >= now.ms && start - now.ms <= kStartsWithin;
        // Keeps a game that began yesterday evening and is still running, which the day comparison
        // below would drop.
        if (filterId == "today" && (isLive(event, now) || inProgress(event, now)))
            return true;
        return !endedOrClosed(event) && dayDifference(now.ms, start, off) == (filterId == "today" ? 0 : 1);
    }
    if (filterId == "resolvesToday" || filterId == "resolvesWeek") {
        const auto end = endAt(event, now);
        if (game || !end || *end < now.ms)
            return false;
        const int d = dayDifference(now.ms, *end, off);
        // The week is a rolling one, through the same weekday next week, not the calendar week.
        return filterId == "resolvesToday" ? d == 0 : d <= 7;
    }
    return false;
}

SportsKey sportsKey(const TimeFacts& e, const Now& now)
{
    SportsKey k;
    k.active = isLive(e, now) || inProgress(e, now);
    const auto s = startAt(e, now);
    // A start already passed gives infinity, so started games tie here and volume decides between
    // them. An active game whose start is still ahead has finite hours and sorts before them.
    k.hours = s && *s >= now.ms ? static_cast<double>(*s - now.ms) / kHour : std::numeric_limits<double>::infinity();
    k.volume = e.volume;
    return k;
}

int compareSportsKeys(const SportsKey& a, const SportsKey& b)
{
    if (a.active != b.active)
        return a.active ? -1 : 1;
    if (a.hours != b.hours)
        return a.hours < b.hours ? -1 : 1;
    if (a.volume != b.volume)
        return a.volume > b.volume ? -1 : 1;
    return 0;
}

int compareForSports(const bj::value& a, const bj::value& b, const Now& now)
{
    return compareSportsKeys(sportsKey(timeFactsOf(a), now), sportsKey(timeFactsOf(b), now));
}

} // namespace velkor::catalog
