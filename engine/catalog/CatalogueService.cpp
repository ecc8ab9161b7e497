/*
 * Keeps the merged catalogue in maps keyed by event id and turns their changes into patches for
 * the subscribed hubs. Loads and remote searches fill the maps and note touched ids in m_changed;
 * publish() sends those events whole, adds the time-dependent facts that moved, then empties the
 * set. It runs from a short timer that gathers bursts, from a repeating one for the time facts, or
 * directly when a load or search ends. Each entry's dynamic facts and m_sentOrder record what was
 * last sent, and sliceValue() combines them with the maps for a new subscriber.
 */
#include "catalog/CatalogueService.h"

#include "bridge/SliceHub.h"
#include "catalog/Classify.h"
#include "runtime/Json.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace velkor::catalog {

namespace {

// A name's position is its bit in Dynamic::filtros, and toJson() maps the bits back to names. An
// event matching live and today has bits 0 and 2 set, so filtros is 1 + 4 = 5. matchesTimeFilter()
// is given these same names.
constexpr const char* kFilters[] = {"live", "starts1h", "today", "tomorrow", "resolvesToday", "resolvesWeek"};

// A missing amount goes out as null, which keeps it distinct from a known zero.
bj::value optionalNumber(std::optional<double> v) { return v ? bj::value(*v) : bj::value(nullptr); }

bj::value jsonText(std::string_view s, const bj::storage_ptr& sp)
{
    return bj::value(bj::string_view(s.data(), s.size()), sp);
}

bj::object moneyJson(const Dinheiro& d, const bj::storage_ptr& sp = {})
{
    bj::object o(sp);
    // Reserving the exact member count matters in publish()'s arena, where a monotonic resource
    // does not reuse the blocks a growing container leaves behind.
    o.reserve(2);
    o.emplace("volume", optionalNumber(d.volume));
    o.emplace("liquidez", optionalNumber(d.liquidez));
    return o;
}

// A logical market, whole or viewed, in the storage given.
template <class Market> bj::object marketJsonOf(const Market& m, const bj::storage_ptr& sp)
{
    bj::array selections(sp);
    selections.reserve(m.selections.size());
    for (const auto& s : m.selections) {
        bj::object o(sp);
        o.reserve(6);
        o.emplace("label", jsonText(s.label, sp));
        o.emplace("clobId", jsonText(s.clobId, sp));
        o.emplace("price", jsonText(s.price, sp));
        o.emplace("oppClobId", jsonText(s.oppClobId, sp));
        o.emplace("oppLabel", jsonText(s.oppLabel, sp));
        o.emplace("conditionId", jsonText(s.conditionId, sp));
        selections.push_back(std::move(o));
    }
    bj::object out(sp);
    out.reserve(6);
    out.emplace("key", jsonText(m.key, sp));
    out.emplace("grupo", jsonText(groupName(m.group), sp));
    out.emplace("nome", jsonText(m.name, sp));
    out.emplace("tipoId", m.tipoId ? jsonText(*m.tipoId, sp) : bj::value(nullptr));
    out.emplace("dinheiro", moneyJson(m.dinheiro, sp));
    out.emplace("selecoes", std::move(selections));
    return out;
}

std::string_view badgeName(Badge b)
{
    // Without a default label the compiler can warn about an enumerator that has no name here; the
    // return after the switch covers values outside the enumeration.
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

} // namespace

// The empty storage pointer selects the default memory resource, so the result may outlive any
// publication's arena.
bj::object marketJson(const LogicalMarket& m) { return marketJsonOf(m, {}); }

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
    // An id can sit in more than one map, such as on display and in a running load, so each is
    // tried. The displayed form is rebuilt from `delivered`, not from the previous `shown`.
    m_deps.source.onSummaries([this](const std::vector<std::string>& ids) {
        for (const auto& id : ids)
            for (Map* map : {&m_shown, &m_remote, &m_loading})
                if (const auto it = map->find(id); it != map->end()) {
                    it->second.shown = m_deps.source.withCompletedMarkets(it->second.delivered);
                    // Subscribers do not see m_loading, so a change there alone needs no mark.
                    if (map != &m_loading)
                        m_changed.insert(id);
                }
        scheduleShow();
    });
}

