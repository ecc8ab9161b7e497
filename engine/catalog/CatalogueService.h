#pragma once

#include "catalog/CatalogueSource.h"
#include "catalog/TimeRules.h"

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkor {
class SliceHub;
}

// The catalogue of the run, shared by every window: the loaded events merged by id (a fresh map per load,
// a live copy wins), the fallback to the catalogue API when the server catalogue is not complete, the remote
// search's finds and the completed summaries — published as the slice "catalogo" to the windows that asked.
// The slice carries facts (times, filter ids, the sports order), never texts in a language; the time facts
// are recomputed every 30 s. Engine thread only.
namespace velkor::catalog {

// A logical market as the pages read it: {key, grupo, nome, tipoId, dinheiro, selecoes}.
bj::object marketJson(const LogicalMarket& market);
// One event's game as the ladders and the CLI read it: {mainTitle, gameKey, itens: [{eventId, mercado}]}.
bj::object eventMarketsJson(const EventMarkets& found);

class CatalogueService {
public:
    static constexpr const char* kSlice = "catalogo";
    static constexpr Millis kFrameMs = 16;
    static constexpr Millis kTimeFactsMs = 30'000;
    // A publication's patch is built and handed over this many events at a time, in a buffer of this size.
    static constexpr std::size_t kPartEvents = 32;
    static constexpr std::size_t kPartBytes = 1 << 19;

    struct Deps {
        CatalogueSource& source;
        const Clock& clock;
        Timers& timers;
        std::function<int(Millis wallMs)> localOffsetMinutes; // east of UTC
        std::function<void(std::string_view tag, bj::value data)> log;
    };

    explicit CatalogueService(Deps deps);
    ~CatalogueService();
    CatalogueService(const CatalogueService&) = delete;
    CatalogueService& operator=(const CatalogueService&) = delete;

    // The hub gets the whole slice now and every change after, until removed. The first load starts on the
    // first subscriber.
    void addSubscriber(SliceHub& hub);
    void removeSubscriber(SliceHub& hub);

    // Starts a load; false while one runs.
    bool refresh();
    bool loading() const { return m_running; }

    // The remote search: the events found join the slice (flag `remoto`) before `done` hears their ids.
    void search(const std::string& text, std::function<void(std::vector<std::string> ids)> done);
    void completeSummaries(const std::vector<std::string>& ids) { m_deps.source.completeSummaries(ids); }

    // The slice's whole value (for a new subscriber, the CLI and tests).
    bj::object sliceValue();
    // The last load's report, for the diagnostics.
    const bj::object& lastReport() const { return m_lastReport; }
    std::size_t eventCount() const { return m_shown.size(); }

private:
    // The facts that move with time or with other events.
    struct Dynamic {
        std::string jogo;
        bool principal = false;
        std::optional<TimeBadge> tempo;
        unsigned filtros = 0; // bit i: the i-th time filter
        std::size_t rank = 0;
        std::optional<std::string> resumoEstado;
        bool operator==(const Dynamic&) const = default;
        bj::object toJson() const;
    };
    struct Entry {
        EventPtr delivered;
        EventPtr shown; // a summary with its completed markets
        bool remote = false;
        // What the subscribers were last sent of the dynamic facts.
        std::optional<Dynamic> dynamic;
    };
    using Map = std::map<std::string, Entry, std::less<>>;

    Entry entryOf(const EventPtr& event, bool remote) const;
    void merge(Map& into, const Events& events);
    void finishLoad();
    void scheduleShow();
    // Publishes to every subscriber what changed since the last publication.
    void publish();
    Now now() const;
    bj::object staticFacts(const EventFacts& event, int localOffsetMinutes, const bj::storage_ptr& sp = {}) const;
    // Every event's time facts, game key and sports rank at `now`.
    std::map<std::string, Dynamic, std::less<>> dynamicFacts(const Now& now) const;
    std::vector<std::string> order() const;
    const Entry* entry(std::string_view id) const;

    Deps m_deps;
    std::set<SliceHub*> m_subscribers;
    Map m_shown;     // what the slice shows (the running first load fills it directly)
    Map m_loading;   // a later load's fresh map, shown at its end
    Map m_remote;    // the remote search's finds not in m_shown
    std::set<std::string> m_changed;   // ids whose static facts must be sent again (or removed)
    std::vector<std::string> m_sentOrder;
    bool m_running = false;
    bool m_everLoaded = false;
    bool m_shownOnce = false;
    bool m_intoShown = false; // the running load fills m_shown directly (the first one)
    bool m_flagsChanged = true;
    bool m_lastLoadFailed = false; // the last load brought no event
    std::uint64_t m_searchSeq = 0;
    bj::object m_lastReport;
    TimerSlot m_showTimer;
    TimerSlot m_timeTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::catalog
