#pragma once

#include "Units.h"

#include "runtime/Clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velkor::sim {

// Fee descriptor of a market as the exchange's market record carries it (`fd`).
struct FeeDescriptor {
    double rate = 0;     // r
    double exponent = 1; // e
    bool takerOnly = true; // to
};

struct MarketInfo {
    std::string id;          // catalogue market id
    std::string conditionId; // 0x + 64 hex digits
    std::string slug;
    std::string question;
    std::string groupItemTitle;
    std::string sportsMarketType; // empty when the market has no type
    std::optional<double> line;
    std::array<std::string, 2> outcomes;
    std::array<std::string, 2> tokenIds; // decimal text
    Pips tick = 100;
    bool negRisk = false;
    std::string version = "v1"; // "v2": order version 3, token ids published as positionIds
    std::optional<FeeDescriptor> fee;
    Pips fair = 5000; // the traders' idea of outcome 0's value
    std::size_t event = 0;
};

struct EventInfo {
    std::string id;
    std::string slug;
    std::string title;
    std::string description;
    std::vector<std::pair<std::string, std::string>> tags; // slug, label
    std::string league;      // sport league code, empty for non-sports
    std::string leagueImage;
    std::string series;      // series title, e.g. "Premier League 2025"
    std::string gameId;      // shared by the events of one game
    bool negRisk = false;
    bool live = false;
    Millis startMs = 0; // kickoff for games, creation otherwise
    Millis endMs = 0;
    double volume = 0;
    std::vector<std::size_t> markets;
    bool sports() const { return !league.empty(); }
};

// The simulated exchange's events and markets, a pure function of the seed and the time it is made at:
// identifiers, titles, prices and structure come from the seed, start and end times from `nowMs`.
class World {
public:
    // `extraEvents`: about that many more events, in generated soccer and basketball leagues.
    static World generate(std::uint64_t seed, Millis nowMs, std::size_t extraEvents = 0);

    std::uint64_t seed() const { return m_seed; }
    const std::vector<EventInfo>& events() const { return m_events; }
    const std::vector<MarketInfo>& markets() const { return m_markets; }
    // Renames a market's two tokens (orders signed elsewhere name their own token ids).
    void setTokenIds(std::size_t market, std::array<std::string, 2> ids) { m_markets[market].tokenIds = std::move(ids); }

    // 0x + 64 hex digits derived from the seed and a label.
    static std::string hexId(std::uint64_t seed, const std::string& label);
    // A 77-digit decimal token id derived from the seed and a label.
    static std::string tokenId(std::uint64_t seed, const std::string& label);

private:
    class Builder;
    std::uint64_t m_seed = 0;
    std::vector<EventInfo> m_events;
    std::vector<MarketInfo> m_markets;
};

} // namespace velkor::sim
