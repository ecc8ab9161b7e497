/*
 * Maps HTTP requests by path to the simulated exchange, trading, catalogue, relayer, account and
 * release parts, and answers some small routes from its own fields. handle() takes the admin
 * routes and the address manifest first, then asks for an armed HTTP fault, then goes through the
 * public bases until one matches. The admin routes change the state that the public routes read:
 * the books, the faults, the traders, the canned region and status answers and the server
 * assignment. Order matters in the long chains of path tests, because an earlier match ends the
 * search.
 */
#include "Router.h"

#include "Wire.h"

#include "crypto/Address.h"

#include "runtime/Json.h"

#include <QByteArray>

#include <algorithm>
#include <variant>

namespace velkor::sim {

namespace {

namespace bj = boost::json;

// A text shorter than the prefix is no problem: substr clamps the length, and the shorter piece
// then compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lowerText(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A price or size from JSON: decimal text or a number, at most `decimals` decimals, exact.
std::optional<std::int64_t> scaledOf(const bj::value& body, std::string_view key, int decimals)
{
    const auto* v = json::member(body, key);
    if (!v)
        return std::nullopt;
    // Text goes to the parser as it stands, so "0.12345" fails at 4 decimals instead of being
    // rounded.
    if (v->is_string())
        return parseScaled(std::string_view(v->get_string()), decimals);
    // A JSON number is first written back as decimal text, so both forms pass through the same
    // parser and meet the same limit on decimals. Negative numbers are refused before that.
    const auto n = json::asNumber(*v);
    if (!n || *n < 0)
        return std::nullopt;
    return parseScaled(json::formatDecimal(*n), decimals);
}

// Gives one "key":"value" member with both sides escaped and no comma, so callers put the
// separators and braces themselves.
std::string str(std::string_view key, std::string_view value)
{
    std::string out;
    json::writeString(out, key);
    out += ':';
    json::writeString(out, value);
    return out;
}

// Whole seconds, with the rest cut off: 1999 ms gives "1".
std::string seconds(Millis ms) { return std::to_string(ms / 1000); }

// Key 15 becomes the text "k15" and then "azE1". The URL alphabet keeps '+' and '/' out of the
// query string.
std::string encodeCursor(std::uint64_t key)
{
    return QByteArray::fromStdString("k" + std::to_string(key)).toBase64(QByteArray::Base64UrlEncoding).toStdString();
}

std::optional<std::uint64_t> decodeCursor(const std::string& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::Base64UrlEncoding);
    // The leading 'k' marks a cursor made by encodeCursor(), and at least one character must
    // follow it. The number check below then refuses a tail that is not an unsigned 64-bit number.
    if (!decoded || decoded.decoded.size() < 2 || decoded.decoded.at(0) != 'k')
        return std::nullopt;
    bool ok = false;
    const qulonglong key = decoded.decoded.mid(1).toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(key) : std::nullopt;
}

} // namespace

Router::Router(Parts parts) : m_p(std::move(parts)) {}

std::vector<std::pair<std::string, std::string>> Router::addresses() const
{
    std::string ws = m_origin;
    ws.replace(0, 4, "ws");
    return {
        {"clob", m_origin + std::string(paths::kClob)},
        {"market-ws", ws + std::string(paths::kMarketWs)},
        {"user-ws", ws + std::string(paths::kUserWs)},
        {"data-api", m_origin + std::string(paths::kDataApi)},
        {"gamma", m_origin + std::string(paths::kGamma)},
        {"web", m_origin + std::string(paths::kWeb)},
        {"status", m_origin + std::string(paths::kStatus)},
        {"velkor", m_origin + std::string(paths::kVelkor)},
        {"update", m_origin + std::string(paths::kUpdate)},
        {"key-reveal", m_origin + std::string(paths::kKeyReveal)},
        {"admin", m_origin + std::string(paths::kAdmin)},
    };
}

// Writes the pairs of addresses() as one flat JSON object, in the order of that list. An address
// added there shows up here without further work.
std::string Router::manifest() const
{
    std::string out = "{";
    bool first = true;
    for (const auto& [id, address] : addresses()) {
        if (!first)
            out += ',';
        first = false;
        out += str(id, address);
    }
    return out + "}";
}

