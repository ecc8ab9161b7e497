/*
 * Fetches a market's trades either page by page from the data API or in one request through the
 * Velkor server, and turns the JSON rows into TradeRow values. The data source is read at each
 * fetch and picks the path; both paths end in the same callback, with rows on success and null on
 * failure. A cached fetch sits on top: callers asking for the same condition id within the cache
 * time share one request and its result. Every asynchronous callback holds a shared alive flag,
 * which the destructor clears, so late answers are dropped without touching the destroyed object.
 */
#include "market/TradesFetch.h"

#include "book/BookFoto.h"
#include "diag/DiagLog.h"
#include "exchange/ExchangeClient.h"
#include "exchange/VelkorEndpoint.h"
#include "market/MarketEvent.h"
#include "runtime/Http.h"
#include "runtime/Json.h"

#include <algorithm>
#include <cmath>

namespace velkor::market {

namespace bj = boost::json;

namespace {

const char* nomeDoModo(DataSource modo) { return modo == DataSource::Direct ? "direct" : "indirect"; }

// Ids may arrive as JSON strings or as integers, and both become the same text: "123" and 123 give
// "123". A double, bool, null or other kind gives an empty string.
std::string idText(const bj::value& v)
{
    if (v.is_string())
        return std::string(v.get_string());
    if (v.is_int64())
        return std::to_string(v.get_int64());
    if (v.is_uint64())
        return std::to_string(v.get_uint64());
    return {};
}

// Elements that are not objects are skipped, so the result can be shorter than the input; an empty
// array gives an empty vector, not null.
std::shared_ptr<std::vector<TradeRow>> normalise(const bj::array& rows)
{
    auto out = std::make_shared<std::vector<TradeRow>>();
    out->reserve(rows.size());
    for (const auto& row : rows)
        if (const auto* o = row.if_object())
            out->push_back(TradeRow::from(*o));
    return out;
}

} // namespace

TradeRow TradeRow::from(const bj::object& row)
{
    TradeRow r;
    const bj::value* asset = row.if_contains("asset");
    // Only an absent or null `asset` falls back to `token_id`; an empty string counts as present
    // and stays.
    if (!asset || asset->is_null())
        asset = row.if_contains("token_id");
    if (asset)
        r.asset = idText(*asset);
    const bj::value* price = row.if_contains("price");
    const bj::value* size = row.if_contains("size");
    const bj::value* ts = row.if_contains("timestamp");
    // NaN keeps an unreadable price apart from a real 0, so users of the row must test for it
    // before summing or comparing.
    r.price = price ? decimalOf(*price) : std::nan("");
    r.size = size ? decimalOf(*size) : std::nan("");
    const double t = ts ? decimalOf(*ts) : 0;
    // Unlike price and size, an unreadable time becomes 0, the same value as an absent one.
    r.timestamp = std::isnan(t) ? 0 : t;
    return r;
}

TradesFetch::TradesFetch(Deps deps) : m_deps(std::move(deps)) {}

// Callbacks in flight own a copy of the shared pointer, so they can still read the flag after this
// object is gone.
TradesFetch::~TradesFetch() { *m_alive = false; }

std::string TradesFetch::relayPath(const std::string& conditionId, int pages)
{
    // Clamped here as well as in `fetch`, because this static method can be called on its own.
    pages = std::clamp(pages, 1, kMaxPages);
    // The full 20 pages ask for a fixed 20,000 rows; a smaller count asks for that many page
    // sizes.
    const int limit = pages == kMaxPages ? 20'000 : pages * ExchangeClient::kPageSize;
    return "/data/trades?market=" + urlEncode(conditionId) + "&limit=" + std::to_string(limit);
}

// Runs fn from a zero-delay timer instead of inside the caller, and drops it if the object is
// destroyed first.
void TradesFetch::later(std::function<void()> fn)
{
    m_deps.timers.start(0, [alive = m_alive, fn = std::move(fn)] {
        if (*alive)
            fn();
    });
}

void TradesFetch::fail(DataSource modo, const std::string& motivo, const Done& done)
{
    m_deps.diag.record("volume.historico.falhou",
                       bj::object{{"modo", nomeDoModo(modo)}, {"motivo", book::BookFoto::primeirosCaracteres(motivo, kMotivoMax)}});
    done(nullptr);
}

void TradesFetch::fetch(const std::string& conditionId, int pages, Done done)
{
    pages = std::clamp(pages, 1, kMaxPages);
    // Without a dataSource function the direct path is used.
    const DataSource modo = m_deps.dataSource ? m_deps.dataSource() : DataSource::Direct;
    if (modo == DataSource::Direct)
        fetchDirect(conditionId, pages, std::move(done));
    else
        fetchRelay(conditionId, pages, std::move(done));
}

void TradesFetch::fetchDirect(const std::string& conditionId, int pages, Done done)
{
    auto client = std::make_shared<ExchangeClient>(m_deps.http, std::string(), m_deps.dataApiBase);
    const auto alive = m_alive;
    // The lambda owns the client, which lives as long as the paging still holds this function.
    ExchangeClient::Fetch page = [client, alive](const std::string& path, JsonDone answer) {
        if (*alive) // a window gone: the pages stop here and nobody hears
            client->getDataApi(path, std::move(answer));
    };
    ExchangeClient::collectPages(
        std::move(page), "/v2/trades",
        {{"condition", conditionId}, {"taker_only", "true"}, {"limit", std::to_string(ExchangeClient::kPageSize)}}, pages,
        [this, alive, pages, done = std::move(done)](PageResult result) {
            if (!*alive)
                return;
            // An error discards the whole result, including pages already read; no partial list is
            // delivered. A status such as 503 is logged as "data-api 503", and without a status
            // the error's message is used.
            if (result.error) {
                const auto& e = *result.error;
                fail(DataSource::Direct, e.status > 0 ? "data-api " + std::to_string(e.status) : e.message, done);
                return;
            }
            // Truncation is recorded only at the page maximum; a caller that asked for fewer pages
            // gets its rows with no log entry.
            if (result.truncated && pages == kMaxPages)
                m_deps.diag.record("volume.historico.cortado", bj::object{{"linhas", result.rows.size()}});
            auto rows = std::make_shared<std::vector<TradeRow>>();
            rows->reserve(result.rows.size());
            for (const auto& row : result.rows)
                rows->push_back(TradeRow::from(row.get_object()));
            done(std::move(rows));
        });
}

void TradesFetch::fetchRelay(const std::string& conditionId, int pages, Done done)
{
    const VelkorEndpoint server(m_deps.http, m_deps.timers, m_deps.velkorBase);
    server.get(relayPath(conditionId, pages), 0, [this, alive = m_alive, done = std::move(done)](VelkorAnswer response) {
        if (!*alive)
            return;
        const DataSource modo = DataSource::Indirect;
        if (response.error) {
            fail(modo, response.error->message, done);
            return;
        }
        const auto body = json::parse(response.body);
        const bj::array* rows = nullptr;
        // Two answer shapes are accepted: a bare array of trades, or an object whose `data` member
        // is that array.
        if (body && body->is_array())
            rows = &body->get_array();
        else if (const bj::value* data = body ? json::member(*body, "data") : nullptr; data && data->is_array())
            rows = &data->get_array();
        if (!rows) {
            fail(modo, "negócios ilegíveis", done);
            return;
        }
        done(normalise(*rows));
    });
}

void TradesFetch::fetchCached(const std::string& conditionId, Done done)
{
    const Millis now = m_deps.clock.monotonicMs();
    // Age counts from the start of the request, finished or not: one begun at 0 is shared at
    // 59,999 ms and replaced at 60,000 ms.
    if (const auto it = m_cache.find(conditionId); it != m_cache.end() && now - it->second->em < kCacheMs) {
        const auto pending = it->second;
        // A finished entry answers through `later`, since Done must not run inside this call; an
        // unfinished one queues the caller for the shared answer.
        if (pending->done)
            later([pending, done = std::move(done)] { done(pending->rows); });
        else
            pending->waiting.push_back(std::move(done));
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->em = now;
    pending->waiting.push_back(std::move(done));
    // Stored before the fetch starts, so that callers arriving while it runs find it and join.
    m_cache[conditionId] = pending;
    // `this` needs no alive check here, because both fetch paths test the flag before they call
    // done.
    fetch(conditionId, kMaxPages, [this, conditionId, pending](TradeRows rows) {
        // The result is set before any waiter runs, so a waiter that asks again for the same
        // market sees a finished entry.
        pending->done = true;
        pending->rows = rows;
        if (!rows || rows->empty())
            if (const auto it = m_cache.find(conditionId); it != m_cache.end() && it->second == pending)
                m_cache.erase(it);
        // The list is moved out first, so nothing a waiter does to the entry can disturb the loop.
        const auto waiting = std::move(pending->waiting);
        pending->waiting.clear();
        for (const auto& w : waiting)
            w(rows);
    });
}

} // namespace velkor::market
