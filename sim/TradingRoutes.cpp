/*
 * Answers the trading, wallet-data, profile and admin requests of the simulated exchange. clob()
 * authenticates private requests and dispatches them; a new order passes the checks on key, token,
 * signature and price in placeOrder(), then those on book and funds in placeFor(), before anything
 * is placed. The exchange holds books and trades, the ledger holds wallets and their orders; a
 * placement or a cancel changes both and ends with m_afterChange(). JSON answers are mostly grown
 * by hand in a string, and wallet-data lists are built whole and then sliced into pages.
 */
#include "TradingRoutes.h"

#include "OrderVerifier.h"

#include "crypto/Hex.h"
#include "crypto/WalletAddresses.h"
#include "exchange/ExchangeContracts.h"
#include "exchange/OrderSigning.h"
#include "runtime/Json.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <variant>

namespace velkor::sim {

using crypto::Address;

namespace {

constexpr std::string_view kUnauthorized = "Unauthorized/Invalid api key";
// The bound also keeps the price arithmetic in placeOrder() inside 64 bits: 1e13 micros times
// 10,000 pips is 1e17.
constexpr Micros kMaxAmount = 10'000'000'000'000; // 10 million units in micros: beyond any order the book takes
// Kept as text because no built-in integer type holds it.
constexpr std::string_view kMaxAllowance =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";

// Works on an unfinished object: the last character decides about the comma, so none follows an
// opening brace, nested ones included. From "{" two calls give {"a":"x","b":"y" and the caller
// adds the closing brace.
void field(std::string& out, std::string_view key, std::string_view text)
{
    if (out.size() > 1 && out.back() != '{')
        out += ',';
    json::writeString(out, key);
    out += ':';
    json::writeString(out, text);
}

// Same comma rule as field(), but the text goes in unquoted and unescaped, so it must already be a
// valid JSON number.
void number(std::string& out, std::string_view key, std::string_view text)
{
    if (out.size() > 1 && out.back() != '{')
        out += ',';
    json::writeString(out, key);
    out += ':';
    out += text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string base64Text(const std::string& text) { return QByteArray::fromStdString(text).toBase64().toStdString(); }

// Offsets in cursors: Base64 of the decimal offset, "LTE=" (Base64 of -1) once the list is over.
std::optional<long long> offsetOf(const std::optional<std::string>& cursor)
{
    // A missing and an empty cursor both mean the first page.
    if (!cursor || cursor->empty())
        return 0;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*cursor));
    if (!decoded)
        return std::nullopt;
    bool ok = false;
    const long long value = decoded.decoded.toLongLong(&ok);
    // -1 is let through as the end mark: orders() answers it with an empty page, walletPageOf()
    // refuses it.
    return ok && value >= -1 ? std::optional<long long>(value) : std::nullopt;
}

std::optional<Micros> amountOf(const std::string& text)
{
    Micros value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12abc", "0", "-5" and an empty text are refused, and a
    // value too large for the type is reported through ec.
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0 || value > kMaxAmount)
        return std::nullopt;
    return value;
}

// The text goes out under both errorMsg and error, so a client reading either finds it. The other
// keys of a successful answer stay present but empty.
Reply refusal(std::string_view text, int status = 400)
{
    std::string out = "{\"success\":false";
    field(out, "errorMsg", text);
    field(out, "error", text);
    out += ",\"orderID\":\"\",\"status\":\"\"}";
    return Reply::json(out, status);
}

std::optional<long> limitOf(const Request& request, long fallback, long most)
{
    const auto text = request.param("limit");
    if (!text)
        return fallback;
    long value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // A malformed limit or one below 1 is an error, while one that is too large is only lowered:
    // 5000 becomes 1000 when most is 1000.
    if (ec != std::errc() || end != text->data() + text->size() || value < 1)
        return std::nullopt;
    return std::min(value, most);
}

// A data-API page of one wallet's rows: `user`, `limit` (≤ 1000, default 100) and `cursor`.
struct WalletPage {
    std::string user;
    std::size_t limit = 0;
    std::size_t offset = 0;
};

// Yields either the checked page or a finished 400 answer that the caller passes on. The address
// keeps the letter case it was sent in, so callers that need lower case convert it themselves.
std::variant<WalletPage, Reply> walletPageOf(const Request& request)
{
    const auto user = request.param("user");
    if (!user || !Address::parse(*user))
        return Reply::error(400, "user is required: an address");
    const auto limit = limitOf(request, 100, 1000);
    const auto offset = offsetOf(request.param("cursor"));
    if (!limit || !offset || *offset < 0)
        return Reply::error(400, "invalid limit or cursor");
    return WalletPage{*user, static_cast<std::size_t>(*limit), static_cast<std::size_t>(*offset)};
}

} // namespace

// The page size is raised to at least 1: with 0, orders() would return no rows and the same cursor
// again, and a client following it would loop.
TradingRoutes::TradingRoutes(Exchange& exchange, Ledger& ledger, Accounts& accounts, Faults& faults,
                             const SimConfig& config, std::function<void()> afterChange)
    : m_exchange(exchange)
    , m_ledger(ledger)
    , m_accounts(accounts)
    , m_faults(faults)
    , m_pageSize(std::max<std::size_t>(1, config.ordersPageSize))
    , m_afterChange(std::move(afterChange))
{
}