Reply Router::handle(const Request& request)
{
    const std::string_view path = request.path;
    // Admin routes and the manifest are answered before an HTTP fault is looked up, so an armed
    // fault cannot block the request that clears it.
    if (startsWith(path, paths::kAdmin))
        return admin(request, path.substr(paths::kAdmin.size()));
    if (path == paths::kManifest)
        return Reply::json(manifest());
    // A fault taken here ends the request before the routes below, so such a request is not
    // counted in m_servidores and changes no other state of the router.
    if (auto fault = m_p.faults.takeHttp(request.path))
        return *fault;
    if (startsWith(path, paths::kClob)) {
        // The trading part is asked first and answers nothing for paths that are not its own;
        // those go on to the public market routes in clob(). The data API below works the same
        // way.
        if (auto reply = m_p.trading.clob(request, path.substr(paths::kClob.size())))
            return *reply;
        return clob(request, path.substr(paths::kClob.size()));
    }
    if (startsWith(path, paths::kDataApi)) {
        if (auto reply = m_p.trading.dataApi(request, path.substr(paths::kDataApi.size())))
            return *reply;
        return dataApi(request, path.substr(paths::kDataApi.size()));
    }
    if (path == std::string(paths::kGamma) + "/public-profile")
        return *m_p.trading.publicProfile(request);
    // Both bases reach the same velkor() routes and the same state. What differs is the name under
    // which the request is counted, and adminServidor() reports those counts to show which server
    // a client used.
    for (const auto& [base, nome] : {std::pair{paths::kVelkor, "central"}, std::pair{paths::kVelkorSegundo, "segundo"}})
        if (startsWith(path, base)) {
            ServidorVisto& visto = m_servidores[nome];
            ++visto.pedidos;
            // Book reads are counted apart as well as in the total, so one book request raises
            // both pedidos and livros.
            if (startsWith(path.substr(base.size()), "/order/book/"))
                ++visto.livros;
            return velkor(request, path.substr(base.size()));
        }
    // Stands for a server that is down: the request is counted, then refused with 503 whatever its
    // path or method.
    if (startsWith(path, paths::kVelkorMorto)) {
        ++m_servidores["morto"].pedidos;
        return Reply::detail(503, "servidor fora do ar");
    }
    if (path == std::string(paths::kGamma) + "/events")
        return m_p.catalogue.events(request);
    if (path == std::string(paths::kGamma) + "/public-search")
        return m_p.catalogue.search(request);
    if (path == std::string(paths::kWeb) + "/api/geoblock") {
        // A canned body or a status other than 200 replaces the well-formed answer. With a status
        // alone, the body sent is empty.
        if (m_regionCanned.body || m_regionCanned.status != 200)
            return Reply::json(m_regionCanned.body.value_or(""), m_regionCanned.status);
        return Reply::json("{\"blocked\":" + std::string(m_regionBlocked ? "true" : "false") + ",\"ip\":\"127.0.0.1\","
                           + str("country", m_country) + "," + str("region", m_regionCode) + "}");
    }
    // The page answers on its base, with or without a closing slash, and on summary.json. The
    // canned answer set through the admin route wins here as it does for the region.
    if (path == paths::kStatus || path == std::string(paths::kStatus) + "/" || path == std::string(paths::kStatus) + "/summary.json") {
        if (m_statusCanned.body || m_statusCanned.status != 200)
            return Reply::json(m_statusCanned.body.value_or(""), m_statusCanned.status);
        // m_incidents already holds JSON text for a list, so it goes in without quotes or
        // escaping, unlike the status text.
        return Reply::json("{\"page\":{\"name\":\"Velkor simulated exchange\",\"url\":\"" + m_origin + std::string(paths::kStatus)
                           + "\"," + str("status", m_pageStatus) + "},\"activeIncidents\":" + m_incidents
                           + ",\"activeMaintenances\":[]}");
    }
    if (path == paths::kKeyReveal) {
        Reply page = Reply::json("<!doctype html><title>Exportar a chave (simulador)</title><p>Página de exportar a chave</p>");
        page.contentType = "text/html; charset=utf-8";
        return page;
    }
    if (path == paths::kUpdate)
        return m_releases.manifest();
    // Matches just the exact path of the published package. Other paths under the same prefix fall
    // through to the 404.
    if (auto package = m_releases.package(request))
        return *package;
    return Reply::error(404, "not found");
}

// The read-only market routes that trading left unanswered. Methods other than GET are refused
// before the path is looked at, so an unknown path with POST gives 405 and not 404.
Reply Router::clob(const Request& request, std::string_view path)
{
    if (request.method != "GET")
        return Reply::error(405, "method not allowed");
    // Gives either the token or the finished error reply. It is a lambda so that the parameter is
    // checked just for the routes that need it.
    const auto tokenParam = [&]() -> std::variant<TokenRef, Reply> {
        const auto token = request.param("token_id");
        if (!token || token->empty())
            return Reply::error(400, "Invalid payload: token_id is required");
        const auto ref = m_p.exchange.token(*token);
        if (!ref)
            return Reply::error(404, "No orderbook exists for the requested token id");
        return *ref;
    };
    if (path == "/time")
        return Reply::json(seconds(m_p.exchange.nowMs()));
    // A missing token_id goes on as an empty text, which snapshot() refuses with 400.
    if (path == "/book") {
        const auto token = request.param("token_id");
        return snapshot(request, token.value_or(""), false);
    }
    // Both routes need the same token lookup. The tick belongs to the market's book and the
    // neg_risk flag to the market, so the two tokens of a market give equal answers.
    if (path == "/tick-size" || path == "/neg-risk") {
        auto ref = tokenParam();
        if (auto* error = std::get_if<Reply>(&ref))
            return *error;
        const TokenRef r = std::get<TokenRef>(ref);
        if (path == "/tick-size")
            return Reply::json("{\"minimum_tick_size\":" + json::formatDecimal(pipsValue(m_p.exchange.book(r.market).tick())) + "}");
        return Reply::json(std::string("{\"neg_risk\":") + (m_p.exchange.market(r.market).negRisk ? "true" : "false") + "}");
    }
    // The path's tail after the 18 characters of the prefix is the token id. The first two token
    // ids of its market are returned in fixed order, whichever of them was asked for.
    if (startsWith(path, "/markets-by-token/")) {
        const auto ref = m_p.exchange.token(path.substr(18));
        if (!ref)
            return Reply::error(404, "market not found");
        const MarketInfo& m = m_p.exchange.market(ref->market);
        return Reply::json("{" + str("condition_id", m.conditionId) + "," + str("primary_token_id", m.tokenIds[0]) + ","
                           + str("secondary_token_id", m.tokenIds[1]) + "}");
    }
    // The tail after the 14-character prefix is a condition id. The tick is read from the live
    // book, so a change made through the admin route shows in the next answer.
    if (startsWith(path, "/clob-markets/")) {
        const auto market = m_p.exchange.marketByCondition(path.substr(14));
        if (!market)
            return Reply::error(404, "market not found");
        const MarketInfo& m = m_p.exchange.market(*market);
        std::string out = "{" + str("condition_id", m.conditionId) + ",\"tokens\":[";
        for (int o = 0; o < 2; ++o) {
            if (o)
                out += ',';
            out += "{" + str("token_id", m.tokenIds[static_cast<std::size_t>(o)]) + ","
                + str("outcome", m.outcomes[static_cast<std::size_t>(o)]) + "}";
        }
        out += "],\"minimum_tick_size\":" + json::formatDecimal(pipsValue(m_p.exchange.book(*market).tick()));
        out += ",\"minimum_order_size\":5,\"neg_risk\":";
        out += m.negRisk ? "true" : "false";
        out += ",\"accepting_orders\":true," + str("v", m.version);
        // The fee object is left out as a whole when the market has no fee, so a client must treat
        // a missing "fd" as such.
        if (m.fee) {
            out += ",\"fd\":{\"r\":" + json::formatDecimal(m.fee->rate) + ",\"e\":" + json::formatDecimal(m.fee->exponent)
                + ",\"to\":" + (m.fee->takerOnly ? "true" : "false") + "}";
        }
        return Reply::json(out + "}");
    }
    return Reply::error(404, "not found");
}