CatalogueService::~CatalogueService()
{
    *m_alive = false;
    // The source is held by reference and can outlive the service, so the callback that captured
    // `this` is taken back. The completion callbacks of refresh() and search() guard themselves
    // with a weak pointer to m_alive.
    m_deps.source.onSummaries({});
}

Now CatalogueService::now() const
{
    const Millis wall = m_deps.clock.wallMs();
    return Now{wall, m_deps.localOffsetMinutes(wall)};
}

// Null means that the id is not on display, which publish() sends as a removal. Entries still in
// m_loading do not count.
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
    // Must follow publish(): sliceValue() copies the dynamic facts and the order as last
    // published, and a new entry has none until then.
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

CatalogueService::Entry CatalogueService::entryOf(const EventPtr& event, bool remote) const
{
    // `delivered` keeps the event as received, for comparisons and time facts; `shown` is the form
    // that goes out. The dynamic facts start unset because nothing has been sent yet.
    return Entry{event, m_deps.source.withCompletedMarkets(event), remote, std::nullopt};
}

void CatalogueService::merge(Map& into, const Events& events)
{
    for (const auto& e : events) {
        // The first copy of an id stays, except that a live copy replaces one that is not live.
        // Live followed by not live, or the reverse, therefore both end live, whatever the order
        // of arrival.
        auto it = into.find(e->id);
        if (it == into.end()) {
            into.emplace(e->id, entryOf(e, false));
        } else if (e->time.live && !it->second.delivered->time.live) {
            auto fresh = entryOf(e, false);
            it->second.delivered = std::move(fresh.delivered);
            it->second.shown = std::move(fresh.shown);
        } else {
            continue;
        }
        // Only the displayed map is announced at once. Dropping the id from m_remote keeps the two
        // displayed maps disjoint, so the order does not list an event twice.
        if (&into == &m_shown) {
            m_changed.insert(e->id);
            m_remote.erase(e->id);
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
    // Fixed for the whole load: m_shownOnce can turn true while parts are still arriving, and
    // those must keep going to m_shown. Later loads collect in m_loading, so the list on display
    // stays complete until finishLoad() swaps it.
    const bool first = !m_shownOnce;
    m_intoShown = first;
    m_loading.clear();
    Map* target = first ? &m_shown : &m_loading;
    std::weak_ptr<bool> alive = m_alive;
    auto deliver = [this, target, first](const Events& events) {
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
        // Shared by the queries' callbacks. Each answer takes one off, failed or not, so a failed
        // query brings no events but does not keep the load running.
        auto remaining = std::make_shared<std::size_t>(queries.size());
        for (const auto& q : queries)
            m_deps.source.fetchGamma(q, [this, alive, remaining, deliver](GammaResult r) {
                if (!alive.lock())
                    return;
                if (auto* v = std::get_if<bj::value>(&r))
                    deliver(v->is_array() ? eventsOf(v->as_array()) : Events{});
                if (--*remaining == 0)
                    finishLoad();
            });
    });
    // Lets the subscribers hear of the running load even before an event has arrived.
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
            // An id erased here stays in m_changed and is in neither displayed map at publication,
            // so it goes out as null.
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
                // Equal pointers, as when a part came from the source's cache, settle it cheaply.
                // Different ones are compared by value, so an unchanged event is not sent whole
                // again. The entry itself stays and keeps its dynamic facts for the next delta.
                if (it->second.delivered != e.delivered && *it->second.delivered != *e.delivered)
                    m_changed.insert(id);
                it->second.delivered = std::move(e.delivered);
                it->second.shown = std::move(e.shown);
            }
        }
    }
    m_loading.clear();
    // The flags must be settled before publish(), which derives carregando and maisChegando from
    // them; here both go out false. The pending show timer is dropped because this publication
    // covers it.
    m_shownOnce = true;
    m_running = false;
    m_flagsChanged = true;
    m_showTimer.cancel();
    publish();
}