// nullopt means the request is not one of these routes, which leaves the caller free to try
// others. An api-key path with the wrong method ends that way too.
std::optional<Reply> TradingRoutes::clob(const Request& request, std::string_view path)
{
    // Both key routes come before the L2 check because their callers have no api key yet;
    // createKey() does its own L1 check instead.
    if (path == "/auth/api-key" && request.method == "POST")
        return createKey(request, false);
    if (path == "/auth/derive-api-key" && request.method == "GET")
        return createKey(request, true);
    const bool priv = path == "/order" || path == "/data/orders" || startsWith(path, "/data/order/")
        || path == "/balance-allowance" || path == "/balance-allowance/update";
    if (!priv)
        return std::nullopt;
    // Authentication comes before anything else, the body included.
    const ApiKey* creds = m_accounts.checkL2(request, path, nowSeconds());
    if (!creds)
        return Reply::error(401, kUnauthorized);
    if (path == "/order" && request.method == "POST")
        return placeOrder(request, *creds);
    if (path == "/order" && request.method == "DELETE")
        return cancelOrder(request, *creds);
    if (request.method != "GET")
        return Reply::error(405, "method not allowed");
    if (path == "/data/orders")
        return orders(request, *creds);
    if (startsWith(path, "/data/order/")) {
        // 12 is the length of "/data/order/". An unparsable id, an unknown order and another key's
        // order all get the same 404, so a key learns nothing about orders that are not its own.
        const auto id = m_exchange.parseOrderId(path.substr(12));
        const WalletOrder* o = id ? m_ledger.order(*id) : nullptr;
        if (!o || o->apiKey != creds->key)
            return Reply::error(404, "order not found");
        return Reply::json(orderRecord(*o));
    }
    return balance(request, *creds);
}

Reply TradingRoutes::createKey(const Request& request, bool derive)
{
    std::string error;
    const auto l1 = m_accounts.checkL1(request, nowSeconds(), error);
    if (!l1)
        return Reply::error(401, error);
    // Creating and deriving share the L1 check and the answer's form; they differ in the account
    // call and in the text of a failure.
    const ApiKey* creds = derive ? m_accounts.derive(l1->address, l1->nonce) : m_accounts.create(l1->address, l1->nonce);
    if (!creds)
        return Reply::error(400, derive ? "Could not derive api key!" : "Could not create api key");
    std::string out = "{";
    field(out, "apiKey", creds->key);
    field(out, "secret", creds->secret);
    field(out, "passphrase", creds->passphrase);
    return Reply::json(out + "}");
}

Reply TradingRoutes::placeOrder(const Request& request, const ApiKey& creds)
{
    // Taken before the body is parsed, so the next authenticated order request uses the injected
    // status up even if its order is malformed.
    if (const auto fault = m_faults.takeTrading(Faults::TradingMode::OrderStatus))
        return Reply::error(fault->status, fault->status == 425 ? "Too Early" : "Internal Server Error");
    std::string error;
    const auto post = OrderVerifier::parse(request.body, error);
    if (!post)
        return refusal(error);
    const SignedOrder& order = post->order;
    // The key named inside the body must be the one that authenticated the request.
    if (post->owner != creds.key)
        return refusal("the order owner has to be the owner of the API KEY");
    if (post->orderType != "GTC" && post->orderType != "GTD")
        return refusal("the simulator takes limit orders only (GTC, GTD)");
    const auto ref = m_exchange.token(order.tokenId);
    if (!ref)
        return refusal("invalid token id");
    const MarketInfo& market = m_exchange.market(ref->market);
    // Markets marked "v2" are checked under order version 3, the others under 2, and negRisk is
    // passed on for version 2 only. The key that comes back must be the api key's address; the
    // maker may be a different wallet.
    const int version = market.version == "v2" ? 3 : 2;
    const auto key = OrderVerifier::verify(order, version, version == 2 && market.negRisk);
    if (!key || *key != creds.address)
        return refusal("invalid signature");
    const auto makerAmount = amountOf(order.makerAmount);
    const auto takerAmount = amountOf(order.takerAmount);
    if (!makerAmount || !takerAmount)
        return refusal("invalid order amounts: makerAmount and takerAmount must be positive");
    // The signed order uses the Side of the outer namespace, which is mapped to the simulator's
    // own enum.
    const Side side = order.side == velkor::Side::Buy ? Side::Buy : Side::Sell;
    // The maker amount is what the signer gives: cash when buying, shares when selling. A buy with
    // makerAmount 4,500,000 and takerAmount 10,000,000 is 10 shares for $4.50, so the price comes
    // out as 4,500 pips.
    const Micros size = side == Side::Buy ? *takerAmount : *makerAmount;
    const Micros cash = side == Side::Buy ? *makerAmount : *takerAmount;
    const Pips tick = m_exchange.book(ref->market).tick();
    const Pips price = cash * kPipsPerUnit / size;
    // Multiplying back exposes a price that is no whole number of pips: 1,000,000 for 3,000,000
    // divides to 3,333, and 3,333 times the size misses the original product. A price of 4,550
    // passes that test but fails at tick 100.
    if (price * size != cash * kPipsPerUnit || price % tick != 0) {
        return refusal("order is invalid. Price (" + json::formatDecimal(static_cast<double>(cash) / static_cast<double>(size))
                       + ") breaks minimum tick size rule: " + pipsText(tick));
    }
    // The hash is taken over a copy carrying the version chosen from the market, so the same
    // signed order sent twice gives the same hash.
    SignedOrder versioned = order;
    versioned.orderVersion = version;
    const std::string hash = crypto::toHex(orderStructHash(versioned));
    if (m_seenOrders.count(hash))
        return refusal("order " + hash + " is invalid. Duplicated.");
    const std::uint32_t owner = m_ledger.walletOwner(order.maker.lower());
    auto placed = placeFor(owner, creds.key, *ref, side, price, size, post->postOnly);
    if (auto* refused = std::get_if<std::string>(&placed))
        return refusal(*refused);
    // Recorded only after a successful placement, so an order refused for lack of funds can be
    // sent again unchanged.
    m_seenOrders.insert(hash);
    // emplace keeps the first maker wallet seen for a key; later orders from another wallet do not
    // change what publicProfile() answers.
    m_profiles.emplace(key->lower(), order.maker.lower());
    return std::get<Reply>(std::move(placed));
}

