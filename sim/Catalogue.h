#pragma once

#include "Exchange.h"
#include "HttpTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace velkor::sim {

// The market catalogue: events with their markets in the catalogue API's shape (`/events`, `/public-search`)
// and the Velkor server's parted catalogue (`/gamma/catalogo`). Parts are frozen per generation so that an
// unchanged part keeps its entity tag; prices in `/events` answers are live.
class Catalogue {
public:
    static constexpr std::size_t kParts = 3;           // at least
    static constexpr std::size_t kEventsPerPart = 400; // a larger world gets more parts

    explicit Catalogue(const Exchange& exchange);

    // `/events` with its query parameters; an invalid parameter gives 400.
    Reply events(const Request& request) const;
    // `/public-search?q=&limit_per_type=&events_status=`
    Reply search(const Request& request) const;
    // `/gamma/catalogo?fuso=&parte=&geracao=` with `X-Catalogo-Partes`, `X-Catalogo-Geracao`, `ETag`; 304 when
    // `If-None-Match` names the part's current tag.
    Reply part(const Request& request) const;
    // The part a catalogue request names (`parte`, 0 when absent); nothing when it is not a count.
    static std::optional<std::size_t> partAsked(const Request& request);
    std::size_t partCount() const { return m_parts.size(); }

    // Freezes a new generation from the current prices; parts whose text did not change keep their tag.
    void rebuild();
    const std::string& generation() const { return m_generation; }

    // One event in the catalogue API's shape; a summary carries `resumo` instead of `markets`.
    std::string eventJson(std::size_t event, bool summary = false) const;

private:
    std::string marketJson(std::size_t market) const;
    double liquidity(std::size_t market) const;

    struct Part {
        std::string body;
        std::string etag;
    };
    const Exchange& m_exchange;
    std::vector<std::size_t> m_order; // events in catalogue order: games by start, then the rest by volume
    std::vector<Part> m_parts;
    std::string m_generation;
    std::uint64_t m_generations = 0;
};

} // namespace velkor::sim
