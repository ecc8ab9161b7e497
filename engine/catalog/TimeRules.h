#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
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

// Lenient: "2025-03-01 18:00:00+00", fractions beyond milliseconds, "Z" or "+HH:MM"; a time without a
// zone is local, a bare date is UTC. Nothing when unparsable.
std::optional<std::int64_t> parseTime(std::string_view text, int localOffsetMinutes);

std::optional<std::int64_t> startOf(const bj::value& event, int localOffsetMinutes);
std::optional<std::int64_t> endOf(const bj::value& event, int localOffsetMinutes);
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
};

struct TimeBadge {
    Badge badge = Badge::AoVivo;
    bool live = false;
    Tone tone = Tone::Live;
    int count = 0;    // minutes, days, months or years, as the badge says
    LocalTime at;     // local clock time of the reference instant
    When when = When::Hoje;
};

std::optional<TimeBadge> timeStatus(const bj::value& event, const Now& now);

// Filter ids: all, live, starts1h, today, tomorrow, resolvesToday, resolvesWeek; an unknown id matches nothing.
bool matchesTimeFilter(const bj::value& event, std::string_view filterId, const Now& now);

// Negative when a comes first: live or in progress, then sooner start, then larger volume.
int compareForSports(const bj::value& a, const bj::value& b, const Now& now);
// What the sports order compares of one event, read once: sorting many events compares these instead.
struct SportsKey {
    bool active = false; // live or in progress
    double hours = 0;    // to the start; infinity when started or unknown
    double volume = 0;
};
SportsKey sportsKey(const bj::value& event, const Now& now);
int compareSportsKeys(const SportsKey& a, const SportsKey& b);

} // namespace velkor::catalog