// Serves one token's book for both the public route and the server's route. The relay flag changes
// just the shape of the errors, not the book or the faults.
Reply Router::snapshot(const Request& request, const std::string& token, bool relay)
{
    (void)request;
    const auto ref = m_p.exchange.token(token);
    const auto bad = [&](int status, std::string_view text) {
        return relay ? Reply::detail(status, text) : Reply::error(status, text);
    };
    if (token.empty())
        return bad(400, "Invalid payload: token_id is required");
    if (!ref)
        return bad(404, "No orderbook exists for the requested token id");
    // The fault is asked for after the token has been checked, so a request with a missing or
    // unknown token gets its own error and never reaches the armed snapshot faults.
    const auto fault = m_p.faults.takeSnapshot(token);
    if (fault && fault->mode == Faults::SnapshotMode::Fail)
        return bad(fault->status, "snapshot failed (fault)");
    // A crossing fault is passed into the book writer and a delay is set on the finished reply. In
    // both cases the status stays that of a normal answer.
    Reply reply = Reply::json(wire::restBook(m_p.exchange, *ref, fault && fault->mode == Faults::SnapshotMode::Cross));
    if (fault && fault->mode == Faults::SnapshotMode::Delay)
        reply.delayMs = fault->delayMs;
    return reply;
}

// Builds the trade list for two callers. With plainList it is a bare array with higher limits and
// no cursor; without it, the rows sit under "data" with a pagination object. The exchange is
// walked once, and the row lambda filters, counts and writes.
Reply Router::trades(const Request& request, const std::string& condition, bool plainList)
{
    std::optional<std::size_t> market;
    if (!condition.empty()) {
        market = m_p.exchange.marketByCondition(condition);
        // An unknown condition is an empty list and not an error, in the shape that the caller
        // expects.
        if (!market)
            return plainList ? Reply::json("[]") : Reply::json("{\"data\":[]}");
    }
    const auto limitText = request.param("limit");
    long limit = plainList ? 1000 : 100;
    if (limitText) {
        // Six digits at most keep std::stol well within range, and the digit test keeps it from
        // throwing or reading a sign. Zero is refused; larger values are lowered to the cap below,
        // so 999999 gives 20000 rows for the plain list and 1000 otherwise.
        if (limitText->empty() || limitText->size() > 6 || !std::all_of(limitText->begin(), limitText->end(), ::isdigit)
            || std::stol(*limitText) == 0)
            return plainList ? Reply::detail(400, "limit inválido") : Reply::error(400, "invalid limit");
        limit = std::min(std::stol(*limitText), plainList ? 20'000L : 1'000L);
    }
    // Maker rows are added just when the parameter is exactly "false". Leaving it out, or giving
    // another text, lists taker rows alone.
    const bool takerOnly = request.param("taker_only") != "false";
    const auto asset = request.param("asset");
    const auto user = request.param("user");
    // Rows are keyed 2 × trade + 1 for the taker's row and 2 × trade for the maker's, newest first.
    std::uint64_t startKey = m_p.exchange.nextTradeSeq() * 2 + 1;
    // The cursor names the first row to serve, not the last one served, so startKey is inclusive.
    // The plain list ignores a cursor.
    if (const auto cursor = request.param("cursor"); cursor && !plainList) {
        const auto key = decodeCursor(*cursor);
        if (!key)
            return Reply::error(400, "invalid cursor");
        startKey = *key;
    }
    std::string rows;
    long count = 0;
    std::optional<std::uint64_t> next;
    auto row = [&](const Trade& t, bool taker) {
        // The maker can have traded the other outcome of the market, so the token, side, price and
        // owner of a row all come from the same side of the trade.
        const TokenRef ref{t.market, taker ? t.outcome : t.makerOutcome};
        const MarketInfo& m = m_p.exchange.market(t.market);
        const std::string& tokenId = m_p.exchange.tokenId(ref);
        // The asset and user filters run before the count, so the limit applies to rows that
        // match. On a full page, a row that fails them cannot become the next cursor.
        if (asset && *asset != tokenId)
            return;
        // The asked address is lowered and then compared with the owner name as stored. It must be
        // the owner of this row's side; being the other party of the trade is not enough.
        if (user && lowerText(*user) != m_p.exchange.ownerName(taker ? t.takerOwner : t.makerOwner))
            return;
        const std::uint64_t key = t.seq * 2 + (taker ? 1 : 0);
        // Needed when a page ended between the two rows of one trade. With a cursor of 14, trade 7
        // is walked again: its taker row (15) is skipped and its maker row (14) is served.
        if (key > startKey)
            return;
        // The first matching row past the limit is not written; its key becomes the cursor. It is
        // set once, so a maker row that follows in the same trade does not overwrite it.
        if (count == limit) {
            if (!next)
                next = key;
            return;
        }
        if (count++)
            rows += ',';
        rows += "{" + str("proxyWallet", m_p.exchange.ownerName(taker ? t.takerOwner : t.makerOwner)) + ","
            + str("side", sideText(taker ? t.side : t.makerSide)) + "," + str("asset", tokenId) + ","
            + str("conditionId", m.conditionId) + ",\"size\":" + microsText(t.size)
            + ",\"price\":" + pipsText(taker ? t.price : t.makerPrice) + ",\"timestamp\":" + seconds(t.timeMs) + ","
            + str("title", m.question) + "," + str("slug", m.slug) + ","
            + str("eventSlug", m_p.exchange.world().events()[m.event].slug) + ","
            + str("outcome", m.outcomes[static_cast<std::size_t>(ref.outcome)])
            + ",\"outcomeIndex\":" + std::to_string(ref.outcome) + "," + str("transactionHash", m_p.exchange.txHashText(t.match))
            + "," + str("type", "TRADE") + "}";
    };
    // Halving the key gives the trade: 14 and 15 both give 7, so the bound passed is 8. The taker
    // row comes first because its key is the higher one, which keeps the keys falling.
    m_p.exchange.forEachTrade(market, startKey / 2 + 1, [&](const Trade& t) {
        row(t, true);
        if (!takerOnly)
            row(t, false);
        // The walk goes on until a row beyond the page has been found, so a page that is exactly
        // full with nothing after it carries no next_cursor.
        return !next;
    });
    if (plainList)
        return Reply::json("[" + rows + "]");
    std::string out = "{\"data\":[" + rows + "],\"pagination\":{";
    if (next)
        out += str("next_cursor", encodeCursor(*next));
    return Reply::json(out + "}}");
}

