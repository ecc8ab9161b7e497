/*
 * Fetches catalogue data over HTTP and hands it on as event facts: a download in numbered parts,
 * queries of the catalogue API, batched completion of summaries, a text search and the markets of
 * one game. Requests go through get(), which sets the timeouts and drops answers that arrive after
 * destruction, so the response callbacks may use `this`. Failures travel as strings in the result
 * variants. Between calls the object keeps parsed parts with their ETags, the pause after a failed
 * first part, the summary states and the event lookups.
 */
#include "catalog/CatalogueSource.h"
#include "runtime/Ascii.h"

#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace velkor::catalog {

namespace {

constexpr Millis kMinute = 60'000;
constexpr Millis kDay = 24 * 60 * kMinute;

bj::object reportJson(const CatalogueReport& r)
{
    bj::object o;
    // The members depend on the outcome: an unavailable catalogue carries a reason, while part
    // counts and duration appear once a first part was received.
    switch (r.como) {
    case CatalogueReport::Como::Indisponivel:
        o["como"] = "indisponivel";
        o["motivo"] = r.motivo;
        break;
    case CatalogueReport::Como::Parcial:
        o["como"] = "parcial";
        o["partes"] = r.partes;
        o["falharam"] = r.falharam;
        o["ms"] = r.ms;
        break;
    case CatalogueReport::Como::Completo:
        o["como"] = "completo";
        o["partes"] = r.partes;
        o["naoMudaram"] = r.naoMudaram;
        o["ms"] = r.ms;
        break;
    }
    return o;
}

std::optional<int> positiveInt(std::string_view text)
{
    int n = 0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    // The whole text must be one number: "12" gives 12, while "12x", "0", "-3", an empty text and
    // a value too large for int give nothing.
    if (text.empty() || ec != std::errc() || p != end || n < 1)
        return std::nullopt;
    return n;
}

// The failure text of an answer that is not a success, or nothing.
std::optional<std::string> failureOf(const HttpResponse& res, std::string_view what)
{
    // Status 0 stands for no HTTP answer, so the transport's error is the only detail; otherwise
    // the number is given, as in "catalogo 503".
    if (res.status == 0)
        return std::string(what) + ": " + (res.error.empty() ? "sem resposta" : res.error);
    if (!res.ok())
        return std::string(what) + " " + std::to_string(res.status);
    return std::nullopt;
}

// "2026-03-01T12:35:00.000Z"
std::string isoUtc(Millis ms)
{
    // Plain division rounds toward zero, so negative times are shifted to round down: ms = -1
    // gives day -1 and inDay = 86,399,999, still a valid time of day.
    const std::int64_t days = ms >= 0 ? ms / kDay : (ms - kDay + 1) / kDay;
    const Millis inDay = ms - days * kDay;
    // Civil date from days since the epoch (Howard Hinnant's algorithm).
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146,097 days, and years are counted from March so that a leap day
    // comes last. For 2026-03-01, z is 739,981: era 5, doe 9,496, yoe 26, doy 0 and mp 0, giving
    // day 1, month 3 and year 26 + 5 * 400 = 2026.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    char out[64];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.000Z", static_cast<long long>(y), m, d,
                  static_cast<long long>(inDay / 3'600'000), static_cast<long long>(inDay / kMinute % 60),
                  static_cast<long long>(inDay / 1000 % 60));
    return out;
}

// The event list of an answer: a list, or the `events` member of an object.
const bj::array* eventList(const bj::value& v)
{
    // The returned pointer leads into v, so v must outlive its use.
    if (v.is_array())
        return &v.as_array();
    if (const auto* e = json::member(v, "events"); e && e->is_array())
        return &e->as_array();
    return nullptr;
}

} // namespace

// Qt gives seconds east of UTC at that instant: three hours behind is -10,800 s, or -180 minutes.
int systemOffsetMinutes(Millis wallMs) { return QDateTime::fromMSecsSinceEpoch(wallMs).offsetFromUtc() / 60; }

bj::object CatalogueReport::toJson() const { return reportJson(*this); }

