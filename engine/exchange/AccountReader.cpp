/*
 * Reads a user's orders, balance, positions and market result from the exchange. Private reads
 * take credentials and key from the vault through privateAuth and sign each request with
 * signedGet; positions, activity and trades come unsigned, page by page, from the data API.
 * Requests in flight share Deps, so an order scan can finish for other sessions after this reader
 * is gone, while callbacks to the reader's own caller are dropped once m_alive expires.
 * readMarketPnl joins four such reads and computes its answer when the last one arrives.
 */
#include "exchange/AccountReader.h"
#include "runtime/Ascii.h"

#include "diag/DiagLog.h"
#include "exchange/AccountVault.h"
#include "exchange/AuthHeaders.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketFeeCache.h"
#include "exchange/Nickname.h"
#include "exchange/RealizedPnl.h"
#include "runtime/Json.h"

#include <cmath>
#include <variant>

namespace velkor {

namespace bj = boost::json;

// What a running scan needs without the reader. Shared ownership keeps this struct alive, not the
// objects its references name: the client, clock sync, vault and clock must outlive any scan.
struct AccountReader::Deps {
    ExchangeClient& client;
    ClockSync& clockSync;
    AccountVault& vault;
    const Clock& clock;
    DiagLog& diag;
    std::weak_ptr<bool> alive; // the session's: its DiagLog is used only while it lives