Reply Router::dataApi(const Request& request, std::string_view path)
{
    if (path == "/v2/trades" || path == "/trades") {
        // "condition" wins when both parameters are given; "market" is the second choice. With
        // neither, the trades of all markets are listed.
        const auto condition = request.param("condition") ? request.param("condition") : request.param("market");
        return trades(request, condition.value_or(""), false);
    }
    return Reply::error(404, "not found");
}

// Routes of the Velkor server, with the base already removed. Its own paths are tried first, then
// the relayer, then the account part. Most errors use the "detail" form.
Reply Router::velkor(const Request& request, std::string_view path)
{
    if (startsWith(path, "/order/book/"))
        return snapshot(request, std::string(path.substr(12)), true);
    // Unlike the data API, this route insists on a market, so an empty one never turns into a list
    // over all markets.
    if (path == "/data/trades") {
        const auto market = request.param("market");
        if (!market || market->empty())
            return Reply::detail(400, "market é obrigatório");
        return trades(request, *market, true);
    }
    if (path == "/gamma/catalogo") {
        const auto parte = Catalogue::partAsked(request);
        // The fault is looked up just when the request names a part; a request without one goes
        // straight to the catalogue.
        if (const auto fault = parte ? m_p.faults.takeCataloguePart(*parte) : std::nullopt) {
            if (*fault == Faults::CatalogueMode::Hang) {
                Reply never;
                never.never = true;
                return never;
            }
            if (*fault == Faults::CatalogueMode::Fail)
                return Reply::error(500, "Internal Server Error");
            Request whole = request; // the part's text, never a 304, but without its count
            // A matching If-None-Match could give a 304 without text. Taking it out of a copy
            // forces the full part and leaves the caller's request as it was.
            std::erase_if(whole.headers, [](const HttpHeader& h) { return sameHeaderName(h.name, "If-None-Match"); });
            Reply bare = m_p.catalogue.part(whole);
            std::erase_if(bare.headers, [](const auto& h) { return h.name == "X-Catalogo-Partes"; });
            return bare;
        }
        return m_p.catalogue.part(request);
    }
    if (path == "/gamma/events")
        return m_p.catalogue.events(request);
    if (path == "/gamma/public-search")
        return m_p.catalogue.search(request);
    if (path == "/servidor/dados")
        return Reply::json("{" + str("dados", m_dados) + "}");
    if (path == "/servidor/atribuir")
        return atribuir(request);
    // Binding is a POST on the bare path and lookup a GET with the nickname after a slash. The
    // other combinations fall through to the 404 at the end, unless the relayer or the account
    // part answers them.
    if (path == paths::kNickname && request.method == "POST")
        return m_nicknames.bind(request);
    if (startsWith(path, std::string(paths::kNickname) + "/") && request.method == "GET")
        return m_nicknames.lookup(path.substr(paths::kNickname.size() + 1));
    if (path == "/auth/time")
        return Reply::json("{\"time\":" + seconds(m_p.exchange.nowMs()) + ",\"ms\":" + std::to_string(m_p.exchange.nowMs()) + "}");
    if (auto reply = m_p.relayer.route(request, path))
        return *reply;
    // The account part also gets the wallet last seen by atribuir() or set through the admin
    // route, so its answers can depend on an earlier request.
    if (auto reply = m_p.account.route(request, path, m_ultimaCarteira))
        return *reply;
    return Reply::detail(404, "Not Found");
}

// Names the server behind a relay socket path, with the same names that handle() uses as keys for
// its counts. A path that belongs to neither gives nothing.
std::optional<std::string> Router::relayServer(std::string_view path)
{
    if (path == paths::kRelayWs)
        return "central";
    if (path == paths::kRelayWsSegundo)
        return "segundo";
    return std::nullopt;
}

// Answers which server a wallet should use, following the mode set by adminServidor(). The address
// given is a base that handle() serves, except in mode "api", where it is the admin's own text.
Reply Router::atribuir(const Request& request)
{
    // Counted before the checks, so refused requests and those answered with the "falha" error are
    // in the number too.
    ++m_atribuicoes;
    // The wallet is remembered even when the answer is an error, and a request without one empties
    // the remembered value.
    m_ultimaCarteira = request.param("wallet").value_or("");
    if (m_ultimaCarteira.empty())
        return Reply::detail(400, "wallet é obrigatório");
    if (m_atribuicao == "falha")
        return Reply::detail(503, "atribuição indisponível");
    // These defaults serve the mode "central"; the branches below replace both the name and the
    // address.
    std::string nome = "sim";
    std::string api = m_origin + std::string(paths::kVelkor);
    if (m_atribuicao == "segundo") {
        nome = "sim-2";
        api = m_origin + std::string(paths::kVelkorSegundo);
    } else if (m_atribuicao == "morto") {
        nome = "sim-morto";
        api = m_origin + std::string(paths::kVelkorMorto);
    } else if (m_atribuicao == "api") {
        nome = m_atribuicaoNome;
        api = m_atribuicaoApi;
    }
    return Reply::json("{" + str("nome", nome) + "," + str("api", api) + ",\"fixo\":" + (m_atribuicaoFixo ? "true" : "false") + "}");
}

