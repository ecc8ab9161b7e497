/*
 * Serves the simulated exchange's events as JSON in two ways. Listing and search filter m_order on
 * each request and write the hits afresh, with current prices and liquidity. The catalogue parts
 * are written once by rebuild and then served unchanged, with an ETag each, until the next
 * rebuild. Both go through eventJson and marketJson, which append to a string that already begins
 * with an opening brace. The order set in the constructor is the base for parts, search and
 * unsorted listings.
 */
#include "Catalogue.h"

#include "runtime/Json.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace velkor::sim {

namespace {

// Gives UTC with a final Z and no milliseconds, such as 2026-01-15T20:00:00Z.
std::string iso(Millis ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// The catalogue writes game start times as "2026-01-15 20:00:00+00", which clients read leniently.
std::string spaced(Millis ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + "+00";
}

std::optional<Millis> parseTime(const std::string& text)
{
    QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

// Three outcomes: the fallback when the parameter is absent, nothing when it is malformed, else
// the number cut to `max`. With a maximum of 500, "900" gives 500 and "-1" gives nothing.
std::optional<long> parseCount(const std::optional<std::string>& text, long fallback, long max)
{
    if (!text)
        return fallback;
    // Nine digits at most, 999,999,999, fit even a 32-bit long, so std::stol below cannot
    // overflow.
    if (text->empty() || text->size() > 9 || !std::all_of(text->begin(), text->end(), ::isdigit))
        return std::nullopt;
    return std::min(std::stol(*text), max);
}

void field(std::string& out, std::string_view key, std::string_view text)
{
    // `out` must already hold the opening brace: back() needs a character to look at, and the
    // brace marks the first field, which takes no comma.
    if (out.back() != '{')
        out += ',';
    json::writeString(out, key);
    out += ':';
    json::writeString(out, text);
}

// `value` goes in unquoted and unescaped, so it must be valid JSON already: a number, true or
// false, or a finished object or array.
void raw(std::string& out, std::string_view key, std::string_view value)
{
    if (out.back() != '{')
        out += ',';
    json::writeString(out, key);
    out += ':';
    out += value;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string jsonList(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += ',';
        json::writeString(out, texts[i]);
    }
    return out + "]";
}

} // namespace

Catalogue::Catalogue(const Exchange& exchange) : m_exchange(exchange)
{
    // Sorts indexes rather than events, since markets and lookups refer to an event by its place
    // in the world's list.
    const auto& events = exchange.world().events();
    for (std::size_t i = 0; i < events.size(); ++i)
        m_order.push_back(i);
    std::stable_sort(m_order.begin(), m_order.end(), [&](std::size_t a, std::size_t b) {
        const EventInfo& ea = events[a];
        const EventInfo& eb = events[b];
        // Sports events come first, by earliest start; the others follow, by largest volume. The
        // stable sort leaves ties in the world's order.
        if (ea.sports() != eb.sports())
            return ea.sports();
        if (ea.sports())
            return ea.startMs < eb.startMs;
        return ea.volume > eb.volume;
    });
    rebuild();
}

double Catalogue::liquidity(std::size_t market) const
{
    Micros total = 0;
    const OrderBook& book = m_exchange.book(market);
    // A buy level counts at its own price and a sell level at the mirrored one, the price of the
    // opposite outcome.
    for (const Side side : {Side::Buy, Side::Sell})
        book.forEachLevel(side, [&](Pips p, Micros s) { total += notional(side == Side::Buy ? p : OrderBook::mirror(p), s); });
    // Rounded to cents: 1234.567 becomes 1234.57.
    return std::round(microsValue(total) * 100) / 100;
}

std::string Catalogue::marketJson(std::size_t index) const
{
    const MarketInfo& m = m_exchange.market(index);
    const EventInfo& e = m_exchange.world().events()[m.event];
    // A market without a trade yet shows its fair price.
    const Pips p0 = m_exchange.lastTrade(TokenRef{index, 0}).value_or(m.fair);
    std::string out = "{";
    field(out, "id", m.id);
    field(out, "question", m.question);
    field(out, "conditionId", m.conditionId);
    field(out, "slug", m.slug);
    if (!m.groupItemTitle.empty())
        field(out, "groupItemTitle", m.groupItemTitle);
    if (!m.sportsMarketType.empty())
        field(out, "sportsMarketType", m.sportsMarketType);
    if (m.line)
        raw(out, "line", json::formatDecimal(*m.line));
    // The list is written as a text holding JSON, not as an array: ["Yes","No"] arrives inside
    // quotes with its own quotes escaped. Clients must parse it a second time; prices and token
    // ids work the same way.
    field(out, "outcomes", jsonList({m.outcomes[0], m.outcomes[1]}));
    field(out, "outcomePrices", jsonList({pipsText(p0), pipsText(OrderBook::mirror(p0))}));
    const std::string tokens = jsonList({m.tokenIds[0], m.tokenIds[1]});
    // The same two ids go under a different name by version, and a market carries only one of the
    // names.
    if (m.version == "v2") {
        field(out, "version", "v2");
        field(out, "positionIds", tokens);
    } else {
        field(out, "clobTokenIds", tokens);
    }
    // The event's volume is split evenly: 900 over 3 markets shows 300 on each. The event must
    // list at least this market, or the division has no meaning.
    raw(out, "volume", json::formatDecimal(std::round(e.volume / static_cast<double>(e.markets.size()))));
    raw(out, "liquidity", json::formatDecimal(liquidity(index)));
    if (e.sports())
        field(out, "gameStartTime", spaced(e.startMs));
    field(out, "endDate", iso(e.endMs));
    raw(out, "orderPriceMinTickSize", json::formatDecimal(pipsValue(m_exchange.book(index).tick())));
    raw(out, "orderMinSize", "5");
    raw(out, "negRisk", m.negRisk ? "true" : "false");
    raw(out, "active", "true");
    raw(out, "closed", "false");
    raw(out, "acceptingOrders", "true");
    raw(out, "enableOrderBook", "true");
    return out + "}";
}

std::string Catalogue::eventJson(std::size_t index, bool summary) const
{
    const EventInfo& e = m_exchange.world().events()[index];
    std::string out = "{";
    field(out, "id", e.id);
    field(out, "ticker", e.slug);
    field(out, "slug", e.slug);
    field(out, "title", e.title);
    field(out, "description", e.description);
    // A sports event counts as listed seven days before its game. The start_date_min filter in
    // events() repeats this rule, and the two must change together.
    field(out, "startDate", iso(e.sports() ? e.startMs - 7 * 86'400'000 : e.startMs));
    field(out, "endDate", iso(e.endMs));
    if (e.sports())
        field(out, "startTime", iso(e.startMs));
    raw(out, "active", "true");
    raw(out, "closed", "false");
    raw(out, "archived", "false");
    raw(out, "live", e.live ? "true" : "false");
    raw(out, "ended", "false");
    raw(out, "volume", json::formatDecimal(e.volume));
    // Derived from the total rather than measured: a volume of 900 shows 100.
    raw(out, "volume24hr", json::formatDecimal(std::round(e.volume / 9)));
    raw(out, "negRisk", e.negRisk ? "true" : "false");
    raw(out, "enableNegRisk", e.negRisk ? "true" : "false");
    std::string tags = "[";
    for (std::size_t i = 0; i < e.tags.size(); ++i) {
        if (i)
            tags += ',';
        std::string t = "{";
        field(t, "slug", e.tags[i].first);
        field(t, "label", e.tags[i].second);
        tags += t + "}";
    }
    raw(out, "tags", tags + "]");
    if (e.sports()) {
        std::string sport = "{";
        field(sport, "sport", e.league);
        field(sport, "image", e.leagueImage);
        raw(out, "sport", sport + "}");
        std::string series = "[{";
        field(series, "title", e.series);
        raw(out, "series", series + "}]");
        field(out, "gameId", e.gameId);
    }
    double liq = 0;
    for (const std::size_t m : e.markets)
        liq += liquidity(m);
    // Each market's figure is already in cents; rounding the sum again removes what adding doubles
    // leaves behind.
    raw(out, "liquidity", json::formatDecimal(std::round(liq * 100) / 100));
    // A summary replaces the markets with their count and one searchable text, the title followed
    // by every question, so an event can be found before its markets are fetched.
    if (summary) {
        std::string busca = e.title;
        for (const std::size_t m : e.markets)
            busca += " " + m_exchange.market(m).question;
        std::string resumo = "{";
        raw(resumo, "mercados", std::to_string(e.markets.size()));
        field(resumo, "busca", busca);
        field(resumo, "inicio", iso(e.startMs));
        raw(resumo, "volume", json::formatDecimal(e.volume));
        raw(resumo, "liquidity", json::formatDecimal(std::round(liq * 100) / 100));
        raw(out, "resumo", resumo + "}");
    } else {
        std::string markets = "[";
        for (std::size_t i = 0; i < e.markets.size(); ++i) {
            if (i)
                markets += ',';
            markets += marketJson(e.markets[i]);
        }
        raw(out, "markets", markets + "]");
    }
    return out + "}";
}

Reply Catalogue::events(const Request& request) const
{
    const auto& all = m_exchange.world().events();
    const auto limit = parseCount(request.param("limit"), 100, 500);
    const auto offset = parseCount(request.param("offset"), 0, 1'000'000);
    if (!limit || !offset)
        return Reply::error(400, "invalid limit or offset");
    // The names and the bounds share their indexes: 0 and 1 limit the start time, 2 the listing
    // date. A malformed time is refused rather than ignored.
    std::optional<Millis> bounds[3];
    const char* names[3] = {"start_time_min", "start_time_max", "start_date_min"};
    for (int i = 0; i < 3; ++i) {
        if (const auto text = request.param(names[i])) {
            bounds[i] = parseTime(*text);
            if (!bounds[i])
                return Reply::error(400, std::string("invalid ") + names[i]);
        }
    }
    const auto ids = request.params("id");
    const auto slugs = request.params("slug");
    const auto tag = request.param("tag_slug");
    const auto gameId = request.param("game_id");
    const bool liveOnly = request.param("live") == "true";
    const bool closedOnly = request.param("closed") == "true";
    std::vector<std::size_t> hits;
    for (const std::size_t i : m_order) {
        const EventInfo& e = all[i];
        if (closedOnly)
            break; // nothing here is closed
        // The filters add up, and an event must pass each one given. Within a repeated parameter
        // one match is enough: id=1 and id=2 together let both events through.
        if (!ids.empty() && std::find(ids.begin(), ids.end(), e.id) == ids.end())
            continue;
        if (!slugs.empty() && std::find(slugs.begin(), slugs.end(), e.slug) == slugs.end())
            continue;
        if (gameId && e.gameId != *gameId)
            continue;
        if (liveOnly && !e.live)
            continue;
        if (tag && std::none_of(e.tags.begin(), e.tags.end(), [&](const auto& t) { return t.first == *tag; }))
            continue;
        // Asking for a start time leaves out events that are not sports, even if their startMs
        // lies in the range.
        if ((bounds[0] || bounds[1]) && !e.sports())
            continue;
        // The bounds are inclusive: an event starting exactly at the minimum or the maximum stays.
        if (bounds[0] && e.startMs < *bounds[0])
            continue;
        if (bounds[1] && e.startMs > *bounds[1])
            continue;
        const Millis startDate = e.sports() ? e.startMs - 7 * 86'400'000 : e.startMs;
        if (bounds[2] && startDate < *bounds[2])
            continue;
        hits.push_back(i);
    }
    const auto order = request.param("order");
    const bool ascending = request.param("ascending") == "true";
    if (order) {
        auto keyOf = [&](std::size_t i) -> double {
            const EventInfo& e = all[i];
            if (*order == "startTime" || *order == "startDate")
                return static_cast<double>(e.startMs);
            if (*order == "volume24hr" || *order == "volume")
                return e.volume;
            // Any other order sorts by id as a number, so 9 comes before 10 when ascending. The
            // ids must be numeric, as std::stod throws on other text.
            return std::stod(e.id);
        };
        // Descending unless ascending=true. Equal keys keep the catalogue's order, so pages cut
        // from the same data do not shuffle ties.
        std::stable_sort(hits.begin(), hits.end(), [&](std::size_t a, std::size_t b) {
            return ascending ? keyOf(a) < keyOf(b) : keyOf(a) > keyOf(b);
        });
    }
    std::string out = "[";
    // `k` walks the hits and `n` counts those written: offset 100 with limit 50 gives hits 100 to
    // 149. An offset past the end or a limit of 0 gives an empty array.
    for (std::size_t k = static_cast<std::size_t>(*offset), n = 0; k < hits.size() && n < static_cast<std::size_t>(*limit); ++k, ++n) {
        if (n)
            out += ',';
        out += eventJson(hits[k]);
    }
    return Reply::json(out + "]");
}

Reply Catalogue::search(const Request& request) const
{
    const auto q = request.param("q");
    if (!q || q->empty())
        return Reply::error(400, "q is required");
    const auto limit = parseCount(request.param("limit_per_type"), 10, 100);
    if (!limit)
        return Reply::error(400, "invalid limit_per_type");
    const auto status = request.param("events_status").value_or("active");
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise never be pushed.
    for (const char c : lower(*q) + " ") {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    const auto& all = m_exchange.world().events();
    std::vector<std::size_t> hits;
    // Every event here is open, so asking for closed or resolved ones gives an empty result, not
    // an error.
    if (status != "closed" && status != "resolved") {
        for (const std::size_t i : m_order) {
            const EventInfo& e = all[i];
            std::string text = lower(e.title + " " + e.slug + " " + e.series);
            for (const auto& t : e.tags)
                text += " " + t.first;
            for (const std::size_t m : e.markets)
                text += " " + lower(m_exchange.market(m).question);
            // Each word must occur somewhere in the text, in any order and also inside a longer
            // word. A query of blanks has no words and so matches every event.
            if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; }))
                hits.push_back(i);
        }
    }
    std::string out = "{\"events\":[";
    const std::size_t shown = std::min(hits.size(), static_cast<std::size_t>(*limit));
    for (std::size_t k = 0; k < shown; ++k) {
        if (k)
            out += ',';
        out += eventJson(hits[k]);
    }
    out += "],\"tags\":[],\"profiles\":[],\"pagination\":{\"hasMore\":";
    // The total counts every hit while the list stops at the limit: 25 hits with a limit of 10
    // give hasMore true and totalResults 25.
    out += hits.size() > shown ? "true" : "false";
    out += ",\"totalResults\":" + std::to_string(hits.size()) + "}}";
    return Reply::json(std::move(out));
}

