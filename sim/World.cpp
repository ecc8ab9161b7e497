/*
 * Builds a simulated catalogue of events and their markets from a seed and a point in time.
 * World::generate makes an empty world and lets a Builder fill it: the fixed leagues, duels and
 * other events first, then any number of generated games, and default fees last. Everything goes
 * through event and market, which append to the world's two lists and return references into them.
 * Market ids are hashes of the seed and a slug, while volumes and many prices come from one random
 * stream, so adding or reordering draws changes the values that follow.
 */
#include "World.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <deque>

namespace velkor::sim {

namespace {

constexpr Millis kMinute = 60'000;
constexpr Millis kHour = 60 * kMinute;
constexpr Millis kDay = 24 * kHour;

// The same seed and label give the same 32 bytes, on any run. Callers keep different kinds of id
// apart by the prefix in the label.
QByteArray digest(std::uint64_t seed, const std::string& label)
{
    const std::string text = std::to_string(seed) + ":" + label;
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
}

std::string dateText(Millis ms)
{
    // UTC keeps the date, and the slugs and ids built from it, independent of the machine's time
    // zone.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string lineSlug(double line)
{
    // The sign is dropped: -1.5 and 1.5 both give "1pt5", and 112.5 gives "112pt5". The part after
    // "pt" is the last digit of the line times ten, 15 for 1.5. Slugs that need to tell sides
    // apart must name the side themselves.
    std::string s = std::to_string(static_cast<int>(std::fabs(line))) + "pt"
        + std::to_string(static_cast<int>(std::lround(std::fabs(line) * 10)) % 10);
    return s;
}

std::string lineText(double line)
{
    char buf[32];
    // One decimal with the sign kept, so -1.5 reads "-1.5".
    std::snprintf(buf, sizeof buf, "%.1f", line);
    return buf;
}

// Holds bare pointers, so the texts must outlive the Team. They are either string literals or
// entries of the builder's m_names.
struct Team {
    const char* code;
    const char* name;
};

} // namespace

std::string World::hexId(std::uint64_t seed, const std::string& label)
{
    return "0x" + digest(seed, label).toHex().toStdString();
}

// Makes a decimal id of 77 digits, the same for the same seed and label.
std::string World::tokenId(std::uint64_t seed, const std::string& label)
{
    const QByteArray a = digest(seed, "token:" + label);
    // One digest gives 32 bytes and so just 64 digits; the second brings it to 128, enough to cut
    // 77 from.
    const QByteArray b = digest(seed, "token2:" + label);
    std::string out;
    for (const char c : a + b) {
        // Each byte gives two digits: 207 leaves 7 after the division by 100 and is written "07".
        const int v = static_cast<unsigned char>(c) % 100;
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
    }
    out.resize(77);
    // A leading zero would vanish if the id were read as a number, so it is replaced and the id
    // keeps its full length.
    if (out[0] == '0')
        out[0] = '7';
    return out;
}

// Fills one world, in a single run of build. Its methods rely on the space build reserves up
// front, because they hold references into the world's lists while adding to them.
class World::Builder {
public:
    Builder(World& world, std::uint64_t seed, Millis now) : m_world(world), m_rng(seed), m_seed(seed), m_now(now) {}

    double uniform(double lo, double hi)
    {
        // Keeps the top 53 bits of the draw, as many as a double holds exactly, and divides by
        // 2^53, so the fraction lies in [0, 1). Spelling it out avoids the standard library's
        // distributions, whose results may differ between implementations. Each call uses up one
        // draw.
        return lo + (hi - lo) * static_cast<double>(m_rng() >> 11) / static_cast<double>(1ULL << 53);
    }

    Pips onTick(double value, Pips tick)
    {
        // Rounds to the nearest tick: 0.5237 with tick 100 is 52.37 ticks, so 52, or 5200 pips.
        const auto p = static_cast<Pips>(std::llround(value * kPipsPerUnit / static_cast<double>(tick))) * tick;
        // Keeps two ticks of room at either end, 200 to 9800 for tick 100 and 20 to 9980 for tick
        // 10. A fair value that a formula pushes outside 0 to 1 is pulled back in here as well.
        return std::clamp<Pips>(p, tick * 2, kPipsPerUnit - tick * 2);
    }

