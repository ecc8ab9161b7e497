#include "catalog/CatalogueService.h"

#include "bridge/SliceHub.h"
#include "catalog/Classify.h"
#include "runtime/Json.h"

#include <QString>

#include <algorithm>
#include <numeric>

namespace velkor::catalog {

namespace {

constexpr const char* kFilters[] = {"live", "starts1h", "today", "tomorrow", "resolvesToday", "resolvesWeek"};

std::string lowerText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

bj::value optionalNumber(std::optional<double> v) { return v ? bj::value(*v) : bj::value(nullptr); }
bj::value optionalMs(std::optional<std::int64_t> v) { return v ? bj::value(*v) : bj::value(nullptr); }

bj::object moneyJson(const Dinheiro& d)
{
    return bj::object{{"volume", optionalNumber(d.volume)}, {"liquidez", optionalNumber(d.liquidez)}};
}

std::string_view badgeName(Badge b)
{
    switch (b) {
    case Badge::AoVivo: return "aoVivo";
    case Badge::AguardandoResultado: return "aguardandoResultado";
    case Badge::EmAndamento: return "emAndamento";
    case Badge::Comecou: return "comecou";
    case Badge::Resolvendo: return "resolvendo";
    case Badge::Comecando: return "comecando";
    case Badge::ComecaEm: return "comecaEm";
    case Badge::ResolveEm: return "resolveEm";
    case Badge::Hoje: return "hoje";
    case Badge::ResolveHoje: return "resolveHoje";
    case Badge::Amanha: return "amanha";
    case Badge::ResolveAmanha: return "resolveAmanha";
    case Badge::DiaDaSemana: return "diaDaSemana";
    case Badge::EmDias: return "emDias";
    case Badge::ResolveEmDias: return "resolveEmDias";
    case Badge::EmMeses: return "emMeses";
    case Badge::EmAnos: return "emAnos";
    }
    return "aoVivo";
}

std::string_view toneName(Tone t)
{
    switch (t) {
    case Tone::Live: return "live";
    case Tone::Urgente: return "urgente";
    case Tone::Hoje: return "hoje";
    case Tone::Amanha: return "amanha";
    case Tone::Longe: return "longe";
    case Tone::Distante: return "distante";
    case Tone::Futuro: return "futuro";
    }
    return "live";
}

std::string_view whenName(When w)
{
    switch (w) {
    case When::Hoje: return "hoje";
    case When::Ontem: return "ontem";
    case When::DiaDaSemana: return "diaDaSemana";
    }
    return "hoje";
}

bool liveFlag(const bj::value& event) { return json::boolOf(event, "live").value_or(false); }

} // namespace

bj::object marketJson(const LogicalMarket& m)
{
    bj::array selections;
    for (const auto& s : m.selections)
        selections.push_back(bj::object{{"label", s.label}, {"clobId", s.clobId}, {"price", s.price},
                                        {"oppClobId", s.oppClobId}, {"oppLabel", s.oppLabel},
                                        {"conditionId", s.conditionId}});
    return bj::object{{"key", m.key},
                      {"grupo", groupName(m.group)},
                      {"nome", m.name},
                      {"tipoId", m.tipoId ? bj::value(*m.tipoId) : bj::value(nullptr)},
                      {"dinheiro", moneyJson(m.dinheiro)},
                      {"selecoes", std::move(selections)}};
}

bj::object eventMarketsJson(const EventMarkets& found)
{
    bj::array itens;
    for (const auto& item : found.items)
        itens.push_back(bj::object{{"eventId", item.eventId}, {"mercado", marketJson(item.market)}});
    return bj::object{{"mainTitle", found.mainTitle}, {"gameKey", found.gameKey}, {"itens", std::move(itens)}};
}

bj::value timeBadgeJson(const std::optional<TimeBadge>& t)
{
    if (!t)
        return nullptr;
    return bj::object{{"badge", badgeName(t->badge)}, {"live", t->live},       {"tom", toneName(t->tone)},
                      {"n", t->count},                {"hora", t->at.hour},   {"minuto", t->at.minute},
                      {"diaSemana", t->at.weekday},   {"quando", whenName(t->when)}};
}

CatalogueService::CatalogueService(Deps deps)
    : m_deps(std::move(deps)), m_showTimer(m_deps.timers), m_timeTimer(m_deps.timers)
{
    m_deps.source.onSummaries([this](const std::vector<std::string>& ids) {
        for (const auto& id : ids)
            if (entry(id))
                m_changed.insert(id);
        scheduleShow();
    });
}

CatalogueService::~CatalogueService()
{
    *m_alive = false;
    m_deps.source.onSummaries({});
}

Now CatalogueService::now() const
{
    const Millis wall = m_deps.clock.wallMs();
    return Now{wall, m_deps.localOffsetMinutes(wall)};
}

const CatalogueService::Entry* CatalogueService::entry(std::string_view id) const
{
    if (const auto it = m_shown.find(id); it != m_shown.end())
        return &it->second;
    if (const auto it = m_remote.find(id); it != m_remote.end())
        return &it->second;
    return nullptr;
}

void CatalogueService::addSubscriber(SliceHub& hub)
{
    publish(); // the others catch up first, so every subscriber starts from the same facts
    m_subscribers.insert(&hub);
    hub.set(kSlice, sliceValue());
    if (!m_timeTimer.active())
        m_timeTimer.startRepeating(kTimeFactsMs, [this] { publish(); });
    if (!m_everLoaded)
        refresh();
}

void CatalogueService::removeSubscriber(SliceHub& hub)
{
    m_subscribers.erase(&hub);
    if (m_subscribers.empty())
        m_timeTimer.cancel();
}

void CatalogueService::takeRaw(Entry& entry, bj::value&& raw)
{
    // Built anew rather than assigned: an assignment would copy into the old value's arena.
    std::destroy_at(&entry.raw);
    std::construct_at(&entry.raw, std::move(raw));
}

void CatalogueService::merge(Map& into, Events& events)
{
    for (auto& e : events) {
        if (!e.is_object())
            continue;
        auto id = eventIdOf(e);
        if (id.empty())
            continue;
        auto it = into.find(id);
        if (it == into.end()) {
            into.emplace(id, Entry{std::move(e), false, {}});
        } else if (liveFlag(e) && !liveFlag(it->second.raw)) {
            takeRaw(it->second, std::move(e));
        } else {
            continue;
        }
        if (&into == &m_shown) {
            m_changed.insert(id);
            m_remote.erase(id);
        }
    }
}

bool CatalogueService::refresh()
{
    if (m_running)
        return false;
    m_running = true;
    m_everLoaded = true;
    m_flagsChanged = true;
    const bool first = !m_shownOnce;
    m_intoShown = first;
    m_loading.clear();
    Map* target = first ? &m_shown : &m_loading;
    std::weak_ptr<bool> alive = m_alive;
    auto deliver = [this, target, first](Events& events) {
        merge(*target, events);
        if (first)
            scheduleShow();
    };
    m_deps.source.loadCatalogue(deliver, [this, alive, deliver](CatalogueReport report) {
        if (!alive.lock())
            return;
        m_lastReport = report.toJson();
        m_deps.log("catalogo.carga", m_lastReport);
        if (report.como == CatalogueReport::Como::Completo) {
            finishLoad();
            return;
        }
        // The server did not serve it all: the catalogue API's queries, merged as they come.
        const auto queries = CatalogueSource::fallbackQueries(now().ms, now().localOffsetMinutes);
        auto remaining = std::make_shared<std::size_t>(queries.size());
        for (const auto& q : queries)
            m_deps.source.fetchGamma(q, [this, alive, remaining, deliver](GammaResult r) {
                if (!alive.lock())
                    return;
                if (auto* v = std::get_if<bj::value>(&r)) {
                    Events events;
                    if (v->is_array())
                        events.assign(v->as_array().begin(), v->as_array().end());
                    deliver(events);
                }
                if (--*remaining == 0)
                    finishLoad();
            });
    });
    scheduleShow();
    return true;
}

void CatalogueService::finishLoad()
{
    // A load that brought nothing keeps the list shown (every source failed); the page says so.
    m_lastLoadFailed = (m_intoShown ? m_shown.empty() : m_loading.empty());
    if (!m_intoShown && !m_lastLoadFailed) {
        // A later load: shown at its end, and what it no longer holds leaves.
        for (auto it = m_shown.begin(); it != m_shown.end();) {
            if (!m_loading.contains(it->first)) {
                m_changed.insert(it->first);
                it = m_shown.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [id, e] : m_loading) {
            auto it = m_shown.find(id);
            if (it == m_shown.end()) {
                m_changed.insert(id);
                m_remote.erase(id);
                m_shown.emplace(id, std::move(e));
            } else {
                if (it->second.raw != e.raw)
                    m_changed.insert(id);
                takeRaw(it->second, std::move(e.raw)); // even unchanged: the last load's arenas can go
            }
        }
    }
    m_loading.clear();
    m_shownOnce = true;
    m_running = false;
    m_flagsChanged = true;
    m_showTimer.cancel();
    publish();
}

void CatalogueService::scheduleShow()
{
    if (m_showTimer.active())
        return;
    m_showTimer.start(kFrameMs, [this] {
        if (m_running && !m_shownOnce && !m_shown.empty()) {
            m_shownOnce = true; // the first display: loading ends, more may still come
            m_flagsChanged = true;
        }
        publish();
    });
}

bj::object CatalogueService::staticFacts(const bj::value& raw) const
{
    const auto completed = m_deps.source.withCompletedMarkets(raw);
    const bj::value& event = completed ? *completed : raw;
    const int offset = now().localOffsetMinutes;
    bj::object o;
    o["id"] = eventIdOf(event);
    o["slug"] = json::stringOf(event, "slug").value_or("");
    const auto title = json::stringOf(event, "title").value_or("");
    o["titulo"] = title;

    std::string busca = title + "\n" + json::stringOf(event, "description").value_or("");
    bj::array mercados;
    if (const auto* markets = json::member(event, "markets"); markets && markets->is_array())
        for (const auto& m : markets->as_array())
            if (auto q = json::stringOf(m, "question"))
                busca += "\n" + *q;
    const auto* resumo = json::member(event, "resumo");
    if (resumo)
        if (auto b = json::stringOf(*resumo, "busca"))
            busca += "\n" + *b;
    o["busca"] = lowerText(busca);

    bj::array tags;
    if (const auto* list = json::member(event, "tags"); list && list->is_array())
        for (const auto& t : list->as_array())
            for (const char* k : {"slug", "label"})
                if (auto s = json::stringOf(t, k); s && !s->empty())
                    tags.push_back(bj::string(lowerText(*s)));
    o["tags"] = std::move(tags);

    const auto league = leagueOf(event);
    o["liga"] = league ? bj::value(bj::object{{"code", league->code}, {"name", league->name}, {"image", league->image}})
                       : bj::value(nullptr);
    o["emoji"] = sportEmoji(leagueCode(event));
    o["esporte"] = sportTypeOf(event);
    o["inicioMs"] = optionalMs(startOf(event, offset));
    const auto startDate = json::stringOf(event, "startDate");
    o["inicioData"] = optionalMs(startDate ? parseTime(*startDate, offset) : std::nullopt);
    o["volume"] = optionalNumber(json::numberOf(event, "volume"));
    o["dinheiro"] = moneyJson(gameMoney({&event}));
    for (const auto& m : buildLogicalMarkets(event))
        mercados.push_back(marketJson(m));
    o["mercados"] = std::move(mercados);
    if (isSummary(event))
        o["resumo"] = bj::object{{"mercados", json::numberOf(*resumo, "mercados").value_or(0)}};
    else
        o["resumo"] = nullptr;
    return o;
}

std::map<std::string, bj::object, std::less<>> CatalogueService::dynamicFacts(const Now& now) const
{
    std::vector<const bj::value*> all;
    std::vector<const std::string*> ids;
    all.reserve(m_shown.size() + m_remote.size());
    for (const Map* map : {&m_shown, &m_remote})
        for (const auto& [id, e] : *map) {
            all.push_back(&e.raw);
            ids.push_back(&id);
        }
    std::vector<std::string> key(all.size());
    std::vector<bool> principal(all.size(), false);
    for (const auto& g : groupGames(all))
        for (auto i : g.events) {
            key[i] = g.key;
            principal[i] = i == g.main;
        }
    std::vector<std::size_t> byRank(all.size());
    std::iota(byRank.begin(), byRank.end(), 0);
    std::vector<SportsKey> keys;
    keys.reserve(all.size());
    for (const auto* e : all)
        keys.push_back(sportsKey(*e, now));
    std::stable_sort(byRank.begin(), byRank.end(),
                     [&](std::size_t a, std::size_t b) { return compareSportsKeys(keys[a], keys[b]) < 0; });
    std::vector<std::size_t> rank(all.size());
    for (std::size_t r = 0; r < byRank.size(); ++r)
        rank[byRank[r]] = r;

    std::map<std::string, bj::object, std::less<>> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bj::value& e = *all[i];
        bj::array filtros;
        for (const char* f : kFilters)
            if (matchesTimeFilter(e, f, now))
                filtros.push_back(bj::string(f));
        const auto state = m_deps.source.summaryState(*ids[i]);
        out.emplace(*ids[i], bj::object{{"jogo", key[i]},
                                        {"principal", bool(principal[i])},
                                        {"tempo", timeBadgeJson(timeStatus(e, now))},
                                        {"filtros", std::move(filtros)},
                                        {"rankEsportes", rank[i]},
                                        {"resumoEstado", state ? bj::value(bj::string(*state)) : bj::value(nullptr)}});
    }
    return out;
}

std::vector<std::string> CatalogueService::order() const
{
    std::vector<const std::pair<const std::string, Entry>*> items;
    for (const auto& item : m_shown)
        items.push_back(&item);
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        const bool la = liveFlag(a->second.raw), lb = liveFlag(b->second.raw);
        if (la != lb)
            return la;
        return json::numberOf(a->second.raw, "volume").value_or(0) > json::numberOf(b->second.raw, "volume").value_or(0);
    });
    std::vector<std::string> ids;
    ids.reserve(items.size() + m_remote.size());
    for (const auto* item : items)
        ids.push_back(item->first);
    for (const auto& [id, e] : m_remote)
        ids.push_back(id);
    return ids;
}