CatalogueSource::CatalogueSource(Deps deps) : m_deps(std::move(deps)), m_summaryTimer(m_deps.timers) {}

CatalogueSource::~CatalogueSource() { *m_alive = false; }

void CatalogueSource::get(std::string url, std::vector<HttpHeader> headers, Http::Done done)
{
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.headersTimeoutMs = kHeadersMs;
    request.timeoutMs = kTotalMs;
    // The wrapper holds a weak pointer, so an answer arriving after the source is gone is dropped
    // without calling `done`. Callbacks that capture `this` rely on it.
    std::weak_ptr<bool> alive = m_alive;
    m_deps.http.send(std::move(request), [alive, done = std::move(done)](HttpResponse res) {
        if (alive.lock())
            done(std::move(res));
    });
}

std::optional<Events> CatalogueSource::eventsOfPart(std::string_view text)
{
    // One arena for the whole parse, dropped at once when the facts are read.
    bj::monotonic_resource arena;
    boost::system::error_code ec;
    bj::value body = bj::parse(text, ec, &arena);
    // Broken JSON and a body that is no list both give nothing, while an empty list is a valid
    // part without events. `body` is declared after the arena, so it is destroyed before the
    // memory it uses.
    if (ec || !body.is_array())
        return std::nullopt;
    return eventsOf(body.as_array());
}

void CatalogueSource::fetchPart(int parte, std::optional<std::string> geracao, std::function<void(PartResult)> done)
{
    const Millis now = m_deps.clock.wallMs();
    // `fuso` has the opposite sign, minutes west of UTC: a local offset of -180 goes out as
    // fuso=180.
    std::string url = m_deps.serverBase() + "/gamma/catalogo?fuso=" + std::to_string(-m_deps.localOffsetMinutes(now))
        + "&parte=" + std::to_string(parte);
    if (geracao)
        url += "&geracao=" + urlEncode(*geracao);
    std::vector<HttpHeader> headers{{"Cache-Control", "no-cache"}};
    if (const auto it = m_cache.find(parte); it != m_cache.end())
        headers.push_back({"If-None-Match", it->second.etag});
    get(std::move(url), std::move(headers), [this, parte, done = std::move(done)](HttpResponse res) {
        const auto cached = m_cache.find(parte);
        // A 304 carries no list, so the events parsed earlier are reused and marked unchanged. Its
        // headers win where usable; the cached part count and generation fill in otherwise.
        if (res.status == 304 && cached != m_cache.end()) {
            PartAnswer a;
            a.events = cached->second.events;
            a.partes = positiveInt(res.header("X-Catalogo-Partes")).value_or(cached->second.partes);
            a.geracao = res.header("X-Catalogo-Geracao");
            if (a.geracao.empty())
                a.geracao = cached->second.geracao;
            a.unchanged = true;
            done(std::move(a));
            return;
        }
        if (auto failed = failureOf(res, "catalogo")) {
            done(std::move(*failed));
            return;
        }
        // Checked before the costlier parse: without the count, loadCatalogue() cannot know how
        // many parts to ask for.
        const auto partes = positiveInt(res.header("X-Catalogo-Partes"));
        if (!partes) {
            done(std::string("catalogo sem X-Catalogo-Partes"));
            return;
        }
        auto events = eventsOfPart(res.body);
        if (!events) {
            done(std::string("catalogo não é lista"));
            return;
        }
        PartAnswer a;
        a.partes = *partes;
        a.geracao = res.header("X-Catalogo-Geracao");
        a.events = std::move(*events);
        // Tag and events are replaced together, since a later 304 refers to exactly this list. An
        // answer without a tag removes the old entry, so its tag is not sent again.
        if (const auto etag = res.header("ETag"); !etag.empty())
            m_cache[parte] = CachedPart{etag, a.events, a.partes, a.geracao};
        else
            m_cache.erase(parte);
        done(std::move(a));
    });
}