void CatalogueService::scheduleShow()
{
    // A timer already running picks up this change too, so parts arriving within 16 ms share one
    // publication.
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

bj::object CatalogueService::staticFacts(const EventFacts& event, int offset, const bj::storage_ptr& sp) const
{
    const auto at = [offset](const std::optional<TimePoint>& t) {
        return t ? bj::value(t->at(offset)) : bj::value(nullptr);
    };
    bj::object o(sp);
    o.reserve(16);
    o.emplace("id", jsonText(event.id, sp));
    o.emplace("slug", jsonText(event.slug, sp));
    o.emplace("titulo", jsonText(event.title, sp));
    // The two search texts are joined in a string sized in advance and in the same storage, so
    // moving it into the object copies nothing.
    bj::string busca(sp);
    busca.reserve(event.searchEvent.size() + event.searchMarkets.size());
    busca.append(event.searchEvent);
    busca.append(event.searchMarkets);
    o.emplace("busca", std::move(busca));
    bj::array tags(sp);
    for (const auto& t : event.tags)
        tags.push_back(jsonText(t, sp));
    o.emplace("tags", std::move(tags));
    if (const auto& league = event.league) {
        bj::object liga(sp);
        liga.emplace("code", jsonText(league->code, sp));
        liga.emplace("name", jsonText(league->name, sp));
        liga.emplace("image", jsonText(league->image, sp));
        o.emplace("liga", std::move(liga));
    } else {
        o.emplace("liga", nullptr);
    }
    o.emplace("emoji", jsonText(event.emoji, sp));
    o.emplace("esporte", jsonText(event.sport, sp));
    o.emplace("inicioMs", at(event.time.start));
    o.emplace("inicioData", at(event.startDate));
    o.emplace("volume", optionalNumber(event.volume));
    o.emplace("dinheiro", moneyJson(event.money, sp));
    bj::array mercados(sp);
    mercados.reserve(event.markets.size());
    event.markets.forEach([&](const PackedMarkets::MarketView& m) { mercados.push_back(marketJsonOf(m, sp)); });
    o.emplace("mercados", std::move(mercados));
    if (event.summaryMarkets) {
        bj::object resumo(sp);
        resumo.emplace("mercados", *event.summaryMarkets);
        o.emplace("resumo", std::move(resumo));
    } else {
        o.emplace("resumo", nullptr);
    }
    return o;
}

bj::object CatalogueService::Dynamic::toJson() const
{
    // publish() compares two results of this method key by key, so a fact added to Dynamic needs a
    // key here too; otherwise its change would yield a delta without it.
    bj::array list;
    for (std::size_t f = 0; f < std::size(kFilters); ++f)
        if (filtros & (1u << f))
            list.push_back(bj::string(kFilters[f]));
    return bj::object{{"jogo", jogo}, {"principal", principal}, {"tempo", timeBadgeJson(tempo)},
        {"filtros", std::move(list)}, {"rankEsportes", rank},
        {"resumoEstado", resumoEstado ? bj::value(bj::string(*resumoEstado)) : bj::value(nullptr)}};
}

std::map<std::string, CatalogueService::Dynamic, std::less<>> CatalogueService::dynamicFacts(const Now& now) const
{
    // These vectors run in parallel: index i means the same event in each. The pointers into the
    // maps stay valid because the method changes neither map.
    std::vector<const EventFacts*> all;
    std::vector<const std::string*> ids;
    all.reserve(m_shown.size() + m_remote.size());
    for (const Map* map : {&m_shown, &m_remote})
        for (const auto& [id, e] : *map) {
            all.push_back(e.delivered.get());
            ids.push_back(&id);
        }
    std::vector<GameMember> members;
    members.reserve(all.size());
    for (const auto* e : all)
        members.push_back(GameMember{e->id, e->slug, e->title});
    std::vector<const std::string*> key(all.size(), nullptr);
    std::vector<bool> principal(all.size(), false);
    // Must live until the facts are built, because key[] points into it. Each index has to be in
    // some group, since key[i] is dereferenced below.
    const auto games = groupGames(members);
    for (const auto& g : games)
        for (auto i : g.events) {
            key[i] = &g.key;
            principal[i] = i == g.main;
        }
    std::vector<std::size_t> byRank(all.size());
    std::iota(byRank.begin(), byRank.end(), 0);
    std::vector<SportsKey> keys;
    keys.reserve(all.size());
    for (const auto* e : all)
        keys.push_back(sportsKey(e->time, now));
    // Sorts indices, not events. Ties keep the gathering order: m_shown by id, then m_remote by
    // id.
    std::stable_sort(byRank.begin(), byRank.end(),
                     [&](std::size_t a, std::size_t b) { return compareSportsKeys(keys[a], keys[b]) < 0; });
    std::vector<std::size_t> rank(all.size());
    // Inverts the sorted list: if byRank is 2, 0, 1, then rank[2] = 0, rank[0] = 1 and rank[1] =
    // 2.
    for (std::size_t r = 0; r < byRank.size(); ++r)
        rank[byRank[r]] = r;

    std::map<std::string, Dynamic, std::less<>> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const TimeFacts& t = all[i]->time;
        Dynamic d;
        d.jogo = *key[i];
        d.principal = principal[i];
        d.tempo = timeStatus(t, now);
        for (std::size_t f = 0; f < std::size(kFilters); ++f)
            if (matchesTimeFilter(t, kFilters[f], now))
                d.filtros |= 1u << f;
        d.rank = rank[i];
        // The state comes as a view into the source's storage, so it is copied to last until the
        // next comparison.
        if (const auto state = m_deps.source.summaryState(*ids[i]))
            d.resumoEstado = std::string(*state);
        out.emplace_hint(out.end(), *ids[i], std::move(d));
    }
    return out;
}