// GET reports the state; POST changes it first and then gives the same report. The mode and the
// wallet can be set apart, and the one left out keeps its value.
Reply Router::adminServidor(const Request& request)
{
    if (request.method == "POST") {
        const auto body = json::parse(request.body.empty() ? "{}" : request.body);
        const auto modo = body ? json::stringOf(*body, "modo") : std::nullopt;
        const auto carteira = body ? json::stringOf(*body, "carteira") : std::nullopt;
        if (carteira && !crypto::Address::parse(*carteira))
            return Reply::error(400, "carteira must be an address");
        // A body that did not parse leaves both values empty and is refused here, so the reads
        // through *body further down have a value to work on.
        if ((!modo && !carteira)
            || (modo && *modo != "central" && *modo != "segundo" && *modo != "morto" && *modo != "falha" && *modo != "api"))
            return Reply::error(400, "modo must be central, segundo, morto, falha or api");
        const auto api = json::stringOf(*body, "api");
        if (modo == "api" && !api)
            return Reply::error(400, "modo api needs api (a text)");
        // Setting a mode also resets the address, name and fixo flag to the body's values or to
        // their defaults. Sending the mode "segundo" after "api" therefore drops the earlier
        // address.
        if (modo) {
            m_atribuicao = *modo;
            m_atribuicaoApi = api.value_or("");
            m_atribuicaoNome = json::stringOf(*body, "nome").value_or("sim-x");
            m_atribuicaoFixo = json::boolOf(*body, "fixo").value_or(false);
        }
        if (carteira)
            m_ultimaCarteira = *carteira;
    }
    std::string out = "{" + str("modo", m_atribuicao) + ",\"atribuicoes\":" + std::to_string(m_atribuicoes) + ","
        + str("carteira", m_ultimaCarteira) + ",\"servidores\":{";
    bool first = true;
    // Counts run from the start of the router and are not reset by a change of mode, so a test
    // should compare two reports.
    for (const auto& [nome, visto] : m_servidores) {
        if (!first)
            out += ',';
        first = false;
        json::writeString(out, nome);
        out += ":{\"pedidos\":" + std::to_string(visto.pedidos) + ",\"livros\":" + std::to_string(visto.livros)
            + ",\"relays\":" + std::to_string(visto.relays) + "}";
    }
    return Reply::json(out + "}}");
}

// Places an order without a signature or a wallet check, under an owner name taken from the body
// or "admin". The checks here cover the form; the exchange decides on the order itself and its
// refusal text is passed on.
Reply Router::placeAdminOrder(const Request& request)
{
    const auto body = json::parse(request.body);
    if (!body || !body->is_object())
        return Reply::error(400, "Invalid order payload: body is not a JSON object");
    const auto token = json::stringOf(*body, "token_id");
    const auto sideName = json::stringOf(*body, "side");
    // Price and size are tested for presence alone here, so that a value present but malformed
    // gets its own message below.
    if (!token || !sideName || !json::member(*body, "price") || !json::member(*body, "size"))
        return Reply::error(400, "Invalid order payload: token_id, side, price and size are required");
    const auto side = parseSide(*sideName);
    if (!side)
        return Reply::error(400, "Invalid order payload: side must be BUY or SELL");
    const auto ref = m_p.exchange.token(*token);
    if (!ref)
        return Reply::error(400, "Invalid order payload: unknown token_id");
    // Prices take at most 4 decimals and sizes at most 6, given as a JSON number or as text. More
    // decimals are refused and not rounded.
    const auto price = scaledOf(*body, "price", 4);
    if (!price)
        return Reply::error(400, "invalid price: not a decimal of at most 4 places");
    const auto size = scaledOf(*body, "size", 6);
    if (!size)
        return Reply::error(400, "invalid size: not a decimal share count");
    const std::string owner = json::stringOf(*body, "owner").value_or("admin");
    const PlaceResult r = m_p.exchange.place(*ref, *side, *price, *size, m_p.exchange.owner(owner));
    // The exchange's text goes out under both "errorMsg" and "error", with status 400.
    // afterChange() is not run, since the order was refused.
    if (!r.ok()) {
        std::string out = "{\"success\":false,";
        out += str("errorMsg", r.error) + "," + str("error", r.error) + ",\"orderID\":\"\",\"status\":\"\"}";
        return Reply::json(out, 400);
    }
    m_p.afterChange();
    std::string ids;
    // At most one id is listed: that of the first trade, even when the order matched several
    // times. Without a trade the list is empty.
    if (!r.trades.empty())
        json::writeString(ids, m_p.exchange.tradeIdText(r.trades.front()));
    return Reply::json("{\"success\":true,\"errorMsg\":\"\"," + str("orderID", m_p.exchange.orderIdText(r.id)) + ","
                       + str("status", r.status) + "," + str("makingAmount", microsText(r.makingAmount)) + ","
                       + str("takingAmount", microsText(r.takingAmount)) + ",\"tradeIDs\":[" + ids + "]}");
}

// Cancels by the order id text and needs no owner. A missing id is a 400, while an id that is
// malformed, unknown or already gone is a normal answer that lists it under not_canceled.
Reply Router::cancelAdminOrder(const Request& request)
{
    const auto body = json::parse(request.body);
    const auto id = body ? json::stringOf(*body, "orderID") : std::nullopt;
    if (!id)
        return Reply::error(400, "Invalid payload: orderID is required");
    const auto parsed = m_p.exchange.parseOrderId(*id);
    std::string idText;
    // The id is echoed as the caller wrote it, escaped, because it serves as a JSON key in one
    // answer and as a list item in the other.
    json::writeString(idText, *id);
    if (!parsed || !m_p.exchange.cancel(*parsed))
        return Reply::json("{\"canceled\":[],\"not_canceled\":{" + idText + ":\"order not found or already canceled\"}}");
    m_p.afterChange();
    return Reply::json("{\"canceled\":[" + idText + "],\"not_canceled\":{}}");
}