void CatalogueService::publish()
{
    const Now at = now();
    auto dynamic = dynamicFacts(at);
    bj::object eventos;
    for (const auto& id : m_changed) {
        Entry* e = const_cast<Entry*>(entry(id));
        if (!e) {
            eventos[id] = nullptr;
            continue;
        }
        bj::object facts = staticFacts(e->raw);
        auto& d = dynamic[id];
        for (const auto& [k, v] : d)
            facts[k] = v;
        if (e->remote)
            facts["remoto"] = true;
        e->dynamic = std::move(d);
        eventos[id] = std::move(facts);
    }
    for (auto& [id, d] : dynamic) {
        if (m_changed.contains(id))
            continue;
        Entry* e = const_cast<Entry*>(entry(id));
        if (e->dynamic == d)
            continue;
        bj::object delta;
        for (const auto& [k, v] : d)
            if (const auto* old = e->dynamic.if_contains(k); !old || *old != v)
                delta[k] = v;
        e->dynamic = std::move(d);
        eventos[id] = std::move(delta);
    }
    m_changed.clear();

    bj::object patch;
    if (!eventos.empty())
        patch["eventos"] = std::move(eventos);
    auto ids = order();
    if (ids != m_sentOrder) {
        bj::array list;
        for (const auto& id : ids)
            list.push_back(bj::string(id));
        patch["ordem"] = std::move(list);
        m_sentOrder = std::move(ids);
    }
    patch["agora"] = at.ms;
    patch["carregando"] = !m_shownOnce;
    patch["maisChegando"] = m_running && m_shownOnce;
    patch["falhou"] = m_lastLoadFailed;
    m_flagsChanged = false;
    for (auto* hub : m_subscribers)
        hub->update(kSlice, patch);
}