    // Appends an event with default times, which the callers overwrite where they know better. The
    // reference returned stays valid only as long as the list does not reallocate.
    EventInfo& event(const std::string& slug, const std::string& title, const std::string& category)
    {
        EventInfo e;
        // The number follows from the position in the list, so ids are unique within a world but
        // shift when an event is inserted before others.
        e.id = std::to_string(30'000 + m_world.m_events.size());
        e.slug = slug;
        e.title = title;
        e.description = "Simulated market: " + title + ". Resolves by the simulator's own rules.";
        e.tags.emplace_back(category, label(category));
        e.startMs = m_now - 20 * kDay;
        e.endMs = m_now + 30 * kDay;
        // Takes one draw from the shared random stream, so each added event also moves the prices
        // drawn after it.
        e.volume = std::round(uniform(5'000, 3'000'000));
        m_world.m_events.push_back(std::move(e));
        return m_world.m_events.back();
    }

    static std::string label(const std::string& slug)
    {
        static const std::vector<std::pair<std::string, std::string>> kLabels = {
            {"sports", "Sports"}, {"soccer", "Soccer"}, {"tennis", "Tennis"}, {"basketball", "Basketball"},
            {"politics", "Politics"}, {"crypto", "Crypto"}, {"pop-culture", "Pop Culture"},
            {"business", "Business"}, {"science", "Science"}, {"games", "Games"}};
        for (const auto& [s, l] : kLabels)
            if (s == slug)
                return l;
        // A slug without an entry in the table serves as its own label.
        return slug;
    }

    // Appends a market to the world and links it with its event in both directions by index.
    // `fair` is the probability of the first outcome. `owner` must be an element of the world's
    // event list, not a copy.
    MarketInfo& market(EventInfo& owner, const std::string& slug, const std::string& question,
                       std::array<std::string, 2> outcomes, double fair, Pips tick = 100)
    {
        MarketInfo m;
        m.id = std::to_string(500'000 + m_world.m_markets.size());
        m.slug = slug;
        m.question = question;
        m.outcomes = std::move(outcomes);
        // The condition and token ids depend on nothing but the seed and the slug, so two markets
        // with the same slug would share all of them.
        m.conditionId = hexId(m_seed, "condition:" + slug);
        m.tokenIds = {tokenId(m_seed, slug + ":0"), tokenId(m_seed, slug + ":1")};
        m.tick = tick;
        m.fair = onTick(fair, tick);
        // Copied at this moment, so an event's flag has to be set before its first market is
        // added.
        m.negRisk = owner.negRisk;
        // The distance from the start of the list is the event's index; it makes no sense for an
        // object outside that list.
        m.event = static_cast<std::size_t>(&owner - m_world.m_events.data());
        // Taken before the push, so the size is the index the new market is about to get.
        owner.markets.push_back(m_world.m_markets.size());
        m_world.m_markets.push_back(std::move(m));
        return m_world.m_markets.back();
    }

    // A set of yes/no markets of a negative-risk event whose prices add up to about 1.
    void negRiskSet(EventInfo& owner, const std::vector<std::string>& names, const std::string& type,
                    const std::string& questionPrefix, Pips tick = 100)
    {
        std::vector<double> weights;
        double sum = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Dividing by the rank favours the names listed first. With three equal draws of 0.6
            // the weights are 0.6, 0.3 and 0.2, their sum is 1.1, and the prices come out at 5500,
            // 2700 and 1800 pips.
            weights.push_back(uniform(0.2, 1.0) / static_cast<double>(i + 1));
            sum += weights.back();
        }
        // A second pass is needed because a share can be worked out only once the sum of all
        // weights is known. Rounding to ticks and the limits in onTick are why the prices need not
        // add up to exactly 1.
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string slugPiece;
            // Works byte by byte and turns whatever is not a letter or digit into a dash, without
            // merging dashes: "50+ bps decrease" becomes "50--bps-decrease". In the C locale both
            // bytes of a UTF-8 "ã" become dashes, so names that differ only there would collide.
            for (const char c : names[i])
                slugPiece += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
            MarketInfo& m = market(owner, owner.slug + "-" + slugPiece, questionPrefix + names[i] + "?",
                                   {"Yes", "No"}, weights[i] / sum, tick);
            m.groupItemTitle = names[i];
            m.sportsMarketType = type;
        }
    }

    // Adds one game as two events, or three with `halftime`: the match odds, the other markets and
    // the halftime result. All of them share the league data, start time and game id set in
    // sportsEvent.
    void soccer(const std::string& code, const std::string& series, Team home, Team away, Millis start, bool live,
                bool halftime)
    {
        const std::string base = code + "-" + home.code + "-" + away.code + "-" + dateText(start);
        const std::string title = std::string(home.name) + " vs. " + away.name;
        // Computed once, before the first event of the game is added, so that its events carry the
        // same id.
        const std::string gameId = std::to_string(90'000 + m_world.m_events.size());
        auto sportsEvent = [&](const std::string& slug, const std::string& t, bool negRisk) -> EventInfo& {
            EventInfo& e = event(slug, t, "sports");
            e.tags.emplace_back("soccer", "Soccer");
            e.league = code;
            e.leagueImage = "https://sim.invalid/leagues/" + code + ".png";
            e.series = series;
            e.gameId = gameId;
            e.negRisk = negRisk;
            e.live = live;
            e.startMs = start;
            e.endMs = start + 2 * kHour;
            return e;
        };
        EventInfo& main = sportsEvent(base, title, true);
        // The main event was created with negRisk true, which its three markets copy. `main` stays
        // usable while the other events are added only because of the reserved space.
        negRiskSet(main, {home.name, "Draw", away.name}, "moneyline", "Will the result of " + title + " be ");
        EventInfo& more = sportsEvent(base + "-more-markets", title + " - More Markets", false);
        // One draw per game tilts the spreads for both teams, so their prices move against each
        // other: a positive value favours the home side.
        const double strength = uniform(-1.0, 1.0);
        for (const double line : {-1.5, -2.5}) {
            MarketInfo& m = market(more, base + "-spread-home-" + lineSlug(line),
                                   "Spread: " + std::string(home.name) + " (" + lineText(line) + ")",
                                   {home.name, away.name}, 0.5 + strength * 0.2 + (line + 1.5) * 0.12);
            m.sportsMarketType = "spreads";
            m.line = line;
            m.groupItemTitle = std::string(home.name) + " (" + lineText(line) + ")";
        }
        {
            // The same draw with the opposite sign: the price runs from 0.45 when the away side is
            // strongest down to 0.15 when the home side is.
            MarketInfo& m = market(more, base + "-spread-away-1pt5", "Spread: " + std::string(away.name) + " (-1.5)",
                                   {away.name, home.name}, 0.3 - strength * 0.15);
            m.sportsMarketType = "spreads";
            m.line = -1.5;
            m.groupItemTitle = std::string(away.name) + " (-1.5)";
        }
        for (const double line : {1.5, 2.5, 3.5}) {
            // Each further goal takes 0.25 off the Over: 0.85, 0.60 and 0.35 for the three lines.
            MarketInfo& m = market(more, base + "-total-" + lineSlug(line), title + ": O/U " + lineText(line),
                                   {"Over", "Under"}, 0.85 - (line - 1.5) * 0.25);
            m.sportsMarketType = "totals";
            m.line = line;
            m.groupItemTitle = "O/U " + lineText(line);
        }
        {
            MarketInfo& m = market(more, base + "-btts", title + ": Both Teams to Score", {"Yes", "No"}, 0.52);
            m.sportsMarketType = "both_teams_to_score";
        }
        for (const double line : {0.5, 1.5}) {
            MarketInfo& m = market(more, base + "-1h-total-" + lineSlug(line), title + ": 1st Half O/U " + lineText(line),
                                   {"Over", "Under"}, line < 1 ? 0.7 : 0.35);
            m.sportsMarketType = "first_half_totals";
            m.line = line;
            m.groupItemTitle = "1st Half O/U " + lineText(line);
        }
        if (halftime) {
            EventInfo& ht = sportsEvent(base + "-halftime-result", title + " - Halftime Result", true);
            negRiskSet(ht, {home.name, "Draw", away.name}, "first_half_moneyline",
                       "Will the halftime result of " + title + " be ");
        }
    }

    // Adds one game between two sides as a single event. The sport decides which side markets join
    // the moneyline: a set handicap and total games for tennis, spreads and totals otherwise.
    void duel(const std::string& sport, const std::string& code, const std::string& series, Team a, Team b,
              Millis start, bool live)
    {
        const std::string base = code + "-" + a.code + "-" + b.code + "-" + dateText(start);
        const std::string title = std::string(a.name) + " vs. " + b.name;
        EventInfo& e = event(base, title, "sports");
        e.tags.emplace_back(sport, label(sport));
        e.league = code;
        e.leagueImage = "https://sim.invalid/leagues/" + code + ".png";
        e.series = series;
        e.gameId = std::to_string(90'000 + m_world.m_events.size());
        e.live = live;
        e.startMs = start;
        e.endMs = start + 3 * kHour;
        const double fav = uniform(0.3, 0.75);
        // The finer tick applies to the tennis moneyline alone; the other markets of the event
        // keep the default of 100.
        const Pips tick = sport == "tennis" ? 10 : 100;
        MarketInfo& ml = market(e, base, title, {a.name, b.name}, fav, tick);
        ml.sportsMarketType = "moneyline";
        ml.fee = FeeDescriptor{0.02, 1, true};
        if (sport == "tennis") {
            // Taking 0.2 off the moneyline makes winning by the handicap less likely than just
            // winning. With `fav` between 0.3 and 0.75 the result stays between 0.1 and 0.55.
            MarketInfo& sh = market(e, base + "-set-handicap-home-1pt5",
                                    "Set Handicap: " + std::string(a.name) + " (-1.5)", {a.name, b.name}, fav - 0.2);
            sh.sportsMarketType = "tennis_set_handicap";
            sh.line = -1.5;
            for (const double line : {21.5, 22.5}) {
                MarketInfo& t = market(e, base + "-total-games-" + lineSlug(line),
                                       title + ": Total Games O/U " + lineText(line), {"Over", "Under"},
                                       line < 22 ? 0.56 : 0.44);
                t.sportsMarketType = "tennis_match_totals";
                t.line = line;
            }
        } else {
            for (const double line : {-4.5, -6.5}) {
                MarketInfo& s = market(e, base + "-spread-away-" + lineSlug(line),
                                       "Spread: " + std::string(b.name) + " (" + lineText(line) + ")", {b.name, a.name},
                                       0.5 - (line + 4.5) * 0.06);
                s.sportsMarketType = "spreads";
                s.line = line;
            }
            for (const double line : {224.5, 228.5}) {
                MarketInfo& t = market(e, base + "-total-" + lineSlug(line), title + ": O/U " + lineText(line),
                                       {"Over", "Under"}, line < 226 ? 0.55 : 0.42);
                t.sportsMarketType = "totals";
                t.line = line;
            }
            MarketInfo& h = market(e, base + "-1h-total-112pt5", title + ": 1H O/U 112.5", {"Over", "Under"}, 0.5);
            h.sportsMarketType = "first_half_totals";
            h.line = 112.5;
        }
    }

    // Leagues of made-up clubs until about `count` more events exist: soccer games (a match-odds event and
    // its more-markets event) and basketball games, kick-offs spread over the coming two weeks.
    template <class At> void generated(std::size_t count, const At& at)
    {
        // A target for the whole list rather than a loop count, because a soccer game adds two
        // events and a basketball game one. A soccer game begun one short of the target passes it
        // by one: a count of 5 with soccer games alone ends at 6.
        const std::size_t target = m_world.m_events.size() + count;
        static const char* const kTowns[] = {"Aurora", "Bela Vista", "Cedar", "Dunmore", "Estrela", "Fairhaven",
                                             "Granite", "Harbor", "Ironvale", "Jasper", "Kingsport", "Lagoa"};
        for (std::size_t league = 0; m_world.m_events.size() < target; ++league) {
            // Every third league is basketball: leagues 0 and 1 are soccer, 2 is basketball, and
            // so on.
            const bool soccerLeague = league % 3 != 2;
            const std::string code = (soccerLeague ? "gl" : "bkg") + std::to_string(league);
            const std::string series = (soccerLeague ? "Generated League " : "Generated Basketball ")
                + std::to_string(league) + " 2026";
            std::vector<std::string> names;
            for (std::size_t t = 0; t < 12; ++t)
                names.push_back(std::string(kTowns[t]) + " " + std::to_string(league));
            // Pairs neighbours among the twelve clubs, which gives at most six games per league.
            // The codes t0 to t11 repeat in each league, and the league code at the front keeps
            // the slugs apart.
            for (std::size_t g = 0; g + 1 < 12 && m_world.m_events.size() < target; g += 2) {
                const std::string a = "t" + std::to_string(g), b = "t" + std::to_string(g + 1);
                // A Team keeps pointers into these strings. A deque does not move its elements
                // when it grows at the end, so earlier pointers stay valid; a vector could move
                // them.
                m_names.push_back(a);
                m_names.push_back(b);
                m_names.push_back(names[g]);
                m_names.push_back(names[g + 1]);
                const auto& n = m_names;
                // Counts back from the end in the order of the four pushes: home code, away code,
                // home name, away name.
                const Team home{n[n.size() - 4].c_str(), n[n.size() - 2].c_str()};
                const Team away{n[n.size() - 3].c_str(), n[n.size() - 1].c_str()};
                // The slot is shifted by up to 13 days for the league and by 30 minutes from one
                // game to the next. For league 1 and g = 4 the index is 8, which wraps to slot 0,
                // 40 minutes ago; a day and 60 minutes later is 1 day and 20 minutes from the
                // rounded present.
                const Millis start = at(league * 6 + g / 2) + static_cast<Millis>(league % 14) * kDay
                    + static_cast<Millis>(g) * 15 * kMinute;
                if (soccerLeague)
                    soccer(code, series, home, away, start, false, false);
                else
                    duel("basketball", code, series, home, away, start, false);
            }
        }
    }

    EventInfo& plain(const std::string& category, const std::string& slug, const std::string& title, Millis end)
    {
        EventInfo& e = event(slug, title, category);
        // Replaces just the default end; the start stays 20 days before now.
        e.endMs = end;
        return e;
    }

    void build(std::size_t extraEvents)
    {
        m_world.m_events.reserve(256 + extraEvents + 4); // builders hold references into these while adding
        // A generated soccer game has two events with 12 markets, a basketball game one event with
        // 6, so 6 markets per event; 8 leaves some room. Anyone adding markets to these games must
        // keep this figure above the real number.
        m_world.m_markets.reserve(1024 + extraEvents * 8);
        // Kick-off times relative to now: one live game, games later today and tomorrow, a few further out.
        const std::vector<Millis> slots = {-40 * kMinute, 90 * kMinute, 3 * kHour, 25 * kHour, 27 * kHour,
                                           49 * kHour,    4 * kDay,     6 * kDay};
        // Rounds the present down to five minutes before adding the slot, so at 12:03 the first
        // game started at 11:20. Indexes past the eighth slot start over.
        const auto at = [&](std::size_t i) { return (m_now / (5 * kMinute)) * (5 * kMinute) + slots[i % slots.size()]; };
        std::size_t slot = 0;
        const std::vector<std::tuple<std::string, std::string, std::vector<Team>>> leagues = {
            {"epl", "Premier League 2025", {{"ars", "Arsenal"}, {"che", "Chelsea"}, {"liv", "Liverpool"}, {"mci", "Manchester City"}}},
            {"bra", "Brasileirão 2026", {{"fla", "Flamengo"}, {"pal", "Palmeiras"}, {"cor", "Corinthians"}, {"sao", "São Paulo"}}},
            {"lal", "La Liga 2025-26", {{"rma", "Real Madrid"}, {"bar", "Barcelona"}, {"atm", "Atlético Madrid"}, {"sev", "Sevilla"}}},
            {"ucl", "UEFA Champions League 2025", {{"bay", "Bayern München"}, {"psg", "Paris Saint-Germain"}, {"int", "Inter"}, {"ben", "Benfica"}}},
        };
        for (const auto& [code, series, teams] : leagues) {
            for (std::size_t g = 0; g + 1 < teams.size(); g += 2) {
                // Slots are handed out across all leagues, so the very first game alone gets slot
                // 0, the one already under way, and is marked live. The first game of each league
                // also gets a halftime event.
                const std::size_t s = slot++;
                soccer(code, series, teams[g], teams[g + 1], at(s), s == 0, g == 0);
            }
        }
        duel("tennis", "atp", "ATP Tour 2026", {"sinner", "Sinner"}, {"alcaraz", "Alcaraz"}, at(1), false);
        duel("tennis", "atp", "ATP Tour 2026", {"djokovic", "Djokovic"}, {"zverev", "Zverev"}, at(3), false);
        duel("tennis", "wta", "WTA Tour 2026", {"sabalenka", "Sabalenka"}, {"swiatek", "Swiatek"}, at(2), false);
        duel("basketball", "nba", "NBA 2025-26", {"lal", "Lakers"}, {"bos", "Celtics"}, at(2), false);
        duel("basketball", "nba", "NBA 2025-26", {"gsw", "Warriors"}, {"den", "Nuggets"}, at(4), false);

        {
            EventInfo& e = plain("politics", "brazil-presidential-election-2026", "Brazil Presidential Election 2026",
                                 m_now + 280 * kDay);
            e.negRisk = true;
            negRiskSet(e, {"Lula", "Tarcísio de Freitas", "Ratinho Júnior", "Ronaldo Caiado", "Other"}, "",
                       "Will the winner of the 2026 Brazilian presidential election be ");
        }
        {
            EventInfo& e = plain("politics", "fed-decision-in-march", "Fed decision in March?", m_now + 60 * kDay);
            e.negRisk = true;
            negRiskSet(e, {"No change", "25 bps decrease", "50+ bps decrease", "25+ bps increase"}, "",
                       "Will the Fed's March decision be ");
        }
        {
            EventInfo& e = plain("politics", "us-government-shutdown-before-april", "US government shutdown before April?",
                                 m_now + 70 * kDay);
            // The finer tick keeps the small price exact: 0.031 gives 310 pips, whereas a tick of
            // 100 would round it to 300.
            market(e, e.slug, e.title, {"Yes", "No"}, 0.031, 10);
        }
        {
            EventInfo& e = plain("crypto", "bitcoin-above-on-" + dateText(m_now + kDay),
                                 "Bitcoin above ___ on " + dateText(m_now + kDay) + "?", m_now + kDay + 10 * kHour);
            e.negRisk = true;
            // These fair values are set by hand and not normalised through negRiskSet, since the
            // strikes overlap: a price above 100,000 is also above 95,000.
            const std::vector<std::pair<std::string, double>> strikes = {
                {"90,000", 0.965}, {"95,000", 0.81}, {"100,000", 0.52}, {"105,000", 0.19}, {"110,000", 0.024}};
            for (const auto& [strike, fair] : strikes) {
                std::string piece = strike;
                // Drops the thousands separator for the slug, so "100,000" becomes "100000", while
                // the question and title keep it.
                piece.erase(std::remove(piece.begin(), piece.end(), ','), piece.end());
                // Prices near either end get the finer tick: 0.965 and 0.024 use 10 and stay at
                // 9650 and 240 pips, while the three in between use 100.
                MarketInfo& m = market(e, e.slug + "-" + piece, "Will Bitcoin be above $" + strike + "?", {"Yes", "No"},
                                       fair, fair > 0.9 || fair < 0.1 ? 10 : 100);
                m.groupItemTitle = "$" + strike;
                m.fee = FeeDescriptor{0.025, 2, true};
            }
        }
        {
            EventInfo& e = plain("crypto", "eth-up-or-down-" + dateText(m_now), "Ethereum Up or Down on " + dateText(m_now) + "?",
                                 m_now + 6 * kHour);
            MarketInfo& m = market(e, e.slug, e.title, {"Up", "Down"}, 0.5);
            m.version = "v2";
            m.fee = FeeDescriptor{0.0175, 1, true};
        }
        {
            EventInfo& e = plain("crypto", "solana-300-in-2026", "Will Solana reach $300 in 2026?", m_now + 340 * kDay);
            market(e, e.slug, e.title, {"Yes", "No"}, 0.22);
        }
        {
            EventInfo& e = plain("pop-culture", "gta-vi-released-before-2027", "GTA VI released before 2027?", m_now + 330 * kDay);
            market(e, e.slug, e.title, {"Yes", "No"}, 0.64);
        }
        {
            EventInfo& e = plain("pop-culture", "oscars-2026-best-picture", "Oscars 2026: Best Picture Winner", m_now + 45 * kDay);
            e.negRisk = true;
            negRiskSet(e, {"One Battle After Another", "Sinners", "Hamnet"}, "", "Will the Best Picture winner be ");
        }
        {
            EventInfo& e = plain("business", "largest-company-end-of-june", "Largest company by market cap on June 30?",
                                 m_now + 150 * kDay);
            e.negRisk = true;
            negRiskSet(e, {"Nvidia", "Microsoft", "Apple"}, "", "Will the largest company on June 30 be ");
        }
        {
            EventInfo& e = plain("business", "tesla-q1-deliveries-above-400k", "Tesla Q1 deliveries above 400k?",
                                 m_now + 10 * kHour);
            market(e, e.slug, e.title, {"Yes", "No"}, 0.37);
        }
        {
            EventInfo& e = plain("science", "starship-orbit-before-july", "SpaceX Starship reaches orbit before July?",
                                 m_now + 170 * kDay);
            market(e, e.slug, e.title, {"Yes", "No"}, 0.71);
        }
        {
            EventInfo& e = plain("science", "2026-hottest-year-on-record", "Will 2026 be the hottest year on record?",
                                 m_now + 400 * kDay);
            market(e, e.slug, e.title, {"Yes", "No"}, 0.44);
        }
        // Comes after the fixed events, so `extraEvents` changes neither their ids nor the random
        // draws behind their prices.
        generated(extraEvents, at);
        // Runs last so that it reaches the generated games too. A fee set earlier is kept, and
        // markets outside sports that have none stay without one.
        for (MarketInfo& m : m_world.m_markets) {
            if (!m.fee && m_world.m_events[m.event].sports())
                m.fee = FeeDescriptor{0.02, 1, true};
        }
    }

private:
    World& m_world;
    std::deque<std::string> m_names; // generated team codes and names (a Team points into them)
    std::mt19937_64 m_rng;
    std::uint64_t m_seed;
    Millis m_now;
};

World World::generate(std::uint64_t seed, Millis nowMs, std::size_t extraEvents)
{
    World world;
    world.m_seed = seed;
    // The builder lives for this statement only, and the texts in its m_names go with it. The
    // world is unaffected, since its events and markets hold strings of their own.
    Builder(world, seed, nowMs).build(extraEvents);
    return world;
}

} // namespace velkor::sim