// Returns either the refusal as plain text, which leaves its wrapping to the caller, or the
// finished success answer. The signature, key and duplicate checks are the caller's task. The
// checks come before the draft is registered, so an order refused by them leaves book and ledger
// as they were.
std::variant<std::string, Reply> TradingRoutes::placeFor(std::uint32_t owner, const std::string& apiKey, TokenRef ref,
                                                         Side side, Pips price, Micros size, bool postOnly)
{
    if (auto refused = m_exchange.book(ref.market).check(OrderRequest{ref.outcome, side, price, size, owner}))
        return *refused;
    // Settlement lag: shares bought in trades not yet confirmed cannot be sold yet.
    const bool lag = side == Side::Sell && m_faults.hasTrading(Faults::TradingMode::SettlementLag);
    const Micros unsettled = lag ? m_ledger.unsettledShares(owner, ref) : 0;
    const bool bare = side == Side::Sell && m_faults.hasTrading(Faults::TradingMode::BareBalance);
    if (auto refused = m_ledger.fundsRefusal(owner, ref, side, price, size, unsettled, bare)) {
        // hasTrading() only looked; the lag is used up here if it alone caused the refusal. With
        // 10 shares held and 6 of them unsettled, a sale of 8 fails because of the lag and
        // consumes it, while a sale of 12 fails either way and leaves it armed.
        if (unsettled > 0 && !m_ledger.fundsRefusal(owner, ref, side, price, size))
            m_faults.takeTrading(Faults::TradingMode::SettlementLag);
        // Used up by the first refused sale, whatever the reason for the refusal.
        if (bare)
            m_faults.takeTrading(Faults::TradingMode::BareBalance);
        return *refused;
    }
    if (m_ledger.crossesOwnOrder(owner, ref, side, price))
        return std::string("invalid order: it crosses the book at a resting order of the same maker");
    if (postOnly) {
        const Pips best = side == Side::Buy ? m_exchange.bestAsk(ref) : m_exchange.bestBid(ref);
        // 0 means nothing rests on the other side. With a best ask of 4,600 a post-only buy at
        // 4,600 is refused, since an equal price would match, while one at 4,500 may rest.
        if (best != 0 && (side == Side::Buy ? best <= price : best >= price))
            return std::string("invalid post-only order: order crosses book");
    }
    // Both are taken only once the checks above have passed, so an order refused there does not
    // use them up. They alter the answer, not the placement.
    const bool timeout = m_faults.takeTrading(Faults::TradingMode::OrderTimeout).has_value();
    const bool delayed = m_faults.takeTrading(Faults::TradingMode::DelayedStatus).has_value();
    WalletOrder draft;
    draft.wallet = owner;
    draft.apiKey = apiKey;
    draft.ref = ref;
    draft.side = side;
    draft.price = price;
    draft.original = size;
    draft.createdMs = m_exchange.nowMs();
    // The order's id is not known until place() returns, so the ledger first gets a draft naming
    // wallet, key and price, and finishPlacement() completes it with the result. The two calls
    // must enclose place().
    m_ledger.beginPlacement(draft);
    const PlaceResult r = m_exchange.place(ref, side, price, size, owner);
    if (!r.ok()) {
        // An empty draft replaces the failed one, so nothing of it is left for the next placement.
        m_ledger.beginPlacement({});
        return r.error;
    }
    m_ledger.finishPlacement(r);
    // Called before the answer is returned, and also when that answer will never be sent: the
    // order stands either way.
    m_afterChange();
    std::string out = "{\"success\":true";
    field(out, "errorMsg", "");
    field(out, "orderID", m_exchange.orderIdText(r.id));
    // The injected "delayed" replaces the status text only; ids, amounts and trades still tell
    // what really happened.
    field(out, "status", delayed ? std::string("delayed") : r.status);
    field(out, "makingAmount", microsText(r.makingAmount));
    field(out, "takingAmount", microsText(r.takingAmount));
    // The fills of one taker order are one trade in one transaction.
    std::string ids;
    std::string hashes;
    if (!r.trades.empty()) {
        json::writeString(ids, m_exchange.tradeIdText(r.trades.front()));
        json::writeString(hashes, m_exchange.txHashText(r.trades.front()));
    }
    Reply reply = Reply::json(out + ",\"tradeIDs\":[" + ids + "],\"transactionsHashes\":[" + hashes + "]}");
    reply.never = timeout; // accepted, but the answer never comes
    return reply;
}