    // The way for a scan to log: it may outlast the session, so it must not touch diag before this
    // test.
    void record(std::string_view tag, bj::object data) const
    {
        if (!alive.expired())
            diag.record(tag, std::move(data));
    }
};

namespace {

struct Auth {
    L2Credentials creds;
    crypto::Address signer;
};

AccountError notArmed()
{
    return {"assinatura.naoArmada", "Assinatura local não armada (cole a chave em Ajustes)", std::nullopt};
}

// The credentials and the signer's address for an L2-signed read, or why there are none.
std::variant<Auth, AccountError> privateAuth(const AccountVault& vault, AccountError noCredentials)
{
    // Credentials are looked at before the key, so when both are absent the caller's own message
    // is the one reported.
    auto creds = vault.l2Credentials();
    if (!creds)
        return noCredentials;
    const SecretBuffer* key = vault.signingKey();
    if (!key)
        return notArmed();
    // A stored key that does not parse is reported just like a missing one. The address used for
    // signing comes from this key, not from the credentials.
    const auto signer = crypto::Signer::fromKeyText(*key);
    if (!signer)
        return notArmed();
    return Auth{std::move(*creds), signer->address()};
}

// The signature covers signedPath, which leaves out the query: "/data/orders?next_cursor=X" is
// sent but "/data/orders" is signed. GET has no body, hence the empty text.
ClobRequest signedGet(const Auth& auth, std::string path, std::string_view signedPath, std::int64_t timestamp)
{
    ClobRequest request{"GET", std::move(path), {}, {}};
    request.headers = createL2Headers(auth.signer, auth.creds, "GET", signedPath, "", timestamp);
    return request;
}

ExchangeClient::Fetch dataApiFetch(ExchangeClient& client)
{
    // Holds the client by reference, so the client must live until the last page has been fetched.
    return [&client](const std::string& path, JsonDone done) { client.getDataApi(path, std::move(done)); };
}

} // namespace

bj::object MarketPnl::toJson() const
{
    bj::array pos, fl;
    for (const auto& p : positions)
        pos.push_back(bj::object{{"token_id", p.tokenId}, {"size", p.size}, {"avg_price", p.avgPrice}});
    for (const auto& f : fills)
        fl.push_back(f.toJson());
    return {{"positions", std::move(pos)},
            {"realized", realized},
            {"fills", std::move(fl)},
            {"approx", approx},
            {"taxaConhecida", taxaConhecida}};
}

AccountReader::AccountReader(ExchangeClient& client, ClockSync& clockSync, AccountVault& vault, OpenOrdersShare& share,
                             const Clock& clock, DiagLog& diag, std::uint64_t sessionId)
    : m_deps(std::make_shared<Deps>(Deps{client, clockSync, vault, clock, diag, {}})), m_share(share),
      m_sessionId(sessionId)
{
    // Filled in after construction as a weak reference: Deps may outlive the reader, and a strong
    // one would keep the token from ever expiring while a scan runs.
    m_deps->alive = m_alive;
}

// Callbacks in this file go by expired(), so what silences them is the release of m_alive with the
// other members. Nothing may keep a lasting strong copy of it.
AccountReader::~AccountReader() { *m_alive = false; }

namespace {

void scanOpenOrders(std::shared_ptr<AccountReader::Deps> deps, std::function<void(AccountResult<AccountReader::Orders>)> done);

} // namespace

// Starts a new scan on each call and bypasses the share. If the reader goes away the scan still
// runs on, and its result is dropped here.
void AccountReader::readAllOpenOrders(std::function<void(AccountResult<Orders>)> done)
{
    std::weak_ptr<bool> alive = m_alive;
    scanOpenOrders(m_deps, [alive, done = std::move(done)](AccountResult<Orders> result) {
        if (!alive.expired())
            done(std::move(result));
    });
}

namespace {

// The state of one walk over the order pages. Each answer's callback holds it by shared_ptr, so it
// lives from the first request until the last callback has finished.
struct Scan {
    std::shared_ptr<AccountReader::Deps> deps;
    Auth auth;
    int pages = 0;
    AccountReader::Orders orders;
    bool strange = false;
    Millis started = 0;
    std::function<void(AccountResult<AccountReader::Orders>)> done;
};

// Asks for one page, and its answer handler either asks for the next or ends the scan, so pages
// are fetched strictly one after another. No cursor means the first page.
void scanPage(const std::shared_ptr<Scan>& scan, std::optional<std::string> cursor)
{
    std::string path = "/data/orders";
    if (cursor)
        path += "?next_cursor=" + urlEncode(*cursor);
    auto& d = *scan->deps;
    // The timestamp is taken anew for each page, so a long scan does not sign late pages with an
    // old time.
    d.client.sendClob(signedGet(scan->auth, std::move(path), "/data/orders", d.clockSync.headerTimestamp()),
                      [scan, cursor](JsonResult answer) {
                          auto& deps = *scan->deps;
                          // A failure on any page discards the orders gathered so far: the caller
                          // gets an error rather than a partial list.
                          if (!answer.ok()) {
                              scan->done(AccountResult<AccountReader::Orders>::failure(AccountError::fromExchange(*answer.error)));
                              return;
                          }
                          auto page = readOrdersPage(answer.value);
                          ++scan->pages;
                          // Once one page looked strange, the mark stays for the whole scan.
                          scan->strange = scan->strange || page.strangeShape;
                          for (auto& o : page.orders)
                              scan->orders.push_back(std::move(o));
                          const auto& next = page.nextCursor;
                          // Goes on only with a cursor that is not the end mark, differs from the
                          // one just sent and leaves the page cap unreached. Without the
                          // comparison, a server repeating its cursor would have the same page
                          // added up to the cap. At the cap the scan ends as a success with the
                          // pages read.
                          if (next && *next != AccountReader::kEndCursor && next != cursor
                              && scan->pages < AccountReader::kOrderPageCap) {
                              scanPage(scan, next);
                              return;
                          }
                          // An empty result is logged with the shape mark, so a report can tell an
                          // account without orders from an answer that was not understood.
                          if (scan->orders.empty())
                              deps.record("ordens.vazia", {{"paginas", scan->pages}, {"formaEstranha", scan->strange}});
                          if (scan->pages > 1)
                              deps.record("ordens.paginadas", {{"paginas", scan->pages},
                                                               {"ordens", scan->orders.size()},
                                                               {"ms", deps.clock.monotonicMs() - scan->started}});
                          // The move empties the list, so it has to come after the log entries
                          // above that read its size.
                          scan->done(AccountResult<AccountReader::Orders>::success(std::move(scan->orders)));
                      });
}

void scanOpenOrders(std::shared_ptr<AccountReader::Deps> deps, std::function<void(AccountResult<AccountReader::Orders>)> done)
{
    auto auth = privateAuth(deps->vault, {"assinatura.semL2Ordens", "Sem L2 no cofre pra ler as ordens abertas", std::nullopt});
    // Without usable credentials done is called at once, before this function returns, so callers
    // must be ready for a synchronous answer.
    if (auto* error = std::get_if<AccountError>(&auth)) {
        done(AccountResult<AccountReader::Orders>::failure(std::move(*error)));
        return;
    }
    // Read before the Scan is built, because the next line moves deps away.
    const Millis started = deps->clock.monotonicMs();
    auto scan = std::make_shared<Scan>(Scan{std::move(deps), std::move(std::get<Auth>(auth)), 0, {}, false, started, std::move(done)});
    scanPage(scan, std::nullopt);
}

} // namespace

void AccountReader::readOpenOrdersShared(Millis maxAgeMs, OpenOrdersShare::SharedDone done)
{
    // The account is named by the lower-cased funder address, so sessions with the same wallet
    // agree on it whatever the letter case. It is empty when there are no credentials or no
    // funder.
    const auto creds = m_deps->vault.l2Credentials();
    const std::string account = creds && creds->funder ? asciiLower(creds->funder->checksummed()) : std::string();
    std::weak_ptr<bool> alive = m_alive;
    // The read may serve other sessions: it runs to its end even if this one goes away first.
    auto reader = [deps = m_deps](OpenOrdersShare::OrdersDone readDone) { scanOpenOrders(deps, std::move(readDone)); };
    m_share.read(m_sessionId, account, maxAgeMs, std::move(reader),
                 [alive, done = std::move(done)](AccountResult<OpenOrdersShare::Shared> result) {
                     if (!alive.expired())
                         done(std::move(result));
                 });
}

// Gives no reason for a failure: a malformed id, missing credentials and a failed request each
// come back as nothing.
void AccountReader::readOrder(const std::string& orderId, std::function<void(std::optional<bj::object>)> done)
{
    // The id is put into the path without escaping, so its form must be checked first.
    if (!isHex32(orderId)) {
        done(std::nullopt);
        return;
    }
    // The error text can stay empty because it is never passed on.
    auto auth = privateAuth(m_deps->vault, {});
    if (!std::holds_alternative<Auth>(auth)) {
        done(std::nullopt);
        return;
    }
    // There is no query here, so the same text is both sent and signed.
    const std::string path = "/data/order/" + orderId;
    std::weak_ptr<bool> alive = m_alive;
    m_deps->client.sendClob(signedGet(std::get<Auth>(auth), path, path, m_deps->clockSync.headerTimestamp()),
                            [alive, done = std::move(done)](JsonResult answer) {
                                if (alive.expired())
                                    return;
                                done(answer.ok() ? readSingleOrder(answer.value) : std::nullopt);
                            });
}

// The result has two layers: an error says why the read failed, while a success carries an
// optional number that the caller must still test.
void AccountReader::readCollateralBalance(std::function<void(AccountResult<std::optional<double>>)> done)
{
    using Result = AccountResult<std::optional<double>>;
    auto auth = privateAuth(m_deps->vault, {"assinatura.semL2Saldo", "Sem L2 no cofre pra ler o saldo", std::nullopt});
    if (auto* error = std::get_if<AccountError>(&auth)) {
        done(Result::failure(std::move(*error)));
        return;
    }
    // The request needs the wallet's signature type, so a missing one is reported here and nothing
    // is sent.
    const auto type = std::get<Auth>(auth).creds.signatureType;
    if (!type) {
        done(Result::failure({"assinatura.semSignatureType",
                              "Tipo de assinatura da carteira desconhecido — refaça a configuração em Ajustes", std::nullopt}));
        return;
    }
    // With type 2 this sends "/balance-allowance?asset_type=COLLATERAL&signature_type=2", while
    // the signature covers "/balance-allowance" alone.
    const std::string path = "/balance-allowance?asset_type=COLLATERAL&signature_type=" + std::to_string(*type);
    std::weak_ptr<bool> alive = m_alive;
    m_deps->client.sendClob(signedGet(std::get<Auth>(auth), path, "/balance-allowance", m_deps->clockSync.headerTimestamp()),
                            [alive, done = std::move(done)](JsonResult answer) {
                                if (alive.expired())
                                    return;
                                if (!answer.ok())
                                    done(Result::failure(AccountError::fromExchange(*answer.error)));
                                else
                                    done(Result::success(readBalance(answer.value)));
                            });
}

// Needs no credentials, so it works for any wallet address. Without a condition id it reads the
// positions of all markets.
void AccountReader::readPositions(const std::string& wallet, const std::optional<std::string>& conditionId,
                                  std::function<void(AccountResult<PositionsRead>)> done)
{
    using Result = AccountResult<PositionsRead>;
    // The rejected text is quoted up to 64 characters, so a huge input cannot swell the message.
    if (!isAddressText(wallet)) {
        done(Result::failure({{}, "carteira inválida (esperado 0x + 40 hex): " + utf8Prefix(wallet, 64), std::nullopt}));
        return;
    }
    if (conditionId && !isHex32(*conditionId)) {
        done(Result::failure({{}, "mercado inválido (esperado 0x + 64 hex): " + utf8Prefix(*conditionId, 80), std::nullopt}));
        return;
    }
    ExchangeClient::Params params{{"user", wallet}};
    if (conditionId)
        params.emplace_back("condition", *conditionId);
    params.emplace_back("limit", std::to_string(ExchangeClient::kPageSize));
    std::weak_ptr<bool> alive = m_alive;
    ExchangeClient::collectPages(dataApiFetch(m_deps->client), "/v2/positions", std::move(params), kPositionPageCap,
                                 [alive, done = std::move(done)](PageResult page) {
                                     if (alive.expired())
                                         return;
                                     if (page.error) {
                                         done(Result::failure(AccountError::fromExchange(*page.error)));
                                         return;
                                     }
                                     PositionsRead read;
                                     // Passed on so that a caller can tell a complete list from
                                     // one that was cut short.
                                     read.truncated = page.truncated;
                                     // Each row has to be an object already, since get_object()
                                     // does not convert.
                                     for (const auto& row : page.rows)
                                         read.rows.emplace_back(normalisePositionRow(row.get_object()));
                                     done(Result::success(std::move(read)));
                                 });
}

void AccountReader::readMarketPnl(const std::string& conditionId, const std::string& wallet,
                                  std::function<void(AccountResult<MarketPnl>)> done)
{
    using Result = AccountResult<MarketPnl>;
    if (!isHex32(conditionId)) {
        done(Result::failure({{}, "mercado inválido (esperado 0x + 64 hex): " + utf8Prefix(conditionId, 80), std::nullopt}));
        return;
    }
    if (!isAddressText(wallet)) {
        done(Result::failure({{}, "carteira inválida (esperado 0x + 40 hex): " + utf8Prefix(wallet, 64), std::nullopt}));
        return;
    }
    // Collects the answers of the four reads below, which may arrive in any order. Each read must
    // fill its own slot and then call settle once; another read needs another slot and a higher
    // pending count.
    struct Join {
        int pending = 4;
        std::optional<AccountResult<PositionsRead>> positions;
        std::optional<PageResult> activity, takerTrades, allTrades;
        std::function<void(AccountResult<MarketPnl>)> done;
    };
    auto join = std::make_shared<Join>();
    join->done = std::move(done);
    std::weak_ptr<bool> alive = m_alive;
    auto deps = m_deps;
    auto settle = [alive, join, deps]() {
        // The last answer to arrive does the work, so past this line the four slots are filled. If
        // the reader dies first, readPositions drops its callback, the count stays above zero and
        // done is not called.
        if (--join->pending > 0 || alive.expired())
            return;
        // Positions and activity are essential, so an error in either fails the whole result. An
        // error in the trade lists only leaves the fees unmatched further down.
        if (!join->positions->ok()) {
            join->done(Result::failure(*join->positions->error));
            return;
        }
        if (join->activity->error) {
            join->done(Result::failure(AccountError::fromExchange(*join->activity->error)));
            return;
        }
        RealizedPnl walk;
        const bj::value* firstTrade = nullptr;
        // Rows are applied in the order received, which the activity request sets to ascending, so
        // earlier trades are counted before later ones.
        for (const auto& row : join->activity->rows) {
            // Points into the joined rows, which stay unchanged until settle returns. The first
            // trade serves as the sample for the fee fields.
            if (!firstTrade && json::stringOf(row, "type") == "TRADE")
                firstTrade = &row;
            walk.apply(row);
        }
        if (firstTrade)
            deps->diag.sniffFees("rest.activity.campos", *firstTrade);

        MarketPnl pnl;
        pnl.realized = walk.realized();
        for (const auto& row : join->positions->value->rows) {
            PnlPosition p;
            // The token id may be under either name; a row that yields no id is skipped, since it
            // could not be matched to a holding.
            p.tokenId = json::stringOf(row, "asset").value_or(json::stringOf(row, "token_id").value_or(""));
            if (p.tokenId.empty())
                continue;
            p.size = finiteNumberOf(row, "size").value_or(0);
            // The average price comes from the walk when its holding agrees with the reported
            // size. With 100 held at a cost of 45 and a reported size of 100.005, the gap of 0.005
            // passes and the average is 0.45. With 120 reported, the row's own average is used, or
            // 0 if it has none. The size test also prevents a division by zero.
            const auto held = walk.holdings().find(p.tokenId);
            if (held != walk.holdings().end() && held->second.size > 0
                && std::fabs(held->second.size - p.size) <= 0.010000001)
                p.avgPrice = held->second.cost / held->second.size;
            else
                p.avgPrice = finiteNumberOf(row, "avgPrice").value_or(finiteNumberOf(row, "avg_price").value_or(0));
            pnl.positions.push_back(std::move(p));
        }
        pnl.fills = walk.fills();
        // Fees are matched only when no list has gaps. The activity counts too, because the fills
        // being matched come from it; otherwise taxaConhecida keeps its default.
        const bool tradesComplete = !join->takerTrades->error && !join->takerTrades->truncated
            && !join->allTrades->error && !join->allTrades->truncated && !join->activity->truncated;
        if (tradesComplete)
            pnl.taxaConhecida = matchTakerSides(pnl.fills, join->takerTrades->rows, join->allTrades->rows);
        // Incomplete trade lists do not make the figures approximate, as realized and positions do
        // not use them; they show in taxaConhecida instead.
        pnl.approx = walk.nonTradeActivity() || walk.approximate() || join->activity->truncated
            || join->positions->value->truncated;
        join->done(Result::success(std::move(pnl)));
    };

    readPositions(wallet, conditionId, [join, settle](AccountResult<PositionsRead> r) {
        // Store first, then settle: if this is the last answer, settle reads the slot immediately.
        // The same order holds in the callbacks below.
        join->positions = std::move(r);
        settle();
    });
    const auto fetch = dataApiFetch(m_deps->client);
    const std::string limit = std::to_string(ExchangeClient::kPageSize);
    // Splits, merges, redemptions and conversions are requested along with trades, so the walk
    // sees more than the trades and can report such activity as a reason to mark the result
    // approximate.
    ExchangeClient::collectPages(fetch, "/v2/activity",
                                 {{"user", wallet},
                                  {"condition", conditionId},
                                  {"type", "TRADE,SPLIT,MERGE,REDEEM,CONVERSION"},
                                  {"sort_direction", "ASC"},
                                  {"start", "1"},
                                  {"limit", limit}},
                                 kActivityPageCap, [join, settle](PageResult r) {
                                     join->activity = std::move(r);
                                     settle();
                                 });
    // Reads the trades twice, once in full and once for the taker side, because matchTakerSides
    // needs both lists. takerOnly is captured by value, so each answer lands in its own slot.
    for (const bool takerOnly : {false, true}) {
        ExchangeClient::collectPages(fetch, "/v2/trades",
                                     {{"user", wallet},
                                      {"condition", conditionId},
                                      {"start", "1"},
                                      {"limit", limit},
                                      {"taker_only", takerOnly ? "true" : "false"}},
                                     kActivityPageCap, [join, settle, takerOnly](PageResult r) {
                                         (takerOnly ? join->takerTrades : join->allTrades) = std::move(r);
                                         settle();
                                     });
    }
}

} // namespace velkor