// Reads the fields that several kinds share, then handles the kind named by the path. Kinds that
// count requests arm a record in m_p.faults and answer how many are armed; drop, freeze and clock
// act at once.
Reply Router::armFault(std::string_view kind, const Request& request)
{
    const auto parsed = json::parse(request.body.empty() ? "{}" : request.body);
    if (!parsed || !parsed->is_object())
        return Reply::error(400, "body is not a JSON object");
    const bj::value& body = *parsed;
    const auto count = json::integerOf(body, "count").value_or(1);
    // Worked out here but tested by the kinds that use it, since others read "count" in another
    // way or not at all.
    const bool countOk = count >= 1 && count <= 1'000'000;
    // -1: all channels, -2: not a channel name.
    const auto channelName = json::stringOf(body, "channel").value_or("all");
    // "user" is not in this list, so it comes out as -2. Dropping user sockets is therefore
    // handled before the kinds that need a market or relay channel.
    const int channel = channelName == "market" ? static_cast<int>(Channel::Market)
        : channelName == "orderbook"            ? static_cast<int>(Channel::Relay)
        : channelName == "all"                  ? -1
                                                : -2;
    if (kind == "drop" && channelName == "user")
        return Reply::json("{\"dropped\":" + std::to_string(m_p.user.drop()) + "}");
    // Market-data faults may name one token: only its sockets and its snapshots meet them.
    const auto tokenId = json::stringOf(body, "token_id");
    const auto tokenRef = tokenId ? m_p.exchange.token(*tokenId) : std::nullopt;
    // An unknown token is refused just for the kinds that can be limited to one token. The others
    // ignore the field.
    if (tokenId && !tokenRef && (kind == "drop" || kind == "freeze" || kind == "snapshot"))
        return Reply::error(400, "unknown token_id");
    if (kind == "order" || kind == "user") {
        if (!countOk)
            return Reply::error(400, "count must be between 1 and 1000000");
        // Order and user faults share one record, and the kind must fit the mode: "freeze" under
        // order is refused. The status mode takes 425 or 500 and replaces the whole record, which
        // is why it sets the count again.
        Faults::Trading f;
        f.remaining = static_cast<int>(count);
        const auto mode = json::stringOf(body, "mode").value_or("");
        const auto status = json::integerOf(body, "status").value_or(0);
        if (kind == "order" && mode == "timeout")
            f.mode = Faults::TradingMode::OrderTimeout;
        else if (kind == "order" && mode == "status" && (status == 425 || status == 500))
            f = {Faults::TradingMode::OrderStatus, static_cast<int>(status), static_cast<int>(count)};
        else if (kind == "order" && mode == "delayed")
            f.mode = Faults::TradingMode::DelayedStatus;
        else if (kind == "order" && mode == "silent-cancel")
            f.mode = Faults::TradingMode::SilentCancel;
        else if (kind == "order" && mode == "settling")
            f.mode = Faults::TradingMode::SettlementLag;
        else if (kind == "order" && mode == "bare-balance")
            f.mode = Faults::TradingMode::BareBalance;
        else if (kind == "user" && mode == "duplicate")
            f.mode = Faults::TradingMode::DuplicateUserEvent;
        else if (kind == "user" && mode == "freeze")
            f.mode = Faults::TradingMode::FreezeUser;
        else if (kind == "user" && mode == "fail")
            f.mode = Faults::TradingMode::FailTrade;
        else
            return Reply::error(400, kind == "order" ? "mode must be timeout, delayed, silent-cancel, settling, bare-balance, "
                                                       "or status with status 425 or 500"
                                                     : "mode must be duplicate, freeze or fail");
        m_p.faults.arm(f);
        return Reply::json("{\"armed\":" + std::to_string(m_p.faults.armed()) + "}");
    }
    if (kind == "drop") {
        if (channel == -2)
            return Reply::error(400, "channel must be market, orderbook, user or all");
        const auto which = channel < 0 ? std::nullopt : std::optional<Channel>(static_cast<Channel>(channel));
        // Dropping "all" includes the user sockets, unless a token is named: then just the market
        // and relay sockets of that token are dropped.
        const std::size_t users = channel < 0 && !tokenRef ? m_p.user.drop() : 0;
        return Reply::json("{\"dropped\":" + std::to_string(m_p.feed.drop(which, tokenRef) + users) + "}");
    }
    if (kind == "freeze") {
        // A freeze needs one definite channel, so "all", which is also the default, is refused
        // along with unknown names.
        if (channel < 0)
            return Reply::error(400, "channel must be market or orderbook");
        // Read again with a default of 0 and not 1. Zero is allowed here, unlike for the kinds
        // that arm a counted fault.
        const auto n = json::integerOf(body, "count").value_or(0);
        if (n < 0)
            return Reply::error(400, "count must not be negative");
        const std::size_t frozen = m_p.feed.freeze(static_cast<Channel>(channel), static_cast<std::size_t>(n), tokenRef);
        return Reply::json("{\"frozen\":" + std::to_string(frozen) + "}");
    }
    if (kind == "unfreeze") {
        m_p.feed.unfreezeAll();
        return Reply::json("{}");
    }
    if ((kind == "snapshot" || kind == "http") && !countOk)
        return Reply::error(400, "count must be between 1 and 1000000");
    if (kind == "snapshot") {
        Faults::Snapshot f;
        const auto mode = json::stringOf(body, "mode").value_or("");
        if (mode == "delay")
            f.mode = Faults::SnapshotMode::Delay;
        else if (mode == "fail")
            f.mode = Faults::SnapshotMode::Fail;
        else if (mode == "cross")
            f.mode = Faults::SnapshotMode::Cross;
        else
            return Reply::error(400, "mode must be delay, fail or cross");
        f.delayMs = json::integerOf(body, "ms").value_or(3000);
        f.status = static_cast<int>(json::integerOf(body, "status").value_or(500));
        // Delay and status are checked whatever the mode is, after their defaults of 3000 ms and
        // 500 were filled in. A bad status is refused even for a delay fault.
        if (f.delayMs < 0 || f.delayMs > 600'000 || f.status < 400 || f.status > 599)
            return Reply::error(400, "ms must be 0..600000 and status 400..599");
        f.remaining = static_cast<int>(count);
        f.token = tokenId.value_or("");
        m_p.faults.arm(f);
        return Reply::json("{\"armed\":" + std::to_string(m_p.faults.armed()) + "}");
    }
    if (kind == "http") {
        Faults::Http f;
        const auto* status = json::member(body, "status");
        // The text "never" is stored as status 0. Otherwise one of three codes is needed, and a
        // missing status is refused because there is no default.
        if (status && status->is_string() && status->get_string() == "never")
            f.status = 0;
        else if (const auto code = json::integerOf(body, "status"); code && (*code == 425 || *code == 500 || *code == 503))
            f.status = static_cast<int>(*code);
        else
            return Reply::error(400, "status must be 425, 500, 503 or \"never\"");
        f.pathPrefix = json::stringOf(body, "path").value_or("");
        f.remaining = static_cast<int>(count);
        m_p.faults.arm(f);
        return Reply::json("{\"armed\":" + std::to_string(m_p.faults.armed()) + "}");
    }
    if (kind == "catalogo") {
        Faults::CataloguePart f;
        const auto parte = json::integerOf(body, "parte");
        const auto mode = json::stringOf(body, "mode").value_or("fail");
        // The part number has no default, unlike the mode, which is "fail" when left out. Part 0
        // is valid.
        if (!parte || *parte < 0 || *parte > 100'000)
            return Reply::error(400, "parte must be an integer 0..100000");
        if (mode == "fail")
            f.mode = Faults::CatalogueMode::Fail;
        else if (mode == "hang")
            f.mode = Faults::CatalogueMode::Hang;
        else if (mode == "headers")
            f.mode = Faults::CatalogueMode::BadHeaders;
        else
            return Reply::error(400, "mode must be fail, hang or headers");
        f.parte = static_cast<std::size_t>(*parte);
        f.remaining = static_cast<int>(count);
        m_p.faults.arm(f);
        return Reply::json("{\"armed\":" + std::to_string(m_p.faults.armed()) + "}");
    }
    if (kind == "clock") {
        const auto skew = json::integerOf(body, "skew_ms");
        // One day is 86,400,000 ms, in either direction. The skew is set, not added, so sending
        // 5000 twice leaves 5000.
        if (!skew || *skew < -86'400'000 || *skew > 86'400'000)
            return Reply::error(400, "skew_ms must be an integer within one day");
        m_p.exchange.setSkewMs(*skew);
        return Reply::json("{\"skew_ms\":" + std::to_string(*skew) + "}");
    }
    // Brings back the armed faults, the relayer (configured again), frozen sockets and the clock.
    // The server assignment, the canned region and status answers and the published release keep
    // their values.
    if (kind == "clear") {
        m_p.faults.clear();
        m_p.relayer.clearFaults();
        m_p.feed.unfreezeAll();
        m_p.exchange.setSkewMs(0);
        return Reply::json("{}");
    }
    return Reply::error(404, "unknown fault");
}

// Routes for driving the simulator. Those that check their own body or method come first, then the
// GET report, and after the method test the remaining POST routes, which share one parsed body.
Reply Router::admin(const Request& request, std::string_view path)
{
    if (path == "/order" && request.method == "POST")
        return placeAdminOrder(request);
    if (path == "/order" && request.method == "DELETE")
        return cancelAdminOrder(request);
    if (path == "/wallet" && (request.method == "GET" || request.method == "POST"))
        return m_p.trading.adminWallet(request);
    if (path == "/deposit-wallet" && request.method == "POST")
        return m_p.relayer.makeWallet(request);
    // Must stay ahead of the general "/faults/" test below: armFault() does not know the kind
    // "relayer" and would answer 404.
    if (path == "/faults/relayer" && request.method == "POST")
        return m_p.relayer.adminRelayer(request);
    if (path == "/merge" && request.method == "POST")
        return m_p.trading.adminMerge(request);
    if (path == "/profile" && request.method == "POST")
        return m_p.trading.adminProfile(request);
    if (path == "/activity" && request.method == "POST")
        return m_p.trading.adminActivity(request);
    if (path == "/servidor" && (request.method == "GET" || request.method == "POST"))
        return adminServidor(request);
    // Passed on with every method, because the release part itself tells POST from DELETE and
    // refuses the rest.
    if (path == "/release")
        return m_releases.admin(request);
    // The trade count is the next sequence number less one, so a next number of 8 is reported as 7
    // trades.
    if (request.method == "GET" && path == "/state") {
        return Reply::json("{\"markets\":" + std::to_string(m_p.exchange.marketCount()) + ",\"traders\":"
                           + (m_p.traders.running() ? "true" : "false") + ",\"rate\":" + json::formatDecimal(m_p.traders.rate())
                           + ",\"actions\":" + std::to_string(m_p.traders.actions()) + ",\"trades\":"
                           + std::to_string(m_p.exchange.nextTradeSeq() - 1) + ",\"market_sockets\":"
                           + std::to_string(m_p.feed.socketCount(Channel::Market)) + ",\"relay_sockets\":"
                           + std::to_string(m_p.feed.socketCount(Channel::Relay)) + ",\"user_sockets\":"
                           + std::to_string(m_p.user.socketCount()) + "," + str("generation", m_p.catalogue.generation())
                           + ",\"skew_ms\":" + std::to_string(m_p.exchange.skewMs()) + "}");
    }
    // From here on the routes are POST only. An unknown path asked with GET therefore gives 405
    // and not 404.
    if (request.method != "POST")
        return Reply::error(405, "method not allowed");
    if (startsWith(path, "/faults/"))
        return armFault(path.substr(8), request);
    // An empty body counts as an empty object, so routes whose fields all have defaults can be
    // called without one.
    const auto body = json::parse(request.body.empty() ? "{}" : request.body);
    if (!body || !body->is_object())
        return Reply::error(400, "body is not a JSON object");
    if (path == "/traders") {
        // A field left out keeps its setting, so an empty object just reports whether the traders
        // run. The rate is set before the start, so traders begin at the new rate.
        if (const auto rate = json::numberOf(*body, "rate")) {
            if (*rate < 0 || *rate > 100'000)
                return Reply::error(400, "rate must be 0..100000 actions per second");
            m_p.traders.setRate(*rate);
        }
        if (const auto every = json::integerOf(*body, "tick_change_ms")) {
            if (*every < 0)
                return Reply::error(400, "tick_change_ms must not be negative");
            m_p.traders.setTickChangeEveryMs(*every);
        }
        if (const auto on = json::boolOf(*body, "enabled")) {
            if (*on)
                m_p.traders.start();
            else
                m_p.traders.stop();
        }
        return Reply::json(std::string("{\"enabled\":") + (m_p.traders.running() ? "true" : "false") + "}");
    }
    // Calls the traders directly, without looking at whether they are running. The answer is their
    // running total, not the number asked for.
    if (path == "/act") {
        const auto n = json::integerOf(*body, "count").value_or(1);
        if (n < 1 || n > 100'000)
            return Reply::error(400, "count must be 1..100000");
        m_p.traders.act(static_cast<std::size_t>(n));
        return Reply::json("{\"actions\":" + std::to_string(m_p.traders.actions()) + "}");
    }
    if (path == "/tick-size") {
        std::optional<std::size_t> market;
        if (const auto token = json::stringOf(*body, "token_id"))
            if (const auto ref = m_p.exchange.token(*token))
                market = ref->market;
        // The condition id wins over the token when both are sent, even if it is unknown: the
        // market is then empty and the request is refused.
        if (const auto condition = json::stringOf(*body, "market"))
            market = m_p.exchange.marketByCondition(*condition);
        const auto tick = scaledOf(*body, "tick_size", 4);
        if (!market)
            return Reply::error(400, "unknown token_id or market");
        if (!tick)
            return Reply::error(400, "invalid tick size");
        // The exchange has the last word on the tick and gives a text when it refuses.
        // afterChange() runs just when the tick was taken.
        if (const auto refusal = m_p.exchange.setTick(*market, *tick))
            return Reply::error(400, *refusal);
        m_p.afterChange();
        return Reply::json("{" + str("tick_size", pipsText(*tick)) + "}");
    }
    if (path == "/tokens") {
        const auto market = m_p.exchange.marketByCondition(json::stringOf(*body, "market").value_or(""));
        const auto* ids = json::member(*body, "token_ids");
        // Exactly two texts are needed, one for each outcome. The type tests come before the
        // conversions below, which would throw on another kind of value.
        if (!market || !ids || !ids->is_array() || ids->as_array().size() != 2 || !ids->as_array()[0].is_string()
            || !ids->as_array()[1].is_string())
            return Reply::error(400, "market (a condition id) and token_ids (two texts) are required");
        const std::array<std::string, 2> names{std::string(ids->as_array()[0].as_string()),
                                               std::string(ids->as_array()[1].as_string())};
        if (const auto refusal = m_p.exchange.setTokenIds(*market, names))
            return Reply::error(400, *refusal);
        // The catalogue is built anew after the exchange has taken the ids, and not when it
        // refused them.
        m_p.catalogue.rebuild();
        return Reply::json("{\"token_ids\":" + json::write(*ids) + "}");
    }
    if (path == "/region" || path == "/status") {
        // `raw` (a text served as the body) and `http` (the answer's status) stand in for a well-formed answer.
        const auto* raw = json::member(*body, "raw");
        const auto http = json::integerOf(*body, "http");
        // "http" is looked up twice because integerOf gives nothing both for a missing field and
        // for one that is not an integer; just the second case is an error.
        if ((raw && !raw->is_string()) || (json::member(*body, "http") && (!http || *http < 200 || *http > 599)))
            return Reply::error(400, "raw must be a text and http a status 200..599");
        // Without raw and http this is status 200 and no body, which is the state that lets the
        // normal answer through. A plain POST therefore also ends an earlier canned answer.
        const Canned canned{static_cast<int>(http.value_or(200)),
                            raw ? std::optional<std::string>(raw->get_string()) : std::nullopt};
        if (path == "/region") {
            const auto* blocked = json::member(*body, "blocked");
            const auto* country = json::member(*body, "country");
            const auto* region = json::member(*body, "region");
            if ((blocked && !blocked->is_bool()) || (country && !country->is_string()) || (region && !region->is_string()))
                return Reply::error(400, "blocked must be a boolean, country and region texts");
            // Leaving "blocked" out means not blocked, while country and region keep their former
            // texts. A test that wants a blocked region must send the flag each time.
            m_regionBlocked = blocked && blocked->get_bool();
            m_country = country ? std::string(country->get_string()) : m_country;
            m_regionCode = region ? std::string(region->get_string()) : m_regionCode;
            m_regionCanned = canned;
            return Reply::json("{}");
        }
        const auto* status = json::member(*body, "status");
        const auto* incidents = json::member(*body, "incidents");
        if ((status && !status->is_string()) || (incidents && !incidents->is_array()))
            return Reply::error(400, "status must be a text and incidents a list");
        // Both fields go back to their defaults when left out, so a POST with an empty object
        // returns the page to "UP" with no incidents. The list is kept as JSON text for the status
        // page.
        m_pageStatus = status ? std::string(status->get_string()) : "UP";
        m_incidents = incidents ? json::write(*incidents) : "[]";
        m_statusCanned = canned;
        return Reply::json("{}");
    }
    if (path == "/dados") {
        const auto dados = json::stringOf(*body, "dados");
        if (!dados)
            return Reply::error(400, "dados is required");
        m_dados = *dados;
        return Reply::json("{}");
    }
    // Builds the catalogue again without changing its source data here, and answers the generation
    // read after the rebuild.
    if (path == "/catalogue/rebuild") {
        m_p.catalogue.rebuild();
        return Reply::json("{" + str("generation", m_p.catalogue.generation()) + "}");
    }
    return Reply::error(404, "not found");
}

} // namespace velkor::sim