Reply TradingRoutes::cancelOrder(const Request& request, const ApiKey& creds)
{
    // A body that is not JSON and one without a text orderID end in the same refusal.
    const auto body = json::parse(request.body);
    const auto idText = body ? json::stringOf(*body, "orderID") : std::nullopt;
    if (!idText)
        return Reply::error(400, "Invalid payload: orderID is required");
    // The quoted id serves twice: as an element of the canceled array and as a key of the
    // not_canceled object.
    std::string quoted;
    json::writeString(quoted, *idText);
    // Answers with both lists empty and leaves the order live, so a client has to notice that its
    // id is in neither.
    if (m_faults.takeTrading(Faults::TradingMode::SilentCancel))
        return Reply::json(R"({"canceled":[],"not_canceled":{}})");
    const CancelOutcome outcome = cancelOwned(*idText, [&creds](const WalletOrder& o) { return o.apiKey == creds.key; });
    if (outcome == CancelOutcome::Canceled)
        return Reply::json("{\"canceled\":[" + quoted + "],\"not_canceled\":{}}");
    const std::string_view reason = outcome == CancelOutcome::NotFound ? "order not found"
        : outcome == CancelOutcome::AlreadyCanceled                    ? "order already canceled"
                                                                       : "order already matched";
    std::string out = "{\"canceled\":[],\"not_canceled\":{" + quoted + ":";
    json::writeString(out, reason);
    return Reply::json(out + "}}");
}

// The caller's predicate decides which orders count as its own; cancelOrder() compares api keys.
// An order that fails it is reported as not found, like an id that does not exist.
TradingRoutes::CancelOutcome TradingRoutes::cancelOwned(std::string_view idText,
                                                        const std::function<bool(const WalletOrder&)>& mine)
{
    const auto id = m_exchange.parseOrderId(idText);
    const WalletOrder* o = id ? m_ledger.order(*id) : nullptr;
    if (!o || !mine(*o))
        return CancelOutcome::NotFound;
    // Orders in a final state are told apart here and left untouched, so repeating a cancel
    // changes nothing and names the earlier outcome.
    if (o->state == OrderState::Canceled)
        return CancelOutcome::AlreadyCanceled;
    if (o->state == OrderState::Matched)
        return CancelOutcome::AlreadyMatched;
    // Book and ledger are both updated before m_afterChange(), so the callback sees them in
    // agreement.
    m_exchange.cancel(*id);
    m_ledger.canceled(*id);
    m_afterChange();
    return CancelOutcome::Canceled;
}

// Amounts and price are JSON strings while created_at is a bare number, in seconds rather than the
// stored milliseconds. Needs an order taken from the ledger, because its wallet is looked up
// without a null check.
std::string TradingRoutes::orderRecord(const WalletOrder& o) const
{
    const MarketInfo& m = m_exchange.market(o.ref.market);
    const std::string_view status = o.state == OrderState::Live ? "LIVE" : o.state == OrderState::Matched ? "MATCHED" : "CANCELED";
    std::string out = "{";
    field(out, "id", m_exchange.orderIdText(o.id));
    field(out, "status", status);
    field(out, "owner", o.apiKey);
    field(out, "maker_address", m_ledger.wallet(o.wallet)->address);
    field(out, "market", m.conditionId);
    field(out, "asset_id", m_exchange.tokenId(o.ref));
    field(out, "side", sideText(o.side));
    field(out, "original_size", microsText(o.original));
    field(out, "size_matched", microsText(o.matched));
    field(out, "price", pipsText(o.price));
    field(out, "outcome", m.outcomes[static_cast<std::size_t>(o.ref.outcome)]);
    field(out, "expiration", "0");
    field(out, "order_type", "GTC");
    number(out, "created_at", std::to_string(o.createdMs / 1000));
    out += ",\"associate_trades\":[";
    for (std::size_t i = 0; i < o.trades.size(); ++i) {
        if (i)
            out += ',';
        json::writeString(out, m_exchange.tradeIdText(o.trades[i]));
    }
    return out + "]}";
}

Reply TradingRoutes::orders(const Request& request, const ApiKey& creds)
{
    const auto offset = offsetOf(request.param("next_cursor"));
    if (!offset)
        return Reply::error(400, "invalid next_cursor");
    std::vector<const WalletOrder*> all = m_ledger.liveOrders(creds.key);
    // The filters combine: an order must match each one given. id and market are lowered first, so
    // upper-case hex matches too, while asset_id has to match as sent.
    const auto keep = [&](const WalletOrder* o) {
        if (const auto id = request.param("id"); id && lower(*id) != m_exchange.orderIdText(o->id))
            return false;
        if (const auto market = request.param("market"); market && lower(*market) != m_exchange.market(o->ref.market).conditionId)
            return false;
        if (const auto asset = request.param("asset_id"); asset && *asset != m_exchange.tokenId(o->ref))
            return false;
        return true;
    };
    all.erase(std::remove_if(all.begin(), all.end(), [&](const WalletOrder* o) { return !keep(o); }), all.end());
    // Offsets count the filtered live orders at the time of the request, so a client must repeat
    // its filters with the cursor, and a cancel between two pages shifts the rows. With 250 orders
    // and pages of 100, offset 200 gives rows 200 to 249. The end mark -1 gives an empty page.
    const std::size_t from = *offset < 0 ? all.size() : std::min(all.size(), static_cast<std::size_t>(*offset));
    const std::size_t to = std::min(all.size(), from + m_pageSize);
    std::string rows;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from)
            rows += ',';
        rows += orderRecord(*all[i]);
    }
    // The cursor is the next row's offset: after the first 100 of 250 rows it is "MTAw", Base64 of
    // "100".
    const std::string next = to < all.size() ? base64Text(std::to_string(to)) : "LTE=";
    std::string out = "{\"data\":[" + rows + "]";
    field(out, "next_cursor", next);
    number(out, "limit", std::to_string(m_pageSize));
    number(out, "count", std::to_string(to - from));
    return Reply::json(out + "}");
}