void CatalogueSource::loadCatalogue(OnPart onPart, std::function<void(CatalogueReport)> done)
{
    const Millis started = m_deps.clock.monotonicMs();
    // After a failed first part, loads report unavailable until the pause ends. The zero-delay
    // timer keeps `done` from running inside this call.
    if (m_deps.clock.wallMs() < m_pauseUntil) {
        std::weak_ptr<bool> alive = m_alive;
        m_deps.timers.start(0, [alive, done = std::move(done)] {
            if (alive.lock())
                done(CatalogueReport{CatalogueReport::Como::Indisponivel, "pausado após falha"});
        });
        return;
    }
    struct Load {
        OnPart onPart;
        std::function<void(CatalogueReport)> done;
        CatalogueReport report;
        int remaining = 0;
        Millis started = 0;
    };
    auto load = std::make_shared<Load>(Load{std::move(onPart), std::move(done), {}, 0, started});
    // Part 0 goes first and alone, because its answer gives the part count and the generation to
    // ask the others for. Its failure ends the load without a retry and starts the pause.
    fetchPart(0, std::nullopt, [this, load](PartResult r) {
        if (auto* failed = std::get_if<std::string>(&r)) {
            m_pauseUntil = m_deps.clock.wallMs() + kPauseMs;
            load->done(CatalogueReport{CatalogueReport::Como::Indisponivel, *failed});
            return;
        }
        auto& first = std::get<PartAnswer>(r);
        load->report.partes = first.partes;
        load->report.naoMudaram = first.unchanged ? 1 : 0;
        load->onPart(first.events);
        // The other parts are requested together and may answer in any order. With 5 parts this
        // starts at 4, and the answer that brings it to 0 reports; a single part reports right
        // away.
        load->remaining = first.partes - 1;
        auto finish = [this, load] {
            load->report.ms = m_deps.clock.monotonicMs() - load->started;
            // A part lost makes the load partial, although the events of the others have already
            // gone to onPart.
            load->report.como = load->report.falharam > 0 ? CatalogueReport::Como::Parcial : CatalogueReport::Como::Completo;
            load->done(load->report);
        };
        if (load->remaining == 0) {
            finish();
            return;
        }
        for (int p = 1; p < first.partes; ++p) {
            // The function holds a shared pointer to itself so that a failed request can call it
            // again. n starts at 1 and n < 2 allows one retry; only the final result lowers the
            // count.
            auto attempt = std::make_shared<std::function<void(int)>>();
            *attempt = [this, load, p, geracao = first.geracao, finish, attempt](int n) {
                fetchPart(p, geracao, [load, n, finish, attempt](PartResult answer) {
                    if (std::holds_alternative<std::string>(answer) && n < 2) {
                        (*attempt)(n + 1);
                        return;
                    }
                    if (auto* a = std::get_if<PartAnswer>(&answer)) {
                        if (a->unchanged)
                            ++load->report.naoMudaram;
                        load->onPart(a->events);
                    } else {
                        ++load->report.falharam;
                    }
                    *attempt = nullptr; // the cycle through the capture ends here
                    if (--load->remaining == 0)
                        finish();
                });
            };
            (*attempt)(1);
        }
    });
}

void CatalogueSource::fetchGamma(std::string path, std::function<void(GammaResult)> done)
{
    // Either route takes the same path, which must start with a slash. Any valid JSON counts as
    // success, so callers check its shape themselves.
    std::string url = m_deps.direct() ? m_deps.gammaBase + path : m_deps.serverBase() + "/gamma" + path;
    get(std::move(url), {}, [done = std::move(done)](HttpResponse res) {
        if (auto failed = failureOf(res, "gamma")) {
            done(std::move(*failed));
            return;
        }
        auto body = json::parse(res.body);
        if (!body) {
            done(std::string("gamma: resposta não é JSON"));
            return;
        }
        done(std::move(*body));
    });
}