bj::object CatalogueService::sliceValue()
{
    bj::object eventos;
    for (const Map* map : {&m_shown, &m_remote})
        for (const auto& [id, e] : *map) {
            bj::object facts = staticFacts(e.raw);
            for (const auto& [k, v] : e.dynamic)
                facts[k] = v;
            if (e.remote)
                facts["remoto"] = true;
            eventos[id] = std::move(facts);
        }
    bj::array ordem;
    for (const auto& id : m_sentOrder)
        ordem.push_back(bj::string(id));
    return bj::object{{"carregando", !m_shownOnce},
                      {"maisChegando", m_running && m_shownOnce},
                      {"falhou", m_lastLoadFailed},
                      {"agora", m_deps.clock.wallMs()},
                      {"ordem", std::move(ordem)},
                      {"eventos", std::move(eventos)}};
}

void CatalogueService::search(const std::string& text, std::function<void(std::vector<std::string> ids)> done)
{
    const auto seq = ++m_searchSeq;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.source.search(text, [this, alive, seq, done = std::move(done)](Events found) {
        if (!alive.lock())
            return;
        if (seq != m_searchSeq) {
            done({}); // a newer search owns the remote finds
            return;
        }
        for (const auto& [id, e] : m_remote)
            m_changed.insert(id);
        m_remote.clear();
        std::vector<std::string> ids;
        for (auto& e : found) {
            if (!e.is_object())
                continue;
            auto id = eventIdOf(e);
            if (id.empty())
                continue;
            ids.push_back(id);
            if (m_shown.contains(id))
                continue;
            m_changed.insert(id);
            m_remote.insert_or_assign(id, Entry{std::move(e), true, {}});
        }
        publish();
        done(std::move(ids));
    });
}

} // namespace velkor::catalog