Reply TradingRoutes::balance(const Request& request, const ApiKey& creds)
{
    const std::string assetType = request.param("asset_type").value_or("");
    const auto typeText = request.param("signature_type").value_or("0");
    // Exactly one digit from 0 to 3 is accepted; anything else, an empty value included, becomes
    // -1 and is refused. A missing parameter counts as 0.
    const int type = typeText.size() == 1 && typeText[0] >= '0' && typeText[0] <= '3' ? typeText[0] - '0' : -1;
    if (type < 0)
        return Reply::error(400, "invalid signature_type");
    if (assetType != "COLLATERAL" && assetType != "CONDITIONAL")
        return Reply::error(400, "invalid asset_type");
    Address wallet = creds.address;
    // The signature type selects which wallet of the key is meant: the key's own address for 0,
    // its derived proxy wallet for 1, its safe for 2. For 3 there are two candidates: the UUPS
    // address if the ledger already knows a wallet there, otherwise the beacon address.
    if (type == 1)
        wallet = crypto::proxyWalletAddress(creds.address);
    else if (type == 2)
        wallet = crypto::safeWalletAddress(creds.address);
    else if (type == 3)
        wallet = m_ledger.walletByAddress(crypto::depositWalletUupsAddress(creds.address).lower())
            ? crypto::depositWalletUupsAddress(creds.address)
            : crypto::depositWalletBeaconAddress(creds.address);
    // walletOwner() yields an owner for whatever address it is given, so w is used without a null
    // check, unlike the results of walletByAddress().
    const Wallet* w = m_ledger.wallet(m_ledger.walletOwner(wallet.lower()));
    Micros amount = w->collateral;
    if (assetType == "CONDITIONAL") {
        const auto ref = m_exchange.token(request.param("token_id").value_or(""));
        if (!ref)
            return Reply::error(400, "invalid token_id");
        const auto held = w->holdings.find(Ledger::tokenKey(*ref));
        // A token the wallet has no entry for is a balance of 0, not an error.
        amount = held == w->holdings.end() ? 0 : held->second.shares;
    }
    std::string out = "{";
    // Balances go out as whole micros, not as decimal text: $10,000 is "10000000000".
    field(out, "balance", std::to_string(amount));
    out += ",\"allowances\":{";
    bool first = true;
    // Each of the three exchange contracts reports the largest allowance, so clients find no
    // approval lacking.
    for (const auto& [version, negRisk] : {std::pair{2, false}, std::pair{2, true}, std::pair{3, false}}) {
        if (!first)
            out += ',';
        first = false;
        json::writeString(out, exchangeContract(version, negRisk).checksummed());
        out += ':';
        json::writeString(out, kMaxAllowance);
    }
    return Reply::json(out + "}}");
}

// Takes no api key: the wallet is whatever address the query names. The /v2 and the plain paths
// share one handler and one answer format.
std::optional<Reply> TradingRoutes::dataApi(const Request& request, std::string_view path)
{
    if (path == "/v2/positions" || path == "/positions")
        return positions(request);
    if (path == "/v2/activity" || path == "/activity")
        return activity(request);
    return std::nullopt;
}

Reply TradingRoutes::positions(const Request& request)
{
    auto read = walletPageOf(request);
    if (auto* refused = std::get_if<Reply>(&read))
        return std::move(*refused);
    const WalletPage page = std::get<WalletPage>(std::move(read));
    std::optional<std::size_t> market;
    if (const auto condition = request.param("condition"); condition && !condition->empty()) {
        // A condition no market has gives an empty page rather than an error.
        market = m_exchange.marketByCondition(*condition);
        if (!market)
            return Reply::json("{\"data\":[],\"pagination\":{}}");
    }
    const std::vector<std::string> rows = positionRows(page.user, market);
    // Both ends are clamped, so an offset past the end gives an empty page. With 5 rows, offset 3
    // and limit 10, rows 3 and 4 are sent.
    const std::size_t from = std::min(rows.size(), page.offset);
    const std::size_t to = std::min(rows.size(), from + page.limit);
    std::string out = "{\"data\":[";
    for (std::size_t i = from; i < to; ++i)
        out += (i > from ? "," : "") + rows[i];
    out += "],\"pagination\":{";
    // On the last page the cursor is left out altogether, unlike orders(), which sends "LTE=".
    if (to < rows.size())
        field(out, "next_cursor", base64Text(std::to_string(to)));
    return Reply::json(out + "}}");
}