std::vector<std::string> CatalogueSource::fallbackQueries(Millis nowMs, int localOffsetMinutes)
{
    constexpr Millis kFive = 5 * kMinute;
    // Rounds down to five minutes, so calls within the same five minutes give identical bounds: at
    // 12:37 they are 06:35 and 18:35. The double remainder rounds negative times down too.
    const auto floor5 = [&](Millis t) { return t - ((t % kFive) + kFive) % kFive; };
    const std::string before = isoUtc(floor5(nowMs - 6 * 60 * kMinute));
    const std::string after = isoUtc(floor5(nowMs + 6 * 60 * kMinute));
    const Millis offset = static_cast<Millis>(localOffsetMinutes) * kMinute;
    const Millis local = nowMs + offset;
    // Midnight is found on the local clock and then shifted back to UTC. With an offset of -180
    // and now at 2026-03-01T01:00Z, the local day is still February 28, so day1 is
    // 2026-03-01T03:00Z and day2 is 24 hours later.
    const Millis localMidnight = local - ((local % kDay) + kDay) % kDay;
    const std::string day1 = isoUtc(localMidnight + kDay - offset);
    const std::string day2 = isoUtc(localMidnight + 2 * kDay - offset);

    const std::string base = "/events?active=true&closed=false&limit=100";
    // Comes to 24 queries: 1 live, 12 + 3 + 2 pages of sports events by date and 6 by volume. They
    // can overlap, so the caller has to merge by event id.
    std::vector<std::string> q;
    q.push_back(base + "&live=true");
    for (int off = 0; off <= 1100; off += 100)
        q.push_back(base + "&offset=" + std::to_string(off)
                    + "&tag_slug=sports&order=startTime&ascending=true&start_time_min=" + before
                    + "&start_time_max=" + after);
    for (int off = 0; off <= 200; off += 100)
        q.push_back(base + "&offset=" + std::to_string(off)
                    + "&tag_slug=sports&order=startTime&ascending=true&start_time_min=" + day1 + "&start_time_max=" + day2);
    for (int off = 0; off <= 100; off += 100)
        q.push_back(base + "&offset=" + std::to_string(off)
                    + "&tag_slug=sports&order=startDate&ascending=true&start_date_min=" + before);
    q.push_back(base + "&tag_slug=sports&order=volume24hr&ascending=false");
    q.push_back(base + "&offset=100&tag_slug=sports&order=volume24hr&ascending=false");
    q.push_back(base + "&order=volume24hr&ascending=false");
    q.push_back(base + "&offset=100&order=volume24hr&ascending=false");
    q.push_back(base + "&tag_slug=politics&order=volume24hr&ascending=false");
    q.push_back(base + "&tag_slug=crypto&order=volume24hr&ascending=false");
    return q;
}

void CatalogueSource::completeSummaries(const std::vector<std::string>& ids)
{
    const Millis now = m_deps.clock.monotonicMs();
    bool added = false;
    for (const auto& id : ids) {
        if (id.empty())
            continue;
        // An id asked for less than kSummaryRepeatMs ago is skipped, whether it is waiting, under
        // way or completed.
        const auto it = m_askedAt.find(id);
        if (it != m_askedAt.end() && now - it->second < kSummaryRepeatMs)
            continue;
        m_askedAt[id] = now;
        // insert() stands on the left so that it runs for each id; with `added` first,
        // short-circuiting would skip the insertion after the first new one.
        added = m_pending.insert(id).second || added;
    }
    // A running timer is not restarted, so the wait counts from the first new id and further
    // requests cannot put the flush off.
    if (added && !m_summaryTimer.active())
        m_summaryTimer.start(kSummaryDebounceMs, [this] { flushSummaries(); });
}