std::vector<std::string> CatalogueService::order() const
{
    std::vector<const std::pair<const std::string, Entry>*> items;
    for (const auto& item : m_shown)
        items.push_back(&item);
    // Live events come first, then larger volumes: 10 live, 500 not live and 90 live give 90, 10,
    // 500. Ties stay in id order, which keeps the list from changing, and being resent, without
    // cause.
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        const auto& ta = a->second.delivered->time;
        const auto& tb = b->second.delivered->time;
        if (ta.live != tb.live)
            return ta.live;
        return ta.volume > tb.volume;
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
    const auto dynamicOf = [&](std::string_view id) -> Dynamic& {
        const auto it = dynamic.find(id);
        return it != dynamic.end() ? it->second : dynamic[std::string(id)];
    };
    // What goes out: the changed events whole (null when gone), then the dynamic facts that moved.
    std::vector<std::pair<std::string_view, bool>> items; // id, whole
    // The views point to ids in m_changed and to keys of `dynamic`, so neither may lose an element
    // before the loop ends.
    items.reserve(m_changed.size());
    for (const auto& id : m_changed)
        items.emplace_back(id, true);
    for (const auto& [id, d] : dynamic)
        if (!m_changed.contains(id) && entry(id)->dynamic != d)
            items.emplace_back(id, false);

    // The patch goes out in parts of a few events, each built in the same buffer (warm in the cache, no fresh pages
    // for a whole catalogue's tree) and staged into the subscribers; the last part, with the order and flags, sends.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kPartBytes);
    std::size_t next = 0;
    // Runs at least once, so the flags and the time go out even without items. With 70 items the
    // parts hold 32, 32 and 6: two are staged and the third goes through update(). With 64, the
    // second part is already the last.
    for (bool last = false; !last;) {
        // Each part's arena starts again at the head of the buffer; beyond 512 KiB the resource
        // takes more blocks from the heap. The objects using it are declared later and so
        // destroyed first.
        bj::monotonic_resource arena(buffer.get(), kPartBytes);
        const bj::storage_ptr sp(&arena);
        bj::object eventos(sp);
        for (const std::size_t end = std::min(items.size(), next + kPartEvents); next < end; ++next) {
            const auto [id, whole] = items[next];
            Entry* e = const_cast<Entry*>(entry(id));
            if (!whole) {
                auto& d = dynamicOf(id);
                // With nothing sent before, `old` is empty and each key counts as moved. The delta
                // must be built before e->dynamic is overwritten, or the old facts would be gone.
                const bj::object old = e->dynamic ? e->dynamic->toJson() : bj::object();
                bj::object delta(sp);
                for (auto& [k, v] : d.toJson())
                    if (const auto* was = old.if_contains(k); !was || *was != v)
                        delta[k] = std::move(v);
                e->dynamic = std::move(d);
                eventos[id] = std::move(delta);
                continue;
            }
            if (!e) {
                eventos[id] = nullptr;
                continue;
            }
            bj::object facts = staticFacts(*e->shown, at.localOffsetMinutes, sp);
            auto& d = dynamicOf(id);
            for (auto& [k, v] : d.toJson())
                facts[k] = std::move(v);
            if (e->remote)
                facts["remoto"] = true;
            e->dynamic = std::move(d);
            eventos[id] = std::move(facts);
        }
        last = next == items.size();
        bj::object patch(sp);
        if (!eventos.empty())
            patch["eventos"] = std::move(eventos);
        if (!last) {
            for (auto* hub : m_subscribers)
                hub->stage(kSlice, patch);
            continue;
        }
        auto ids = order();
        // The order is sent whole, but only when it differs from the last one sent.
        if (ids != m_sentOrder) {
            bj::array list(sp);
            for (const auto& id : ids)
                list.push_back(jsonText(id, sp));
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
    // Cleared even without subscribers: a later one starts from sliceValue(), which reads the maps
    // and not this set.
    m_changed.clear();
}

bj::object CatalogueService::sliceValue()
{
    bj::object eventos;
    const int offset = now().localOffsetMinutes;
    for (const Map* map : {&m_shown, &m_remote})
        for (const auto& [id, e] : *map) {
            bj::object facts = staticFacts(*e.shown, offset);
            // The facts as last published, not recomputed, so that later deltas fit what the new
            // subscriber holds.
            if (e.dynamic)
                for (auto& [k, v] : e.dynamic->toJson())
                    facts[k] = std::move(v);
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
    // Only the answer to the latest search may touch m_remote. If search 1 answers after search 2
    // has started, its caller hears an empty list and the slice stays as it is.
    const auto seq = ++m_searchSeq;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.source.search(text, [this, alive, seq, done = std::move(done)](Events found) {
        if (!alive.lock())
            return;
        if (seq != m_searchSeq) {
            done({}); // a newer search owns the remote finds
            return;
        }
        // The old finds are marked before they are dropped, so those not found again go out as
        // null. A search that finds nothing clears them too.
        for (const auto& [id, e] : m_remote)
            m_changed.insert(id);
        m_remote.clear();
        std::vector<std::string> ids;
        for (const auto& e : found) {
            ids.push_back(e->id);
            if (m_shown.contains(e->id))
                continue;
            m_changed.insert(e->id);
            m_remote.insert_or_assign(e->id, entryOf(e, true));
        }
        publish();
        done(std::move(ids));
    });
}

} // namespace velkor::catalog
