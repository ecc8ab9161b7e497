#pragma once

#include "runtime/Http.h"
#include "runtime/Timers.h"

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace velkor {
class LocalStorage;
class SliceHub;
} // namespace velkor

// The exchange's health and the user's region, one monitor per run: the
// exchange's status page polled every 60 s and on focus, overlaid by the run's
// own recent refusals; the geographic-restriction check every 5 min and on
// focus, its level forgotten when it can no longer be confirmed for 15 min.
// Both facts are published as the slice "status" to every window that asked,
// and kept in the shared records `velkor_pm_recusa` and `velkor_regiao`. Engine
// thread only.
namespace velkor::status {

namespace bj = boost::json;

enum class Estado { Desconhecido, Ok, Instavel, Fora };
std::string_view estadoName(Estado estado);

struct ExchangeState {
    Estado estado = Estado::Desconhecido;
    std::string incidente; // at most kIncidentChars characters
    bool nosso = false;    // the `fora` comes from this run's own refused orders
    bool operator==(const ExchangeState&) const = default;
};

// The status page's summary read as a state (`nosso` false); nothing when the
// answer is not a summary: not a JSON object, `page` not an object,
// `page.status` not a text or `activeIncidents` not a list.
std::optional<ExchangeState> readStatusSummary(std::string_view body);

enum class Nivel { Desconhecido, Liberado, SoNoSite, SoFechar, Bloqueado };
std::string_view nivelName(Nivel nivel);
// Any text but the four levels' names reads as unknown.
Nivel nivelFromName(std::string_view name);
bool isRestricted(Nivel nivel);

struct GeoAnswer {
    bool blocked = false;
    std::string country; // upper case
    std::string region;  // as answered
};
// The geoblock answer, or why it failed ("http <status>", "resposta fora do
// formato", the transport's message).
std::variant<GeoAnswer, std::string> readGeoblock(const HttpResponse& response);
Nivel regionLevel(const GeoAnswer& answer);

// Texts of refused orders: one that says the exchange is down; one that points
// to a regional block.
bool refusalMeansOutage(std::string_view text);
bool errorPointsToRegion(std::string_view text);

struct RegionRecord {
    Nivel nivel = Nivel::Desconhecido;
    std::string pais;
    std::string regiao;
    Millis em = 0; // wall time of the last successful check
};

class StatusMonitor {
public:
    static constexpr const char* kSlice = "status";
    static constexpr Millis kStatusPollMs = 60'000;
    static constexpr Millis kStatusTimeoutMs = 8'000;
    static constexpr Millis kOwnRefusalMs = 180'000;
    static constexpr Millis kRegionPollMs = 300'000;
    static constexpr Millis kRegionMinAgeMs = 60'000;
    static constexpr Millis kRegionTimeoutMs = 8'000;
    static constexpr Millis kRegionExpiryMs = 900'000;
    static constexpr Millis kRegionFailLogMs = 300'000;
    static constexpr std::size_t kIncidentChars = 120;
    static constexpr std::size_t kMotivoChars = 80;

    struct Deps {
        const Clock& clock;
        Timers& timers;
        Http& http;
        LocalStorage& storage;
        std::string statusUrl;   // the status page's summary document
        std::string geoblockUrl; // the exchange's geographic-restriction endpoint
        std::function<void(std::string_view tag, bj::value data)> log;
    };

    explicit StatusMonitor(Deps deps);
    ~StatusMonitor();
    StatusMonitor(const StatusMonitor&) = delete;
    StatusMonitor& operator=(const StatusMonitor&) = delete;

    // The hub gets the whole slice now and every change after, until removed. The
    // first subscriber starts the polling of both facts (a check of each at
    // once), which then runs for the life of the monitor.
    void addSubscriber(SliceHub& hub);
    void removeSubscriber(SliceHub& hub);
    // A window gained focus: both facts are checked again (the region only when
    // old enough).
    void focus();

    // Checks now; false when a check of the same kind is already running (or,
    // unforced, the region is fresh).
    bool checkStatus();
    bool checkRegion(bool forced);

    // The text of a failed order of this run: marks an outage, or forces a region
    // check, when it says so.
    void reportRefusal(std::string_view text);
    void reportOrderError(std::string_view text);

    // The state with the own-refusal overlay applied.
    ExchangeState exchangeState() const;
    // Nothing while the level is unknown.
    std::optional<RegionRecord> region() const;
    bool polling() const { return m_started; }

    bj::object sliceValue() const;
    // The last failures of each check, for a window's diagnostics.
    bj::object diagnostics() const;

private:
    void start();
    void statusAnswered(const HttpResponse& response);
    void regionAnswered(const HttpResponse& response);
    void regionFailed(const std::string& motivo);
    void saveRegion();
    void armOverlayEnd();
    void publish();
    void log(std::string_view tag, bj::object data) const;

    Deps m_deps;
    std::set<SliceHub*> m_subscribers;
    ExchangeState m_page;  // what the status page said last
    Millis m_recusaEm = 0; // wall time of the last refusal that looked like an outage
    RegionRecord m_region;
    bool m_started = false;
    bool m_statusRunning = false;
    bool m_regionRunning = false;
    std::optional<Millis> m_lastFailLog; // monotonic
    std::string m_statusFailure;
    std::string m_regionFailure;
    TimerSlot m_statusTimer;
    TimerSlot m_regionTimer;
    TimerSlot m_overlayTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::status