void CatalogueSource::flushSummaries()
{
    std::vector<std::string> all(m_pending.begin(), m_pending.end());
    // Emptied before the requests go out, so ids asked for afterwards belong to the next flush.
    m_pending.clear();
    for (std::size_t from = 0; from < all.size(); from += kSummaryBatch) {
        std::vector<std::string> batch(all.begin() + static_cast<std::ptrdiff_t>(from),
                                       all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + kSummaryBatch)));
        std::string path = "/events?limit=" + std::to_string(batch.size());
        for (const auto& id : batch) {
            m_summaryState[id] = "carregando";
            path += "&id=" + urlEncode(id);
        }
        // Announces the loading state now; the answer brings a second announcement for the same
        // batch.
        summariesChanged(batch);
        fetchGamma(std::move(path), [this, batch](GammaResult r) {
            const bj::array* list = nullptr;
            if (const auto* v = std::get_if<bj::value>(&r))
                list = eventList(*v);
            // Goes by the ids asked for, not by the answer, so an id absent from it still leaves
            // the loading state.
            for (const auto& id : batch) {
                const bj::value* found = nullptr;
                if (list)
                    for (const auto& e : *list)
                        if (eventIdOf(e) == id) {
                            found = &e;
                            break;
                        }
                if (!found) {
                    // Not in the answer (or the batch failed): it may be asked again at once.
                    m_askedAt.erase(id);
                    m_summaryState[id] = "erro";
                    continue;
                }
                const auto* markets = json::member(*found, "markets");
                // An event found without a market list is completed with an empty one and does not
                // count as an error.
                m_completed[id] = markets && markets->is_array() ? *markets : bj::value(bj::array());
                m_summaryState.erase(id);
            }
            if (!list)
                m_deps.log("catalogo.resumos", bj::object{{"falhou", std::get<std::string>(r)}, {"ids", batch.size()}});
            summariesChanged(batch);
        });
    }
}

void CatalogueSource::summariesChanged(const std::vector<std::string>& ids)
{
    if (m_onSummaries)
        m_onSummaries(ids);
}

std::optional<std::string_view> CatalogueSource::summaryState(const std::string& id) const
{
    const auto it = m_summaryState.find(id);
    if (it == m_summaryState.end())
        return std::nullopt;
    // The view points into the stored string, so callers must copy what they keep beyond the next
    // change of state.
    return std::string_view(it->second);
}

const bj::value* CatalogueSource::completedMarkets(const std::string& id) const
{
    const auto it = m_completed.find(id);
    return it == m_completed.end() ? nullptr : &it->second;
}

EventPtr CatalogueSource::withCompletedMarkets(const EventPtr& event) const
{
    // Only summaries with fetched markets get a new event; otherwise the same pointer comes back,
    // null included.
    const auto* markets = event && event->isSummary() ? completedMarkets(event->id) : nullptr;
    return markets ? withMarkets(*event, *markets) : event;
}

void CatalogueSource::search(const std::string& text, std::function<void(Events)> done)
{
    const std::string trimmed = asciiTrim(text);
    // Counts bytes after trimming, so an accented letter in UTF-8 counts as two. Shorter texts
    // answer with an empty list, again through a timer and not inside the call.
    if (trimmed.size() < 3) {
        std::weak_ptr<bool> alive = m_alive;
        m_deps.timers.start(0, [alive, done = std::move(done)] {
            if (alive.lock())
                done({});
        });
        return;
    }
    // Takes two requests: the search gives ids, and /events then gives the events for them. A
    // failure of either ends as an empty list, not as an error.
    fetchGamma("/public-search?q=" + urlEncode(text) + "&limit_per_type=10&events_status=active",
               [this, done = std::move(done)](GammaResult r) {
                   const bj::array* list = nullptr;
                   if (const auto* v = std::get_if<bj::value>(&r))
                       list = eventList(*v);
                   std::string path = "/events";
                   std::size_t kept = 0;
                   for (std::size_t i = 0; list && i < list->size() && kept < kSearchKeep; ++i) {
                       const auto& e = (*list)[i];
                       const auto id = eventIdOf(e);
                       if (id.empty() || json::boolOf(e, "closed").value_or(false))
                           continue;
                       // The first id opens the query string and the rest continue it: 7 and 9
                       // give /events?id=7&id=9. Skipped events do not use up the kSearchKeep
                       // places, since only accepted ids are counted.
                       path += (kept++ == 0 ? "?id=" : "&id=") + urlEncode(id);
                   }
                   if (kept == 0) {
                       done({});
                       return;
                   }
                   fetchGamma(std::move(path), [done](GammaResult answer) {
                       Events found;
                       if (const auto* v = std::get_if<bj::value>(&answer); v && v->is_array())
                           found = eventsOf(v->as_array());
                       done(std::move(found));
                   });
               });
}