void Catalogue::rebuild()
{
    ++m_generations;
    // Differs after each rebuild even if no event changed: seed 7 and a count of 2 give "g7-2".
    m_generation = "g" + std::to_string(m_exchange.world().seed()) + "-" + std::to_string(m_generations);
    // At least kParts, and more once the events would exceed kEventsPerPart in each; the added
    // divisor minus one rounds the division up.
    const std::size_t parts = std::max(kParts, (m_order.size() + kEventsPerPart - 1) / kEventsPerPart);
    m_parts.assign(parts, {});
    // Rounded up as well, so no event is left over: 10 events in 4 parts give 3, 3, 3 and 1. With
    // 5 events the sizes are 2, 2, 1 and 0, and the empty part is still served as "[]".
    const std::size_t per = (m_order.size() + parts - 1) / parts;
    for (std::size_t p = 0; p < parts; ++p) {
        std::string body = "[";
        for (std::size_t k = p * per; k < std::min(m_order.size(), (p + 1) * per); ++k) {
            if (body.size() > 1)
                body += ',';
            // The last part is sent as summaries: clients complete those events on demand.
            body += eventJson(m_order[k], p == parts - 1);
        }
        body += "]";
        // The tag depends on the text alone, so a part that a rebuild leaves identical keeps its
        // tag and clients keep their copy. It must be computed before the body is moved away
        // below.
        const QByteArray digest
            = QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha1).toHex().left(20);
        m_parts[p] = Part{std::move(body), "\"" + digest.toStdString() + "\""};
    }
}