std::vector<std::string> TradingRoutes::positionRows(std::string_view address, std::optional<std::size_t> market) const
{
    const Wallet* w = m_ledger.walletByAddress(address);
    std::vector<std::string> rows;
    if (w) {
        for (const auto& [tokenKey, h] : w->holdings) {
            // A token key packs market and outcome as market * 2 + outcome: 7 is market 3, outcome
            // 1.
            const TokenRef ref{tokenKey / 2, static_cast<int>(tokenKey % 2)};
            // Entries without shares are skipped, which also keeps the division for avgPrice below
            // from dividing by zero.
            if (h.shares <= 0 || (market && *market != ref.market))
                continue;
            const MarketInfo& m = m_exchange.market(ref.market);
            const TokenRef other{ref.market, 1 - ref.outcome};
            // The last trade sets the price, with 0 standing for none. Then the middle of the book
            // is used, 4,500 for a bid of 4,400 and an ask of 4,600, and if either side is empty,
            // half a unit.
            Pips cur = m_exchange.lastTrade(ref).value_or(0);
            if (cur == 0) {
                const Pips bid = m_exchange.bestBid(ref);
                const Pips ask = m_exchange.bestAsk(ref);
                cur = bid && ask ? (bid + ask) / 2 : kPipsPerUnit / 2;
            }
            const double size = microsValue(h.shares);
            const double invested = microsValue(h.cost);
            const double value = size * pipsValue(cur);
            std::string r = "{";
            field(r, "proxyWallet", w->address);
            field(r, "asset", m_exchange.tokenId(ref));
            field(r, "conditionId", m.conditionId);
            field(r, "eventId", m_exchange.world().events()[m.event].id);
            field(r, "title", m.question);
            field(r, "slug", m.slug);
            field(r, "eventSlug", m_exchange.world().events()[m.event].slug);
            field(r, "outcome", m.outcomes[static_cast<std::size_t>(ref.outcome)]);
            number(r, "outcomeIndex", std::to_string(ref.outcome));
            field(r, "oppositeAsset", m_exchange.tokenId(other));
            field(r, "oppositeOutcome", m.outcomes[static_cast<std::size_t>(other.outcome)]);
            // Size, price, cost and profit each go out under two key names with the same value, so
            // a client may read either set.
            number(r, "size", microsText(h.shares));
            number(r, "current_size", microsText(h.shares));
            number(r, "avgPrice", json::formatDecimal(invested / size));
            number(r, "curPrice", pipsText(cur));
            number(r, "current_price", pipsText(cur));
            number(r, "initialValue", microsText(h.cost));
            number(r, "entry_cost_usdc", microsText(h.cost));
            number(r, "currentValue", json::formatDecimal(value));
            number(r, "cashPnl", json::formatDecimal(value - invested));
            number(r, "unrealized_pnl", json::formatDecimal(value - invested));
            // Ten shares that cost $4 and now trade at 0.5 are worth $5: a profit of 1, or 25
            // percent. Shares without a cost report 0 instead of dividing by zero.
            number(r, "percentPnl", json::formatDecimal(invested > 0 ? (value - invested) / invested * 100 : 0));
            r += ",\"redeemable\":false}";
            rows.push_back(std::move(r));
        }
    }
    return rows;
}

Reply TradingRoutes::activity(const Request& request)
{
    auto read = walletPageOf(request);
    if (auto* refused = std::get_if<Reply>(&read))
        return std::move(*refused);
    const WalletPage page = std::get<WalletPage>(std::move(read));
    const std::string direction = request.param("sort_direction").value_or("DESC");
    if (direction != "ASC" && direction != "DESC")
        return Reply::error(400, "sort_direction must be ASC or DESC");
    const std::string types = request.param("type").value_or("TRADE,MERGE");
    std::optional<std::size_t> market;
    if (const auto condition = request.param("condition"); condition && !condition->empty()) {
        market = m_exchange.marketByCondition(*condition);
        if (!market)
            return Reply::json("{\"data\":[],\"pagination\":{}}");
    }
    long long start = 0;
    // start is in seconds and inclusive; row times are cut from milliseconds to seconds before
    // they are compared with it. An empty value counts as no start.
    if (const auto s = request.param("start"); s && !s->empty()) {
        const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), start);
        if (ec != std::errc() || end != s->data() + s->size())
            return Reply::error(400, "invalid start");
    }
    // Without a type, every kind of row (as the data API answers).
    const bool anyType = !request.param("type") || request.param("type")->empty();
    // Commas around both list and type make it match whole entries only: ",TRADES," does not
    // contain ",TRADE,".
    const auto wants = [&](std::string_view type) {
        return anyType || ("," + types + ",").find("," + std::string(type) + ",") != std::string::npos;
    };
    std::vector<std::string> rows;
    // Reward rows come from m_rewards, which adminActivity() fills under lower-case addresses,
    // hence the lowered lookup. They belong to no market, so a condition filter leaves them out.
    if (wants("REWARD")) {
        if (const auto it = m_rewards.find(lower(page.user)); it != m_rewards.end())
            for (const Millis at : it->second)
                if (at / 1000 >= start && !market) {
                    std::string r = "{";
                    field(r, "proxyWallet", lower(page.user));
                    number(r, "timestamp", std::to_string(at / 1000));
                    field(r, "type", "REWARD");
                    number(r, "size", "0");
                    number(r, "usdcSize", "1");
                    rows.push_back(r + "}");
                }
    }
    if (const Wallet* w = m_ledger.walletByAddress(page.user)) {
        for (const ActivityRow& row : w->activity) {
            if ((market && *market != row.ref.market) || !wants(row.merge ? "MERGE" : "TRADE") || row.timeMs / 1000 < start)
                continue;
            const MarketInfo& m = m_exchange.market(row.ref.market);
            std::string r = "{";
            field(r, "proxyWallet", lower(page.user));
            number(r, "timestamp", std::to_string(row.timeMs / 1000));
            field(r, "conditionId", m.conditionId);
            field(r, "type", row.merge ? "MERGE" : "TRADE");
            number(r, "size", microsText(row.size));
            number(r, "usdcSize", microsText(row.usdc));
            // A merge has no match behind it, so its hash is made from 0 and shared by all merges.
            field(r, "transactionHash", row.merge ? m_exchange.txHashText(0) : m_exchange.txHashText(row.match));
            field(r, "title", m.question);
            field(r, "slug", m.slug);
            // A merge row names no single token or side, so these keys are written for trades
            // only.
            if (!row.merge) {
                number(r, "price", pipsText(row.price));
                field(r, "asset", m_exchange.tokenId(row.ref));
                field(r, "side", sideText(row.side));
                number(r, "outcomeIndex", std::to_string(row.ref.outcome));
                field(r, "outcome", m.outcomes[static_cast<std::size_t>(row.ref.outcome)]);
            }
            rows.push_back(r + "}");
        }
    }
    // Turned round before the slice is cut, so a cursor counts in the requested direction and must
    // be used with the same sort_direction.
    if (direction == "DESC")
        std::reverse(rows.begin(), rows.end());
    const std::size_t from = std::min(rows.size(), page.offset);
    const std::size_t to = std::min(rows.size(), from + page.limit);
    std::string out = "{\"data\":[";
    for (std::size_t i = from; i < to; ++i)
        out += (i > from ? "," : "") + rows[i];
    out += "],\"pagination\":{";
    if (to < rows.size())
        field(out, "next_cursor", base64Text(std::to_string(to)));
    return Reply::json(out + "}}");
}

