#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The catalogue's time rules: starts, live and in-progress games, badges, filters and the sports order.
// Results are facts (kinds, counts, local clock times); the page words them in its language.
namespace velkor::catalog {

namespace bj = boost::json;

// The current instant and the local zone's offset east of UTC, so local dates are reproducible in tests.
struct Now {
    std::int64_t ms = 0;
    int localOffsetMinutes = 0;
};

// A parsed time: an instant, or a local clock time (a text without a zone) placed by the zone's offset.
struct TimePoint {
    std::int64_t ms = 0; // read as UTC when local
    bool local = false;
    std::int64_t at(int localOffsetMinutes) const
    {
        return local ? ms - localOffsetMinutes * std::int64_t{60'000} : ms;
    }
    bool operator==(const TimePoint&) const = default;
};

// Lenient: "2025-03-01 18:00:00+00", fractions beyond milliseconds, "Z" or "+HH:MM"; a time without a
// zone is local, a bare date is UTC. Nothing when unparsable.
std::optional<TimePoint> parseTimePoint(std::string_view text);
std::optional<std::int64_t> parseTime(std::string_view text, int localOffsetMinutes);

// What the time rules read of an event, read once.
struct TimeFacts {
    std::optional<TimePoint> start;
    std::optional<TimePoint> end;
    bool live = false;
    bool ended = false;
    bool closed = false;
    bool sport = false; // has a `sport` object
    std::string leagueCode;
    double volume = 0; // for the sports order
    bool operator==(const TimeFacts&) const = default;
};
TimeFacts timeFactsOf(const bj::value& event);
// The event's own `startTime`; the start its markets or summary give (the first market's `gameStartTime` that parses,
// else the summary's `inicio`).
std::optional<TimePoint> startTimeOf(const bj::value& event);
std::optional<TimePoint> marketsStartOf(const bj::value& event);

std::optional<std::int64_t> startOf(const bj::value& event, int localOffsetMinutes);
std::optional<std::int64_t> endOf(const bj::value& event, int localOffsetMinutes);
bool isGame(const TimeFacts& event, const Now& now);
bool isLive(const TimeFacts& event, const Now& now);
bool inProgress(const TimeFacts& event, const Now& now);
bool isGame(const bj::value& event, const Now& now);
bool isLive(const bj::value& event, const Now& now);
bool inProgress(const bj::value& event, const Now& now);
// Whole local calendar days from `from` to `to`.
int dayDifference(std::int64_t from, std::int64_t to, int localOffsetMinutes);

enum class Badge {
    AoVivo,              // "Ao Vivo 🔴"
    AguardandoResultado, // "Aguardando Resultado"
    EmAndamento,         // "Em andamento"
    Comecou,             // "Começou <when>"
    Resolvendo,          // "Resolvendo…"
    Comecando,           // "Começando"
    ComecaEm,            // "Começa em <count>min"
    ResolveEm,           // "Resolve em <count>min"
    Hoje,                // "Hoje <time>"
    ResolveHoje,         // "Resolve hoje <time>"
    Amanha,              // "Amanhã <time>"
    ResolveAmanha,       // "Resolve amanhã"
    DiaDaSemana,         // "<weekday> <time>"
    EmDias,              // "Em <count> dias"
    ResolveEmDias,       // "Resolve em <count> dias"
    EmMeses,             // "Em <count> mês|meses"
    EmAnos,              // "Em <count> ano|anos"
};
enum class Tone { Live, Urgente, Hoje, Amanha, Longe, Distante, Futuro };
// For Comecou: when the game started, relative to today.
enum class When { Hoje, Ontem, DiaDaSemana };

struct LocalTime {
    int hour = 0;
    int minute = 0;
    int weekday = 0; // 0 = Sunday
    bool operator==(const LocalTime&) const = default;
};

struct TimeBadge {
    Badge badge = Badge::AoVivo;
    bool live = false;
    Tone tone = Tone::Live;
    int count = 0;    // minutes, days, months or years, as the badge says
    LocalTime at;     // local clock time of the reference instant
    When when = When::Hoje;
    bool operator==(const TimeBadge&) const = default;
};

std::optional<TimeBadge> timeStatus(const TimeFacts& event, const Now& now);
std::optional<TimeBadge> timeStatus(const bj::value& event, const Now& now);

// Filter ids: all, live, starts1h, today, tomorrow, resolvesToday, resolvesWeek; an unknown id matches nothing.
bool matchesTimeFilter(const TimeFacts& event, std::string_view filterId, const Now& now);
bool matchesTimeFilter(const bj::value& event, std::string_view filterId, const Now& now);

// Negative when a comes first: live or in progress, then sooner start, then larger volume.
int compareForSports(const bj::value& a, const bj::value& b, const Now& now);
// What the sports order compares of one event, read once: sorting many events compares these instead.
struct SportsKey {
    bool active = false; // live or in progress
    double hours = 0;    // to the start; infinity when started or unknown
    double volume = 0;
};
SportsKey sportsKey(const TimeFacts& event, const Now& now);
int compareSportsKeys(const SportsKey& a, const SportsKey& b);

} // namespace velkor::catalog