void CatalogueSource::loadEventMarkets(const std::string& eventId, std::function<void(const EventMarketsResult&)> done)
{
    // A slot is null before the first request, holds no result while it runs, and answers at once
    // when it has one. Callers arriving in between join the waiting list, so one request serves
    // them together.
    auto& slot = m_lookups[eventId];
    if (slot) {
        if (slot->result)
            done(*slot->result);
        else
            slot->waiting.push_back(std::move(done));
        return;
    }
    slot = std::make_shared<EventLookup>();
    slot->waiting.push_back(std::move(done));
    auto lookup = slot;
    auto finish = [this, eventId, lookup](EventMarketsResult result) {
        // A failure is not kept: the slot goes, so the next call asks again, while the present
        // waiters still hear the error. The comparison spares a newer lookup under the same id.
        if (std::holds_alternative<std::string>(result)) {
            if (const auto it = m_lookups.find(eventId); it != m_lookups.end() && it->second == lookup)
                m_lookups.erase(it);
        } else {
            lookup->result = result;
        }
        // By now the slot holds the result or is gone, so a callback asking for the same event
        // again does not join the list being walked.
        auto waiting = std::move(lookup->waiting);
        for (auto& w : waiting)
            w(result);
    };
    fetchGamma("/events?id=" + urlEncode(eventId), [this, eventId, finish](GammaResult r) {
        if (auto* failed = std::get_if<std::string>(&r)) {
            finish(*failed);
            return;
        }
        const bj::array* list = eventList(std::get<bj::value>(r));
        if (!list || list->empty() || !list->front().is_object()) {
            finish(std::string("Evento não encontrado"));
            return;
        }
        bj::value event = list->front();
        // The game id is looked for under two names, first as text and then as a number. Without
        // one, the event is treated as a game by itself.
        auto gameId = json::stringOf(event, "gameId");
        if (!gameId)
            gameId = json::stringOf(event, "game_id");
        if (!gameId)
            if (auto n = json::integerOf(event, "gameId"); n || (n = json::integerOf(event, "game_id")))
                gameId = std::to_string(*n);
        auto build = [eventId, finish](bj::value asked, std::vector<bj::value> events) {
            const auto groups = groupGames(events);
            EventMarkets out;
            const GameGroup* group = nullptr;
            for (const auto& g : groups)
                for (auto i : g.events)
                    if (eventIdOf(events[i]) == eventId)
                        group = &g;
            std::vector<std::size_t> members;
            std::size_t main = 0;
            if (group) {
                members = group->events;
                main = group->main;
                out.gameKey = group->key;
            } else {
                // When no group holds the asked event, it goes in front, so main = 0 points to it,
                // and the events are taken together. The key is then its slug or, without one,
                // "id:" and the event id.
                events.insert(events.begin(), std::move(asked));
                for (std::size_t i = 0; i < events.size(); ++i)
                    members.push_back(i);
                const auto slug = json::stringOf(events[0], "slug").value_or("");
                out.gameKey = slug.empty() ? "id:" + eventId : slug;
            }
            out.mainTitle = json::stringOf(events[main], "title").value_or("");
            // Items follow the order of the member list, and each market carries the id of the
            // event it came from.
            for (auto i : members)
                for (auto& m : buildLogicalMarkets(events[i]))
                    out.items.push_back(EventMarket{eventIdOf(events[i]), std::move(m)});
            finish(std::move(out));
        };
        if (!gameId || gameId->empty()) {
            std::vector<bj::value> one{event};
            build(std::move(event), std::move(one));
            return;
        }
        fetchGamma("/events?limit=100&game_id=" + urlEncode(*gameId),
            [event = std::move(event), build](GammaResult answer) mutable {
                std::vector<bj::value> events;
                if (const auto* v = std::get_if<bj::value>(&answer))
                    if (const auto* game = eventList(*v); game && !game->empty())
                        events.assign(game->begin(), game->end());
                // A failed or empty game request is not an error here: the asked event alone
                // stands in for the game.
                if (events.empty())
                    events.push_back(event);
                build(std::move(event), std::move(events));
            });
    });
}

} // namespace velkor::catalog