std::optional<Reply> TradingRoutes::publicProfile(const Request& request)
{
    const auto address = Address::parse(request.param("address").value_or(""));
    if (!address)
        return Reply::error(400, "address is required");
    // A profile set through adminProfile() wins over what the simulator knows, and an empty text
    // there stands for a forced 404. Next comes the maker wallet recorded for a key in m_profiles,
    // and last the address itself if the ledger has a wallet for it.
    if (const auto set = m_setProfiles.find(address->lower()); set != m_setProfiles.end()) {
        if (set->second.empty())
            return Reply::error(404, "profile not found");
        return Reply::json(set->second);
    }
    std::string funder;
    if (const auto found = m_profiles.find(address->lower()); found != m_profiles.end())
        funder = found->second;
    else if (m_ledger.walletByAddress(address->lower()))
        funder = address->lower();
    else
        return Reply::error(404, "profile not found");
    std::string out = "{";
    field(out, "proxyWallet", Address::parse(funder)->checksummed());
    // Skips the "0x" and takes six digits: a funder starting 0xabcdef12 becomes "sim-abcdef".
    field(out, "pseudonym", "sim-" + funder.substr(2, 6));
    return Reply::json(out + ",\"name\":null}");
}

// Sets up a key that is its own wallet: credentials, collateral and profile all use the key's
// address. The profile is assigned, not emplaced, so it replaces a maker recorded earlier.
const ApiKey& TradingRoutes::provision(const Address& keyAddress, Micros collateral)
{
    const ApiKey& creds = m_accounts.provision(keyAddress);
    m_ledger.setCollateral(m_ledger.walletOwner(keyAddress.lower()), collateral);
    m_profiles[keyAddress.lower()] = keyAddress.lower();
    return creds;
}

// A POST first applies its changes and then runs into the same report that other methods get, so
// the answer shows the wallet as it stands afterwards.
Reply TradingRoutes::adminWallet(const Request& request)
{
    if (request.method == "POST") {
        const auto body = json::parse(request.body);
        const auto address = body ? Address::parse(json::stringOf(*body, "address").value_or("")) : std::nullopt;
        const auto* collateralText = body ? json::member(*body, "collateral") : nullptr;
        const auto amount = body ? parseMicros(json::stringOf(*body, "collateral").value_or("")) : std::nullopt;
        const auto* sharesOf = body ? json::member(*body, "shares") : nullptr;
        // Shares are collected here and applied only after the whole body has passed, so one
        // unknown token or bad number leaves the wallet unchanged.
        std::vector<std::pair<TokenRef, Micros>> shares;
        bool sharesOk = !sharesOf || sharesOf->is_object();
        if (sharesOk && sharesOf) {
            for (const auto& [token, text] : sharesOf->as_object()) {
                const auto ref = m_exchange.token(token);
                const auto count = text.is_string() ? parseMicros(text.as_string()) : std::nullopt;
                sharesOk = sharesOk && ref && count;
                if (ref && count)
                    shares.emplace_back(*ref, *count);
            }
        }
        // Collateral and shares are each optional, but one of them must be there, and whatever is
        // there must be valid.
        if (!address || (collateralText && !amount) || (!collateralText && !sharesOf) || !sharesOk)
            return Reply::error(400, "address, and collateral (decimal text) or shares ({token_id: decimal text}) are required");
        const std::uint32_t owner = m_ledger.walletOwner(address->lower());
        if (amount)
            m_ledger.setCollateral(owner, *amount);
        for (const auto& [ref, count] : shares)
            m_ledger.setShares(owner, ref, count);
    }
    // An empty body is read as an empty object; only a POST takes the address from the body, the
    // others from the query.
    const auto body = json::parse(request.body.empty() ? "{}" : request.body);
    const std::string addressText = request.method == "POST" && body ? json::stringOf(*body, "address").value_or("")
                                                                     : request.param("address").value_or("");
    const auto address = Address::parse(addressText);
    if (!address)
        return Reply::error(400, "address is required");
    const std::uint32_t owner = m_ledger.walletOwner(address->lower());
    const Wallet* w = m_ledger.wallet(owner);
    std::string out = "{";
    field(out, "address", w->address);
    field(out, "collateral", microsText(w->collateral));
    field(out, "reserved", microsText(m_ledger.reservedCollateral(owner)));
    out += ",\"holdings\":{";
    bool first = true;
    for (const auto& [key, h] : w->holdings) {
        // Tokens whose shares are down to zero stay in the ledger's map but are left out of the
        // report.
        if (h.shares == 0)
            continue;
        if (!first)
            out += ',';
        first = false;
        json::writeString(out, m_exchange.tokenId({key / 2, static_cast<int>(key % 2)}));
        out += ':';
        json::writeString(out, microsText(h.shares));
    }
    return Reply::json(out + "}}");
}