std::optional<std::size_t> Catalogue::partAsked(const Request& request)
{
    // No parameter means part 0, while a malformed one gives nothing.
    const auto parte = parseCount(request.param("parte").value_or("0"), 0, 1'000'000);
    return parte ? std::optional<std::size_t>(static_cast<std::size_t>(*parte)) : std::nullopt;
}

Reply Catalogue::part(const Request& request) const
{
    const auto fuso = request.param("fuso");
    if (fuso) {
        const std::string& f = *fuso;
        // Checked for form only; the part served does not depend on it. Up to five characters with
        // an optional minus pass, such as "-180". A lone minus needs its own test, because all_of
        // accepts the empty rest after it.
        const bool numeric = !f.empty() && f.size() < 6
            && std::all_of(f.begin() + (f[0] == '-' ? 1 : 0), f.end(), ::isdigit) && f != "-";
        if (!numeric)
            return Reply::detail(400, "fuso inválido");
    }
    const auto parte = partAsked(request);
    // A malformed number and a part beyond the last get the same 404.
    if (!parte || *parte >= m_parts.size())
        return Reply::detail(404, "parte inexistente");
    const Part& p = m_parts[*parte];
    Reply reply;
    reply.headers = {{"X-Catalogo-Partes", std::to_string(m_parts.size())},
                     {"X-Catalogo-Geracao", m_generation},
                     {"ETag", p.etag},
                     {"Cache-Control", "no-cache"}};
    // The headers are already set, so a 304 still tells the client the current generation and
    // number of parts. The comparison is with the exact quoted tag; any other header text gets the
    // full body.
    if (request.header("If-None-Match") == p.etag) {
        reply.status = 304;
        return reply;
    }
    reply.body = p.body;
    return reply;
}

} // namespace velkor::sim
