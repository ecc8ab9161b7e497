#pragma once

#include "catalog/EventFacts.h"
#include "catalog/MarketModel.h"
#include "runtime/Clock.h"
#include "runtime/Http.h"
#include "runtime/Timers.h"

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Where catalogue events come from: the Velkor server's catalogue in parts (entity tags, a generation, a pause
// after a failed first part), the exchange's catalogue API (direct or through the assigned server), the
// summaries completed on demand, the remote search and one event's game for a ladder. Engine thread only.
namespace velkor::catalog {

namespace bj = boost::json;

// The system's local zone offset east of UTC at that instant, in minutes.
int systemOffsetMinutes(Millis wallMs);

struct CatalogueReport {
    enum class Como { Indisponivel, Parcial, Completo };
    Como como = Como::Indisponivel;
    std::string motivo;
    int partes = 0;
    int falharam = 0;
    int naoMudaram = 0;
    Millis ms = 0;
    bj::object toJson() const;
};

// A JSON answer, or the failure's text ("gamma 500", "time-out: …").
using GammaResult = std::variant<bj::value, std::string>;

// One event's game for a ladder: its main title, key and the logical markets of all its events.
struct EventMarkets {
    std::string mainTitle;
    std::string gameKey;
    std::vector<EventMarket> items;
};
using EventMarketsResult = std::variant<EventMarkets, std::string>;

class CatalogueSource {
public:
    static constexpr Millis kHeadersMs = 15'000;
    static constexpr Millis kTotalMs = 60'000;
    static constexpr Millis kPauseMs = 300'000;
    static constexpr Millis kSummaryDebounceMs = 30;
    static constexpr Millis kSummaryRepeatMs = 60'000;
    static constexpr std::size_t kSummaryBatch = 10;
    static constexpr std::size_t kSearchKeep = 20;

    struct Deps {
        const Clock& clock;
        Timers& timers;
        Http& http;
        std::function<std::string()> serverBase; // the assigned Velkor server's REST base, read at each request
        std::string gammaBase;                   // the catalogue API's base
        std::function<bool()> direct;            // the data-source setting: the catalogue API directly
        std::function<int(Millis wallMs)> localOffsetMinutes; // east of UTC
        std::function<void(std::string_view tag, bj::value data)> log;
    };

    explicit CatalogueSource(Deps deps);
    ~CatalogueSource();
    CatalogueSource(const CatalogueSource&) = delete;
    CatalogueSource& operator=(const CatalogueSource&) = delete;

    using OnPart = std::function<void(const Events& events)>;
    // Delivers each part's events as they arrive, then the report. Never inside the call.
    void loadCatalogue(OnPart onPart, std::function<void(CatalogueReport)> done);

    // GET of a catalogue API path ("/events?…"), direct or through the assigned server.
    void fetchGamma(std::string path, std::function<void(GammaResult)> done);

    // The 24 catalogue API paths asked when the server catalogue is not complete.
    static std::vector<std::string> fallbackQueries(Millis nowMs, int localOffsetMinutes);

    // Asks for the markets of summary events (ids asked within the last minute are skipped).
    void completeSummaries(const std::vector<std::string>& ids);
    // "carregando", "erro" or nothing.
    std::optional<std::string_view> summaryState(const std::string& id) const;
    // The markets completed for a summary event, or nothing.
    const bj::value* completedMarkets(const std::string& id) const;
    // The event with its completed markets and without its summary; the event itself when it is not a completed
    // summary.
    EventPtr withCompletedMarkets(const EventPtr& event) const;
    // Hears every change of completed markets or summary states, with the ids concerned.
    void onSummaries(std::function<void(const std::vector<std::string>& ids)> listener) { m_onSummaries = std::move(listener); }

    // Public search then `/events` of the first 20 open events found; an empty list on any failure.
    void search(const std::string& text, std::function<void(Events)> done);

    // Shared per event id while pending or after success; a failure is forgotten.
    void loadEventMarkets(const std::string& eventId, std::function<void(const EventMarketsResult&)> done);

    // The pause after a failed first part (wall ms; 0: none).
    Millis pausedUntil() const { return m_pauseUntil; }

private:
    struct PartAnswer {
        Events events;
        int partes = 0;
        std::string geracao;
        bool unchanged = false;
    };
    using PartResult = std::variant<PartAnswer, std::string>;
    void fetchPart(int parte, std::optional<std::string> geracao, std::function<void(PartResult)> done);
    void get(std::string url, std::vector<HttpHeader> headers, Http::Done done);
    void flushSummaries();
    void summariesChanged(const std::vector<std::string>& ids);

    // A part's events, read from a parse that goes with the call; nothing when the text is not a list.
    static std::optional<Events> eventsOfPart(std::string_view text);

    struct CachedPart {
        std::string etag;
        Events events; // shared with the catalogue shown
        int partes = 0; // kept with the entry: a 304 carries no count
        std::string geracao;
    };

    Deps m_deps;
    std::map<int, CachedPart> m_cache;
    Millis m_pauseUntil = 0;

    std::map<std::string, Millis> m_askedAt;
    std::set<std::string> m_pending;
    std::map<std::string, std::string> m_summaryState;
    std::map<std::string, bj::value> m_completed;
    TimerSlot m_summaryTimer;
    std::function<void(const std::vector<std::string>&)> m_onSummaries;

    struct EventLookup {
        std::optional<EventMarketsResult> result;
        std::vector<std::function<void(const EventMarketsResult&)>> waiting;
    };
    std::map<std::string, std::shared_ptr<EventLookup>> m_lookups;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::catalog