namespace {

// `address`, or with `kind` ("EOA", "POLY_PROXY", "GNOSIS_SAFE", "DEPOSIT_UUPS", "DEPOSIT_BEACON") the wallet of
// that kind derived from the key address `address`.
std::optional<Address> walletOf(const json::bj::value& body, std::string_view key)
{
    const auto address = Address::parse(json::stringOf(body, key).value_or(""));
    const auto kind = json::stringOf(body, "kind");
    // Without a kind the parsed address is returned as it is, possibly empty. With a kind but no
    // valid address there is nothing to derive from.
    if (!address || !kind)
        return kind ? std::nullopt : address;
    // A kind that matches none of the key's candidate wallets falls through to nullopt, which
    // callers report as a 400.
    for (const auto& c : crypto::walletCandidates(*address))
        if (crypto::walletKindName(c.kind) == *kind)
            return c.address;
    return std::nullopt;
}

} // namespace

Reply TradingRoutes::adminProfile(const Request& request)
{
    const auto body = json::parse(request.body);
    const auto address = body ? Address::parse(json::stringOf(*body, "address").value_or("")) : std::nullopt;
    const auto* answer = body ? json::member(*body, "answer") : nullptr;
    auto* named = body ? json::member(*body, "proxyWallet") : nullptr;
    std::optional<Address> derived;
    // With a kind, address is the key: the profile is stored under the key and names the wallet
    // derived from it.
    if (body && json::member(*body, "kind")) {
        derived = walletOf(*body, "address");
        if (!derived)
            return Reply::error(400, "unknown kind: EOA, POLY_PROXY, GNOSIS_SAFE, DEPOSIT_UUPS or DEPOSIT_BEACON");
    }
    if (!address || (!answer && !named && !derived) || (named && !named->is_null() && !named->is_string()))
        return Reply::error(400, "address, and proxyWallet (text or null), kind or answer (any JSON) are required");
    // Declared outside the condition because named may point to it until the end of the method.
    const json::bj::value derivedText = derived ? json::bj::value(derived->checksummed()) : json::bj::value();
    // A derived wallet takes precedence over a proxyWallet in the same body, and answer, tested
    // first below, over both.
    if (derived)
        named = &derivedText;
    std::string& slot = m_setProfiles[address->lower()];
    if (answer) {
        // Stored as JSON text and returned by publicProfile() unchanged, so a test can choose any
        // answer, even one of an unusual shape.
        slot = json::write(*answer);
    } else if (named->is_null()) {
        // The empty text is the mark that publicProfile() turns into a 404; it differs from having
        // no entry, where the lookup goes on to the other sources.
        slot.clear();
    } else {
        slot = "{";
        field(slot, "proxyWallet", named->get_string());
        field(slot, "pseudonym", "sim-" + address->lower().substr(2, 6));
        slot += ",\"name\":null}";
    }
    return Reply::json("{}");
}

Reply TradingRoutes::adminActivity(const Request& request)
{
    const auto body = json::parse(request.body);
    const auto address = body ? walletOf(*body, "address") : std::nullopt;
    if (!address)
        return Reply::error(400, "address is required (with kind: the key's address)");
    auto& rows = m_rewards[address->lower()];
    // Stamped with the exchange's clock rather than a time from the request, so activity()
    // compares it with start like its other rows. Each call adds one more row, and the answer
    // gives the wallet's total.
    rows.push_back(m_exchange.nowMs());
    return Reply::json("{\"rows\":" + std::to_string(rows.size()) + "}");
}

Reply TradingRoutes::adminMerge(const Request& request)
{
    const auto body = json::parse(request.body);
    const auto address = body ? Address::parse(json::stringOf(*body, "address").value_or("")) : std::nullopt;
    const auto market = body ? m_exchange.marketByCondition(json::stringOf(*body, "condition").value_or("")) : std::nullopt;
    const auto size = body ? parseMicros(json::stringOf(*body, "size").value_or("")) : std::nullopt;
    // Nothing reaches the ledger unless address, market and size were all understood; the ledger
    // may still refuse the merge, and its text is then passed on as a 400.
    if (!address || !market || !size)
        return Reply::error(400, "address, condition and size (decimal text) are required");
    if (auto refused = m_ledger.merge(m_ledger.walletOwner(address->lower()), *market, *size))
        return Reply::error(400, *refused);
    return Reply::json("{\"merged\":" + microsText(*size) + "}");
}

} // namespace velkor::sim
