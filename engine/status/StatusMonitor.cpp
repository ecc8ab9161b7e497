/*
 * Keeps two facts current, the exchange's health and the user's region level, and hands them to
 * every subscribed hub as one slice. A timer tick or a window's focus starts a check; its reply is
 * parsed by a free function, stored in m_page or m_region, and published. A failed check leaves
 * the stored fact standing, except that a region level too old to trust is dropped. Refused orders
 * do not change m_page: they set m_recusaEm, and exchangeState lays the outage over the page each
 * time it is read. The constructor reloads the saved refusal time and region, and nothing is
 * polled until the first subscriber arrives.
 */
#include "status/StatusMonitor.h"

#include "bridge/SliceHub.h"
#include "exchange/AccountError.h"
#include "runtime/Ascii.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <algorithm>
#include <span>

namespace velkor::status {

namespace {

// Phrases must be in lower case, because containsAny searches text that its callers have already
// lowered.
constexpr std::string_view kOutageWords[]
    = {"trading is disabled", "market is not accepting orders", "service unavailable", "temporarily unavailable"};
constexpr std::string_view kRegionWords[] = {"restricted in your region", "/geoblock"};
constexpr std::string_view kBlockedCountries[] = {"IR", "SY", "CU", "KP"};
constexpr std::string_view kBlockedUaRegions[] = {"43", "14", "09"};
constexpr std::string_view kSiteOnlyCountries[] = {"IE", "JP", "NL", "KR", "MT"};

bool containsAny(std::string_view lower, std::span<const std::string_view> words)
{
    return std::any_of(words.begin(), words.end(),
                       [lower](std::string_view w) { return lower.find(w) != std::string_view::npos; });
}

// Exact, case-sensitive match; readGeoblock upper-cases the country so that it can meet these
// lists.
bool oneOf(std::string_view value, std::span<const std::string_view> list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Both headers ask caches along the way not to answer from a stored copy, which would make an old
// state look newly confirmed.
HttpRequest freshGet(const std::string& url, Millis timeoutMs)
{
    HttpRequest request;
    request.url = url;
    request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    request.timeoutMs = timeoutMs;
    return request;
}

// Log form of a place, such as "JP:soNoSite". Unknown parts show as "?", since nivelName gives an
// empty text for the unknown level.
std::string place(const std::string& pais, Nivel nivel)
{
    return (pais.empty() ? "?" : pais) + ":" + (nivel == Nivel::Desconhecido ? "?" : std::string(nivelName(nivel)));
}

} // namespace

std::string_view estadoName(Estado estado)
{
    switch (estado) {
    case Estado::Ok: return "ok";
    case Estado::Instavel: return "instavel";
    case Estado::Fora: return "fora";
    case Estado::Desconhecido: break;
    }
    return "desconhecido";
}

std::string_view nivelName(Nivel nivel)
{
    switch (nivel) {
    case Nivel::Liberado: return "liberado";
    case Nivel::SoNoSite: return "soNoSite";
    case Nivel::SoFechar: return "soFechar";
    case Nivel::Bloqueado: return "bloqueado";
    case Nivel::Desconhecido: break;
    }
    return "";
}

// Inverse of nivelName, built on it so the two cannot drift apart. The empty text saved for an
// unknown level matches no name and comes back as unknown.
Nivel nivelFromName(std::string_view name)
{
    for (Nivel n : {Nivel::Liberado, Nivel::SoNoSite, Nivel::SoFechar, Nivel::Bloqueado})
        if (name == nivelName(n))
            return n;
    return Nivel::Desconhecido;
}

// SoNoSite does not count as restricted here, although regionLevel gives it only for a blocked
// answer.
bool isRestricted(Nivel nivel) { return nivel == Nivel::SoFechar || nivel == Nivel::Bloqueado; }

std::optional<ExchangeState> readStatusSummary(std::string_view body)
{
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const bj::value* page = json::member(*parsed, "page");
    if (!page || !page->is_object())
        return std::nullopt;
    const bj::value* status = json::member(*page, "status");
    // A missing or null status is accepted, as is a missing or null incident list; only a wrong
    // type makes the answer unreadable.
    if (status && !status->is_string() && !status->is_null())
        return std::nullopt;
    const bj::value* incidents = json::member(*parsed, "activeIncidents");
    if (incidents && !incidents->is_array() && !incidents->is_null())
        return std::nullopt;

    const std::string upper = status && status->is_string() ? asciiUpper(status->get_string()) : std::string();
    const bj::value* chosen = nullptr;
    bool major = false;
    if (incidents && incidents->is_array()) {
        // The first major outage wins wherever it stands in the list; without one, the first
        // incident is taken to supply the name.
        for (const bj::value& incident : incidents->get_array())
            if (asciiUpper(json::stringOf(incident, "impact").value_or("")) == "MAJOROUTAGE") {
                chosen = &incident;
                major = true;
                break;
            }
        if (!chosen && !incidents->get_array().empty())
            chosen = &incidents->get_array().front();
    }
    ExchangeState out;
    // A readable summary with neither status nor incident says nothing about health, so it stays
    // unknown instead of passing for Ok.
    if (upper.empty() && !chosen)
        return out; // desconhecido
    // Incidents outrank the page's own status: a status of "UP" with a MAJOROUTAGE incident gives
    // Fora, and with any lesser incident Instavel. Ok needs a non-empty status that is neither of
    // the two named ones, and an empty list.
    if (major)
        out.estado = Estado::Fora;
    else if (upper == "HASISSUES" || upper == "UNDERMAINTENANCE" || chosen)
        out.estado = Estado::Instavel;
    else
        out.estado = Estado::Ok;
    if (out.estado != Estado::Ok && chosen)
        out.incidente = utf8Prefix(json::stringOf(*chosen, "name").value_or(""), StatusMonitor::kIncidentChars);
    return out;
}

std::variant<GeoAnswer, std::string> readGeoblock(const HttpResponse& response)
{
    // Status 0 stands for a request that got no HTTP answer, so the transport's message is the
    // reason, with a fixed text when it is empty.
    if (response.status == 0)
        return response.error.empty() ? std::string("sem resposta") : response.error;
    if (!response.ok())
        return "http " + std::to_string(response.status);
    const auto parsed = json::parse(response.body);
    const auto blocked = parsed ? json::boolOf(*parsed, "blocked") : std::nullopt;
    // Only `blocked` is required; a missing country or region becomes an empty text and the answer
    // still counts.
    if (!blocked)
        return std::string("resposta fora do formato");
    GeoAnswer out;
    out.blocked = *blocked;
    out.country = asciiUpper(json::stringOf(*parsed, "country").value_or(""));
    out.region = json::stringOf(*parsed, "region").value_or("");
    return out;
}

// The country matters only once the endpoint says blocked. Then the lists are tried from the
// strictest level down, and a blocked country on neither list gets SoFechar.
Nivel regionLevel(const GeoAnswer& answer)
{
    if (!answer.blocked)
        return Nivel::Liberado;
    std::string_view region = answer.region;
    // The region may come with its country prefix: for a blocked UA answer "UA-43" becomes "43"
    // and gives Bloqueado, while "UA-30" becomes "30", is not listed and gives SoFechar.
    if (region.size() >= 3 && asciiUpper(region.substr(0, 3)) == "UA-")
        region.remove_prefix(3);
    if (oneOf(answer.country, kBlockedCountries) || (answer.country == "UA" && oneOf(region, kBlockedUaRegions)))
        return Nivel::Bloqueado;
    if (oneOf(answer.country, kSiteOnlyCountries))
        return Nivel::SoNoSite;
    return Nivel::SoFechar;
}

bool refusalMeansOutage(std::string_view text) { return containsAny(asciiLower(text), kOutageWords); }
bool errorPointsToRegion(std::string_view text) { return containsAny(asciiLower(text), kRegionWords); }

// The timers are built from m_deps, not from the moved-from parameter; this relies on m_deps being
// declared before them. A missing or unreadable record leaves the defaults, where a time of 0
// means never.
StatusMonitor::StatusMonitor(Deps deps)
    : m_deps(std::move(deps)), m_statusTimer(m_deps.timers), m_regionTimer(m_deps.timers), m_overlayTimer(m_deps.timers)
{
    KvStore& store = m_deps.storage.store();
    if (const auto text = store.get(keys::kPmRecusa))
        if (const auto parsed = json::parse(*text))
            m_recusaEm = json::integerOf(*parsed, "recusaEm").value_or(0);
    if (const auto text = store.get(keys::kRegiao))
        if (const auto parsed = json::parse(*text)) {
            m_region.nivel = nivelFromName(json::stringOf(*parsed, "nivel").value_or(""));
            m_region.pais = asciiUpper(json::stringOf(*parsed, "pais").value_or(""));
            m_region.regiao = json::stringOf(*parsed, "regiao").value_or("");
            m_region.em = json::integerOf(*parsed, "em").value_or(0);
        }
    // A refusal saved by an earlier run still counts: one made 60 s before this start keeps the
    // overlay for another 120 s.
    armOverlayEnd();
}

// Replies hold a weak pointer to m_alive and give up when it no longer locks, so one that arrives
// after destruction does not touch the monitor.
StatusMonitor::~StatusMonitor() { *m_alive = false; }

// The hub is kept as a raw pointer, so it must be removed before it is destroyed. It gets the
// present value before start, which may only bring news once a reply arrives.
void StatusMonitor::addSubscriber(SliceHub& hub)
{
    m_subscribers.insert(&hub);
    hub.set(kSlice, sliceValue());
    start();
}

void StatusMonitor::removeSubscriber(SliceHub& hub) { m_subscribers.erase(&hub); }

void StatusMonitor::start()
{
    if (m_started)
        return;
    m_started = true;
    m_statusTimer.startRepeating(kStatusPollMs, [this] { checkStatus(); });
    m_regionTimer.startRepeating(kRegionPollMs, [this] { checkRegion(false); });
    checkStatus();
    checkRegion(false);
}

void StatusMonitor::focus()
{
    if (!m_started)
        return;
    checkStatus();
    checkRegion(false);
}

bool StatusMonitor::checkStatus()
{
    if (m_statusRunning)
        return false;
    // Set before sending, so that even a reply delivered from inside send would leave the flag
    // cleared.
    m_statusRunning = true;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.http.send(freshGet(m_deps.statusUrl, kStatusTimeoutMs), [this, alive](HttpResponse response) {
        if (!alive.lock())
            return;
        m_statusRunning = false;
        statusAnswered(response);
    });
    return true;
}

void StatusMonitor::statusAnswered(const HttpResponse& response)
{
    // A failure is kept for diagnostics only; m_page holds its last reading and nothing is
    // published.
    if (!response.ok()) {
        m_statusFailure = response.status == 0 ? response.error : "http " + std::to_string(response.status);
        return;
    }
    const auto read = readStatusSummary(response.body);
    if (!read) {
        m_statusFailure = "resposta fora do formato";
        return;
    }
    m_statusFailure.clear();
    // Only a change of state is logged; a new incident name under the same state is still
    // published below.
    if (read->estado != m_page.estado)
        log("polymarket.status",
            bj::object{
                {"de", estadoName(m_page.estado)}, {"para", estadoName(read->estado)}, {"incidente", read->incidente}});
    m_page = *read;
    publish();
}

bool StatusMonitor::checkRegion(bool forced)
{
    if (m_regionRunning)
        return false;
    // Forcing skips the age limit but not the running check above. Since `em` moves only on
    // success, a failed check does not hold back the next one.
    if (!forced && m_region.em > 0 && m_deps.clock.wallMs() - m_region.em < kRegionMinAgeMs)
        return false;
    m_regionRunning = true;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.http.send(freshGet(m_deps.geoblockUrl, kRegionTimeoutMs), [this, alive](HttpResponse response) {
        if (!alive.lock())
            return;
        m_regionRunning = false;
        regionAnswered(response);
    });
    return true;
}

void StatusMonitor::regionAnswered(const HttpResponse& response)
{
    const auto read = readGeoblock(response);
    if (const auto* failure = std::get_if<std::string>(&read)) {
        regionFailed(*failure);
        return;
    }
    const GeoAnswer& answer = std::get<GeoAnswer>(read);
    const Nivel nivel = regionLevel(answer);
    // Compared and logged before m_region is overwritten, because the entry needs the old place.
    if (nivel != m_region.nivel || answer.country != m_region.pais)
        log("regiao",
            bj::object{{"de", place(m_region.pais, m_region.nivel)},
                       {"para", place(answer.country, nivel)},
                       {"regiao", answer.region}});
    m_regionFailure.clear();
    m_region = RegionRecord{nivel, answer.country, answer.region, m_deps.clock.wallMs()};
    saveRegion();
    publish();
}

void StatusMonitor::regionFailed(const std::string& motivo)
{
    m_regionFailure = motivo;
    // The log limit uses the monotonic clock, which wall-clock changes do not disturb; the age
    // below needs wall time because `em` is saved and outlives the run.
    const Millis now = m_deps.clock.monotonicMs();
    if (!m_lastFailLog || now - *m_lastFailLog >= kRegionFailLogMs) {
        m_lastFailLog = now;
        log("regiao.falhou", bj::object{{"motivo", utf8Prefix(motivo, kMotivoChars)}});
    }
    const Millis age = m_deps.clock.wallMs() - m_region.em;
    // At exactly 900 000 ms the level is still kept; the first failure after that drops it. An
    // already unknown level returns here, so the expiry is logged once.
    if (m_region.nivel == Nivel::Desconhecido || age <= kRegionExpiryMs)
        return;
    log("regiao.expirou", bj::object{{"era", place(m_region.pais, m_region.nivel)}, {"haMin", age / 60'000}});
    // Only the level is forgotten. Country, region and `em` stay in the record, but region() hides
    // them all while the level is unknown.
    m_region.nivel = Nivel::Desconhecido;
    saveRegion();
    publish();
}

void StatusMonitor::saveRegion()
{
    m_deps.storage.safeWrite(keys::kRegiao,
                             json::write(bj::object{{"nivel", nivelName(m_region.nivel)},
                                                    {"pais", m_region.pais},
                                                    {"regiao", m_region.regiao},
                                                    {"em", m_region.em}}));
}

void StatusMonitor::reportRefusal(std::string_view text)
{
    if (!refusalMeansOutage(text))
        return;
    const Millis now = m_deps.clock.wallMs();
    // The window slides with each refusal: refusals at 0, 100 and 200 s log only the first, and
    // the overlay lasts until 380 s.
    if (now - m_recusaEm > kOwnRefusalMs)
        log("corretora.fora", bj::object{{"motivo", utf8Prefix(text, kMotivoChars)}});
    // Must precede armOverlayEnd and publish, which both work from this time.
    m_recusaEm = now;
    m_deps.storage.safeWrite(keys::kPmRecusa, json::write(bj::object{{"recusaEm", m_recusaEm}}));
    armOverlayEnd();
    publish();
}

void StatusMonitor::reportOrderError(std::string_view text)
{
    // Forced, because a region confirmed seconds ago is just what the error puts in doubt.
    if (errorPointsToRegion(text))
        checkRegion(true);
}

// The overlay ends by time passing, with no event of its own, so this timer publishes the page's
// state again at that moment.
void StatusMonitor::armOverlayEnd()
{
    const Millis left = m_recusaEm + kOwnRefusalMs - m_deps.clock.wallMs();
    if (m_recusaEm <= 0 || left <= 0) {
        m_overlayTimer.cancel();
        return;
    }
    m_overlayTimer.start(left, [this] { publish(); });
}

ExchangeState StatusMonitor::exchangeState() const
{
    const Millis age = m_deps.clock.wallMs() - m_recusaEm;
    // Strictly less, so when the timer fires at 180 000 ms the overlay is already off. If the page
    // itself says Fora it is returned as it is, with `nosso` false.
    if (m_recusaEm > 0 && age < kOwnRefusalMs && m_page.estado != Estado::Fora)
        return ExchangeState{Estado::Fora, m_page.incidente, true};
    return m_page;
}

std::optional<RegionRecord> StatusMonitor::region() const
{
    if (m_region.nivel == Nivel::Desconhecido)
        return std::nullopt;
    return m_region;
}

bj::object StatusMonitor::sliceValue() const
{
    const ExchangeState state = exchangeState();
    const auto known = region();
    return bj::object{
        {"corretora",
         bj::object{{"estado", estadoName(state.estado)}, {"incidente", state.incidente}, {"nosso", state.nosso}}},
        {"regiao",
         bj::object{{"nivel", known ? nivelName(known->nivel) : ""},
                    {"pais", known ? known->pais : ""},
                    {"regiao", known ? known->regiao : ""}}}};
}

bj::object StatusMonitor::diagnostics() const
{
    bj::object out = sliceValue();
    out["falhaStatus"] = m_statusFailure;
    out["falhaRegiao"] = m_regionFailure;
    // Taken from the record directly, so the last success still shows after the level has expired.
    out["regiaoEm"] = m_region.em;
    return out;
}

void StatusMonitor::publish()
{
    const bj::object value = sliceValue();
    for (SliceHub* hub : m_subscribers)
        hub->set(kSlice, value);
}

void StatusMonitor::log(std::string_view tag, bj::object data) const
{
    if (m_deps.log)
        m_deps.log(tag, std::move(data));
}

} // namespace velkor::status
