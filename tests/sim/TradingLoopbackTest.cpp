// The trading half over real sockets: engine-signed orders, private routes and the user channel on 127.0.0.1.
#include "LoopbackClient.h"

#include "SimServer.h"

#include "crypto/Signer.h"
#include "exchange/AuthHeaders.h"
#include "exchange/OrderBuilder.h"
#include "exchange/OrderJson.h"
#include "runtime/QtRuntime.h"
#include "support/OracleVectors.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace velkor::sim::testing {
namespace {

using crypto::Signer;

// Two different fixed keys give two wallets whose addresses are the same in each run.
constexpr const char* kMakerKey = "0x0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char* kTakerKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

// Both the L1 and the L2 headers are stamped with the machine's real time, in whole seconds.
std::int64_t nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// HTTP with the exchange's raw auth headers; each call waits (bounded) for its answer.
class HeaderHttp {
public:
    // The transfer limit is set on the request, and the outer wait allows two seconds more. A
    // silent server therefore ends as a network error on the reply before the wait itself gives
    // up. A GET is sent without its body; other methods go through sendCustomRequest so that any
    // verb can carry one.
    HttpAnswer call(const QByteArray& method, const QString& url, const std::vector<HttpHeader>& headers,
                    const std::string& body = {}, int timeoutMs = 5000)
    {
        QNetworkRequest r{QUrl(url)};
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        for (const HttpHeader& h : headers)
            r.setRawHeader(QByteArray::fromStdString(h.name), QByteArray::fromStdString(h.value));
        r.setTransferTimeout(timeoutMs);
        QNetworkReply* reply = method == "GET" ? m_nam.get(r) : m_nam.sendCustomRequest(r, method, QByteArray::fromStdString(body));
        return PlainHttp::wait(reply, timeoutMs + 2000);
    }

private:
    QNetworkAccessManager m_nam;
};

// One wallet as a client sees it: its key, the API credentials the server gave it, and its user-channel socket.
struct Wallet {
    // The key text must be readable, because the parsed result is dereferenced without a check.
    // The parameter is taken by value, so the caller's text is left alone.
    explicit Wallet(std::string keyHex)
        : signer(*Signer::fromKeyText(SecretBuffer::takeText(keyHex)))
    {
    }
    L2Credentials credentials() const
    {
        // The stored secret is copied first and the copy is handed over, so the wallet keeps its
        // own text and can build credentials for the next request.
        L2Credentials c;
        c.key = apiKey;
        std::string s = secret;
        c.secret = SecretBuffer::takeText(s);
        c.passphrase = SecretBuffer(passphrase.data(), passphrase.size());
        return c;
    }
    // Headers are made afresh for each request from its method, path and body. The body given here
    // must be the exact text that is sent, and the path goes in without the /clob prefix and
    // without the query.
    std::vector<HttpHeader> l2(std::string_view method, std::string_view path, std::string_view body) const
    {
        return createL2Headers(signer.address(), credentials(), method, path, body, nowSeconds());
    }

    Signer signer;
    // Empty until enrol fills them. An order body or an L2 header made before that would carry
    // empty credentials.
    std::string apiKey, secret, passphrase;
    std::unique_ptr<PlainWs> user;
};

// Runs one server with two kinds of client: plain calls for public and admin routes, and calls
// with auth headers for the private ones. A test enrols its wallets first, because orders need the
// API key as owner and the user channel must be listening before an order's events are sent.
class TradingLoopbackTest : public ::testing::Test {
protected:
    // A failed ASSERT inside a helper returns only from that helper. The wrapper passes the
    // failure on, so the test stops instead of using a half-built fixture.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot()); }

    // A fresh deterministic server; the trading market is the first plain yes/no market on a 0.01 tick.
    void boot(std::size_t ordersPageSize = 100)
    {
        // The old server goes away before a new one is made, since tests call boot again to start
        // over. Wallets and sockets made against the old server do not carry over, and origin,
        // market, tokens and bid are all set again below.
        server.reset();
        SimConfig config;
        config.seed = 11;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        config.minedAfterMs = 200; // short settlement keeps the run brief; the order of the events is what counts
        config.confirmedAfterMs = 400;
        config.ordersPageSize = ordersPageSize;
        server = std::make_unique<SimServer>(config);
        ASSERT_NE(server->start(), 0);
        origin = server->origin();
        wsOrigin = QString(origin).replace(0, 4, "ws");
        Exchange& ex = server->simulator().exchange();
        const auto found = pick("v1", false, 100);
        ASSERT_TRUE(found);
        market = *found;
        yes = QString::fromStdString(ex.tokenId({market, 0}));
        no = QString::fromStdString(ex.tokenId({market, 1}));
        // With a best bid of 0.40 and a tick of 0.01 the price becomes 0.41. It rests only while
        // the best ask is higher, so the spread has to be wider than one tick. The level is also
        // new, which is why tests can expect its size to equal their own order's.
        bid = ex.bestBid({market, 0}) + ex.book(market).tick(); // improves the bid, so it rests first in line
    }
    // The first market outside sports of that version and neg-risk flag (and tick, when given).
    std::optional<std::size_t> pick(std::string_view version, bool negRisk, Pips tick = 0)
    {
        // Markets are tried in the world's order, so with a fixed seed each boot finds the same
        // one. A tick of 0 accepts any tick, and no match gives an empty result that the callers
        // assert on.
        Exchange& ex = server->simulator().exchange();
        for (const EventInfo& e : ex.world().events()) {
            if (e.sports())
                continue;
            for (const std::size_t m : e.markets)
                if (ex.market(m).version == version && ex.market(m).negRisk == negRisk && (tick == 0 || ex.book(m).tick() == tick))
                    return m;
        }
        return std::nullopt;
    }
    HttpAnswer admin(const QString& path, const std::string& body) { return plain.send("POST", origin + "/admin" + path, body); }

    // The prefix belongs to the URL alone. The signed path starts after it, as in "/order" against
    // "/clob/order".
    QString clob(const QString& path) const { return origin + "/clob" + path; }

    // Credentials from POST /auth/api-key under L1 headers, then the user channel authenticated and proven live.
    void enrol(Wallet& w)
    {
        // This request is signed with the wallet's own key, as no API credentials exist yet. The
        // answer supplies the three that all later L2 headers use.
        const auto answer = http.call("POST", clob("/auth/api-key"), createL1Headers(w.signer, 137, nowSeconds()));
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto v = answer.json();
        // A missing field becomes empty text instead of an unchecked access. The assertion below
        // then stops the enrolment if there is no key.
        w.apiKey = json::stringOf(*v, "apiKey").value_or("");
        w.secret = json::stringOf(*v, "secret").value_or("");
        w.passphrase = json::stringOf(*v, "passphrase").value_or("");
        ASSERT_FALSE(w.apiKey.empty());
        w.user = std::make_unique<PlainWs>(wsOrigin + "/ws/user");
        ASSERT_TRUE(w.user->waitOpen());
        w.user->send(R"({"type":"user","auth":{"apiKey":")" + w.apiKey + R"(","secret":")" + w.secret
                     + R"(","passphrase":")" + w.passphrase + R"("}})");
        // Frames on one socket are handled in order, so the PONG proves the auth was taken.
        w.user->send("PING");
        ASSERT_TRUE(waitFor([&] { return std::find(w.user->frames.begin(), w.user->frames.end(), "PONG") != w.user->frames.end(); }));
        // A reply alone would not rule out a socket closed over its credentials, so the connection
        // must still be open as well.
        ASSERT_FALSE(w.user->closed);
    }

    // The engine's own order: built and signed by OrderBuilder, body by placeOrderBody, as the ladder sends it.
    std::string orderBody(const Wallet& w, const QString& token, velkor::Side side, Pips price, double shares)
    {
        // The neg-risk flag and the version come from the fixture's market, whichever token is
        // passed, so the token must be one of that market's two. The tick is fixed at 0.01 to
        // match the market that boot chooses. Signer and funder are the same address here, and the
        // wallet must be enrolled because its API key is written as the owner.
        const MarketInfo& m = server->simulator().exchange().market(market);
        SigningContext context;
        context.funderAddress = w.signer.address();
        context.signatureType = kEoa;
        context.negRisk = m.negRisk;
        context.tickSize = "0.01";
        context.versao = m.version;
        OrderInput input;
        input.tokenId = token.toStdString();
        input.price = pipsValue(price);
        input.size = shares;
        input.tick = 0.01;
        const SignedOrder order = builder.build(context, input, side, w.signer);
        return placeOrderBody(order, w.apiKey);
    }
    // The same text is signed and sent. Building the body twice could give two different orders
    // and a signature that fits neither request.
    HttpAnswer post(const Wallet& w, const std::string& body) { return http.call("POST", clob("/order"), w.l2("POST", "/order", body), body); }
    HttpAnswer priv(const Wallet& w, const QString& path, const QString& query = {})
    {
        // The query is part of the URL but is left out of the signed path.
        return http.call("GET", clob(path + query), w.l2("GET", path.toStdString(), ""));
    }
    std::string collateral(const Wallet& w)
    {
        const auto a = priv(w, "/balance-allowance", "?asset_type=COLLATERAL&signature_type=0");
        EXPECT_EQ(a.status, 200) << a.body;
        // Balances are whole micros written as text, so 10,000 units read as "10000000000". The
        // "?" for a missing field cannot equal such a number, so the comparison fails visibly.
        return json::stringOf(*a.json(), "balance").value_or("?");
    }
    // Size at a price of one side of the REST book ("" when the level is absent).
    std::string restLevel(const QString& token, const char* side, Pips price)
    {
        // Matches by price text and expects a JSON answer with the named side. The empty text for
        // an absent level lets a test tell "gone" from a size.
        const auto book = plain.get(origin + "/clob/book?token_id=" + token).json();
        for (const auto& l : json::member(*book, side)->as_array())
            if (json::stringOf(l, "price") == pipsText(price))
                return *json::stringOf(l, "size");
        return "";
    }
    static std::optional<std::string> changeOf(const std::vector<json::bj::value>& events, const QString& asset, Pips price)
    {
        // Later changes overwrite earlier ones, so a level that was filled reads "0" even though
        // "10" was reported before it.
        std::optional<std::string> size;
        for (const auto& e : events) {
            if (json::stringOf(e, "event_type") != "price_change")
                continue;
            for (const auto& c : json::member(e, "price_changes")->as_array())
                if (json::stringOf(c, "asset_id") == asset.toStdString() && json::stringOf(c, "price") == pipsText(price))
                    size = json::stringOf(c, "size");
        }
        return size;
    }
    static std::vector<json::bj::value> ofType(const std::vector<json::bj::value>& events, const std::string& type,
                                               const QString& asset = {})
    {
        // Returns copies, so a result may be taken from a temporary list of events and kept, as
        // the checks on the trade prints do.
        std::vector<json::bj::value> out;
        for (const auto& e : events)
            if (json::stringOf(e, "event_type") == type && (asset.isEmpty() || json::stringOf(e, "asset_id") == asset.toStdString()))
                out.push_back(e);
        return out;
    }
    // Returns the first match as a pointer into the given events, or null. To read it in a later
    // statement the caller must hold those events in a variable.
    static const json::bj::value* withStatus(const std::vector<json::bj::value>& events, const std::string& type,
                                             const std::string& status)
    {
        for (const auto& e : events)
            if (json::stringOf(e, "event_type") == type && json::stringOf(e, "status") == status)
                return &e;
        return nullptr;
    }
    // The rows are copied into keep because the parsed answer ends with this call. The returned
    // reference points into keep and is void once keep is filled again. The row count is left to
    // the caller, and an empty list makes at(0) throw.
    const json::bj::value& onlyRow(const QString& url, std::vector<json::bj::value>& keep)
    {
        const auto answer = plain.get(url);
        EXPECT_EQ(answer.status, 200) << answer.body;
        const auto parsed = answer.json();
        const auto& data = json::member(*parsed, "data")->as_array();
        keep.assign(data.begin(), data.end());
        return keep.at(0);
    }

    // Members are destroyed in reverse order, so the HTTP clients go before the server they talk
    // to.
    std::unique_ptr<SimServer> server;
    QString origin, wsOrigin;
    HeaderHttp http;
    PlainHttp plain;
    QtClock clock;
    // The builder is constructed from the clock, so the clock has to be declared above it.
    OrderBuilder builder{clock};
    std::size_t market = 0;
    QString yes, no;
    Pips bid = 0;
};

TEST_F(TradingLoopbackTest, SignedOrderRestsIsTakenAndEveryViewAgrees)
{
    PlainWs feed(wsOrigin + "/ws/market");
    ASSERT_TRUE(feed.waitOpen());
    feed.send("{\"assets_ids\":[\"" + yes.toStdString() + "\",\"" + no.toStdString() + "\"],\"type\":\"market\"}");
    // Both books must have arrived before an order is placed, so that the later price changes
    // follow a known starting point.
    ASSERT_TRUE(waitFor([&] { return ofType(feed.events(), "book", yes).size() == 1 && ofType(feed.events(), "book", no).size() == 1; }));

    Wallet maker(kMakerKey);
    Wallet taker(kTakerKey);
    ASSERT_NO_FATAL_FAILURE(enrol(maker));
    ASSERT_NO_FATAL_FAILURE(enrol(taker));
    ASSERT_NE(maker.apiKey, taker.apiKey);
    EXPECT_EQ(collateral(maker), "10000000000");

    // Built once and reused through the whole test. The refused attempts, the accepted one and the
    // repeat are thus the same signed order, which is what lets the repeat count as a duplicate.
    const std::string makerBody = orderBody(maker, yes, velkor::Side::Buy, bid, 10);

    // One wrong character in any L2 header is refused over the socket; the same body then goes through, so nothing was placed.
    for (const char* name : {"POLY_ADDRESS", "POLY_SIGNATURE", "POLY_TIMESTAMP", "POLY_API_KEY", "POLY_PASSPHRASE"}) {
        auto headers = maker.l2("POST", "/order", makerBody);
        bool changed = false;
        for (auto& h : headers)
            if (h.name == name) {
                // The third character from the end keeps clear of the padding that base64 text can
                // end in, where a change might not alter the decoded bytes. The swap between 1 and
                // 2 makes sure the character really differs.
                char& c = h.value[h.value.size() - 3];
                c = c == '1' ? '2' : '1';
                changed = true;
            }
        // If a header name no longer matched, the request would go out intact and the order would
        // be placed. This stops the test first.
        ASSERT_TRUE(changed) << name;
        const auto refused = http.call("POST", clob("/order"), headers, makerBody);
        EXPECT_EQ(refused.status, 401) << name << ": " << refused.body;
    }
    auto tamperedRead = maker.l2("GET", "/data/orders", "");
    for (auto& h : tamperedRead)
        if (h.name == "POLY_SIGNATURE")
            h.value[5] = h.value[5] == 'A' ? 'B' : 'A';
    EXPECT_EQ(http.call("GET", clob("/data/orders"), tamperedRead).status, 401);
    // The price was chosen as a new level, so any size here would mean that one of the refused
    // requests had placed the order.
    EXPECT_EQ(restLevel(yes, "bids", bid), "");

    // The maker's order is accepted and rests.
    const auto placed = post(maker, makerBody);
    ASSERT_EQ(placed.status, 200) << placed.body;
    EXPECT_EQ(json::stringOf(*placed.json(), "status"), "live");
    const std::string orderId = json::stringOf(*placed.json(), "orderID").value_or("");
    ASSERT_FALSE(orderId.empty());
    EXPECT_EQ(restLevel(yes, "bids", bid), "10");
    EXPECT_EQ(restLevel(no, "asks", kPipsPerUnit - bid), "10");
    // The book is already right when the order is answered, but the two channels have their own
    // sockets, so each needs its own wait.
    ASSERT_TRUE(waitFor([&] { return changeOf(feed.events(), yes, bid) == "10"; }));
    ASSERT_TRUE(waitFor([&] { return withStatus(maker.user->events(), "order", "LIVE") != nullptr; }));
    // The events are held in a variable because the placement pointer refers into them.
    const auto placedEvents = maker.user->events();
    const auto* placement = withStatus(placedEvents, "order", "LIVE");
    EXPECT_EQ(json::stringOf(*placement, "type"), "PLACEMENT");
    EXPECT_EQ(json::stringOf(*placement, "id"), orderId);
    EXPECT_EQ(json::stringOf(*placement, "price"), pipsText(bid));
    EXPECT_EQ(json::stringOf(*placement, "original_size"), "10");
    EXPECT_EQ(collateral(maker), "10000000000"); // the order reserves the cash, the balance stays
    const auto open = priv(maker, "/data/orders");
    ASSERT_EQ(open.status, 200) << open.body;
    // Exactly one open order confirms again that the five altered requests left nothing behind.
    ASSERT_EQ(json::member(*open.json(), "data")->as_array().size(), 1u);
    EXPECT_EQ(post(maker, makerBody).status, 400); // the same signed order twice

    // A second wallet buys the other token at 1 − bid: a mint against the resting bid.
    const std::size_t feedSeen = feed.frames.size();
    // With the bid at 0.41 the second wallet pays 0.59, and together they cover one unit for each
    // new pair. No seller is needed, and both orders fill completely.
    const auto took = post(taker, orderBody(taker, no, velkor::Side::Buy, kPipsPerUnit - bid, 10));
    ASSERT_EQ(took.status, 200) << took.body;
    EXPECT_EQ(json::stringOf(*took.json(), "status"), "matched");
    // The array is copied, since the parsed answer it belongs to is gone at the end of this
    // statement.
    const auto tradeIds = json::member(*took.json(), "tradeIDs")->as_array();
    ASSERT_EQ(tradeIds.size(), 1u);
    const std::string tradeId(tradeIds[0].as_string());

    // REST book and market channel: the level is gone and both tokens printed.
    EXPECT_EQ(restLevel(yes, "bids", bid), "");
    EXPECT_EQ(restLevel(no, "asks", kPipsPerUnit - bid), "");
    // The wait asks for all three facts, because the prints of the two tokens and the emptied
    // level may come in different frames.
    ASSERT_TRUE(waitFor([&] {
        const auto ev = feed.events(feedSeen);
        return !ofType(ev, "last_trade_price", yes).empty() && !ofType(ev, "last_trade_price", no).empty()
               && changeOf(ev, yes, bid) == "0";
    }));
    const auto later = feed.events(feedSeen);
    EXPECT_EQ(changeOf(later, yes, bid), "0");
    const auto printYes = ofType(later, "last_trade_price", yes).front();
    EXPECT_EQ(json::stringOf(printYes, "price"), pipsText(bid));
    EXPECT_EQ(json::stringOf(printYes, "size"), "10");
    EXPECT_EQ(json::stringOf(ofType(later, "last_trade_price", no).front(), "price"), pipsText(kPipsPerUnit - bid));

    // The maker's user channel: the order filled, then the trade MATCHED → MINED → CONFIRMED as MAKER.
    ASSERT_TRUE(waitFor([&] { return withStatus(maker.user->events(), "trade", "CONFIRMED") != nullptr; }));
    const auto makerEvents = maker.user->events();
    const auto* filled = withStatus(makerEvents, "order", "MATCHED");
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(json::stringOf(*filled, "type"), "UPDATE");
    EXPECT_EQ(json::stringOf(*filled, "id"), orderId);
    EXPECT_EQ(json::stringOf(*filled, "size_matched"), "10");
    // All trade events are collected in order of arrival. The exact comparison below therefore
    // fails on a missing status, a repeated one or a wrong order, and each event must name the
    // same trade.
    std::vector<std::string> statuses;
    for (const auto& e : ofType(makerEvents, "trade")) {
        statuses.push_back(json::stringOf(e, "status").value_or(""));
        EXPECT_EQ(json::stringOf(e, "id"), tradeId);
        EXPECT_EQ(json::stringOf(e, "trader_side"), "MAKER");
        const auto& leg = json::member(e, "maker_orders")->as_array().at(0);
        EXPECT_EQ(json::stringOf(leg, "order_id"), orderId);
        EXPECT_EQ(json::stringOf(leg, "price"), pipsText(bid));
        EXPECT_EQ(json::stringOf(leg, "matched_amount"), "10");
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"MATCHED", "MINED", "CONFIRMED"}));
    // The taker has its own socket, so the maker's confirmation says nothing about what has
    // reached it.
    ASSERT_TRUE(waitFor([&] { return withStatus(taker.user->events(), "trade", "CONFIRMED") != nullptr; }));
    const auto takerEvents = taker.user->events();
    ASSERT_NE(withStatus(takerEvents, "trade", "MATCHED"), nullptr);
    EXPECT_EQ(json::stringOf(*withStatus(takerEvents, "trade", "MATCHED"), "trader_side"), "TAKER");
    // Kept to compare with the activity row at the end, so the channel and the REST history must
    // name the same transaction.
    const std::string txHash = json::stringOf(ofType(makerEvents, "trade").front(), "transaction_hash").value_or("");

    // The order record, balances, positions and activity agree with the fill.
    const auto record = priv(maker, QString::fromStdString("/data/order/" + orderId));
    ASSERT_EQ(record.status, 200) << record.body;
    EXPECT_EQ(json::stringOf(*record.json(), "status"), "MATCHED");
    EXPECT_EQ(json::stringOf(*record.json(), "size_matched"), "10");
    EXPECT_EQ(json::member(*priv(maker, "/data/orders").json(), "data")->as_array().size(), 0u);

    // At a bid of 0.41 ten shares cost 4,100,000 micros, which leaves the maker with
    // 9,995,900,000.
    const Micros makerPaid = notional(bid, 10 * kMicrosPerUnit);
    EXPECT_EQ(collateral(maker), std::to_string(10'000'000'000 - makerPaid));
    // The taker pays the market's fee at its own price; the maker pays none.
    const auto& fee = server->simulator().exchange().market(market).fee;
    const double p = pipsValue(kPipsPerUnit - bid);
    // The fee is shares in micros times rate times p(1 - p) raised to the exponent, rounded to a
    // whole micro. At p = 0.60, a rate of 0.02 and an exponent of 1 it is 10,000,000 × 0.02 × 0.24
    // = 48,000. A market without a fee gives 0.
    const Micros takerFee = fee ? static_cast<Micros>(std::llround(10e6 * fee->rate * std::pow(p * (1 - p), fee->exponent))) : 0;
    // The taker's share is what is left of ten units after the maker's payment, so the two parts
    // add up exactly whatever the rounding. The fee comes on top.
    EXPECT_EQ(collateral(taker), std::to_string(10'000'000'000 - (10 * kMicrosPerUnit - makerPaid) - takerFee));

    const QString makerAddress = QString::fromStdString(maker.signer.address().checksummed());
    const QString takerAddress = QString::fromStdString(taker.signer.address().checksummed());
    std::vector<json::bj::value> rows;
    const auto& makerHolds = onlyRow(origin + "/data-api/v2/positions?user=" + makerAddress, rows);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(json::stringOf(makerHolds, "asset"), yes.toStdString());
    EXPECT_EQ(json::numberOf(makerHolds, "current_size"), 10.0);
    EXPECT_NEAR(json::numberOf(makerHolds, "avgPrice").value_or(0), pipsValue(bid), 1e-9);
    // Fills the same rows again, so makerHolds must not be read from here on.
    const auto& takerHolds = onlyRow(origin + "/data-api/v2/positions?user=" + takerAddress, rows);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(json::stringOf(takerHolds, "asset"), no.toStdString());
    EXPECT_EQ(json::numberOf(takerHolds, "current_size"), 10.0);

    // The filter also admits merges, yet a single row is expected: the minted fill is reported to
    // the maker as an ordinary buy.
    const auto& act = onlyRow(origin + "/data-api/v2/activity?type=TRADE,MERGE&user=" + makerAddress, rows);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(json::stringOf(act, "type"), "TRADE");
    EXPECT_EQ(json::stringOf(act, "asset"), yes.toStdString());
    EXPECT_EQ(json::stringOf(act, "side"), "BUY");
    EXPECT_EQ(json::numberOf(act, "size"), 10.0);
    EXPECT_EQ(json::numberOf(act, "price"), pipsValue(bid));
    EXPECT_EQ(json::numberOf(act, "usdcSize"), microsValue(makerPaid));
    EXPECT_EQ(json::stringOf(act, "transactionHash"), txHash);
}

// Each trading fault of the admin endpoint as a plain client meets it: HTTP on 127.0.0.1 and the user channel.
TEST_F(TradingLoopbackTest, EveryTradingFaultSeenOverSockets)
{
    // Names what the client sees, and the switch below picks its checks by it. Two cases can share
    // a kind and differ only in the status they expect.
    enum class Shows { Refused, Unanswered, SentTwice, Failed };
    const struct Case {
        const char* name;
        const char* fault; // admin path
        const char* body;
        Shows shows;
        int status; // of the order's answer; 0: none came
    } cases[] = {
        {"425 on an order", "/faults/order", R"({"mode":"status","status":425})", Shows::Refused, 425},
        {"500 on an order", "/faults/order", R"({"mode":"status","status":500})", Shows::Refused, 500},
        {"accepted, the answer never comes", "/faults/order", R"({"mode":"timeout"})", Shows::Unanswered, 0},
        {"the next user event sent twice", "/faults/user", R"({"mode":"duplicate"})", Shows::SentTwice, 200},
        {"a trade FAILED after MATCHED", "/faults/user", R"({"mode":"fail"})", Shows::Failed, 200},
    };
    // Each case starts with a new server and a newly enrolled wallet, so neither an armed fault
    // nor a changed balance reaches the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(boot());
        Wallet maker(kMakerKey);
        ASSERT_NO_FATAL_FAILURE(enrol(maker));
        const std::string makerBefore = collateral(maker);
        // The failing trade is armed later, once the maker's order rests and the taker is
        // enrolled. The other faults concern this first order or its event, so they must be in
        // place before it is posted.
        if (c.shows != Shows::Failed) {
            ASSERT_EQ(admin(c.fault, c.body).status, 200);
        }

        const std::string body = orderBody(maker, yes, velkor::Side::Buy, bid, 10);
        // The unanswered case waits out its whole limit, so it gets a shorter one. The others
        // normally return long before five seconds.
        const auto answer = http.call("POST", clob("/order"), maker.l2("POST", "/order", body), body,
                                      c.shows == Shows::Unanswered ? 1500 : 5000);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // A PING answered after the order proves every event it caused has been sent.
        const auto settle = [](Wallet& w) {
            // Enrolment has already left one PONG in the list, so finding one proves nothing. The
            // count must grow past its value before this ping.
            const auto pongs = [&] { return std::count(w.user->frames.begin(), w.user->frames.end(), "PONG"); };
            const auto before = pongs();
            w.user->send("PING");
            return waitFor([&] { return pongs() > before; });
        };
        const auto orders = [&] { return json::member(*priv(maker, "/data/orders").json(), "data")->as_array().size(); };

        switch (c.shows) {
        case Shows::Refused:
            EXPECT_FALSE(json::stringOf(*answer.json(), "error").value_or("").empty());
            // Settling first gives meaning to the absence checks: an order event caused by the
            // request would have arrived by now.
            ASSERT_TRUE(settle(maker));
            EXPECT_TRUE(ofType(maker.user->events(), "order").empty());
            EXPECT_EQ(restLevel(yes, "bids", bid), "");
            EXPECT_EQ(orders(), 0u);
            break;
        case Shows::Unanswered:
            EXPECT_NE(answer.error, QNetworkReply::NoError);
            EXPECT_TRUE(answer.body.empty());
            // The client has only a network error, yet the order was accepted. The user channel,
            // the book and the open orders are where it can find that out, so posting again
            // blindly could place a second order.
            ASSERT_TRUE(waitFor([&] { return withStatus(maker.user->events(), "order", "LIVE") != nullptr; }));
            EXPECT_EQ(restLevel(yes, "bids", bid), "10");
            EXPECT_EQ(orders(), 1u);
            break;
        case Shows::SentTwice: {
            // The wait ends at two events, and settling after it leaves room for a third to show
            // up, so the count of exactly two is a real limit.
            ASSERT_TRUE(waitFor([&] { return ofType(maker.user->events(), "order").size() >= 2; }));
            ASSERT_TRUE(settle(maker));
            std::vector<std::string> placements;
            for (const auto& f : maker.user->frames)
                if (f.find("\"event_type\":\"order\"") != std::string::npos)
                    placements.push_back(f);
            ASSERT_EQ(placements.size(), 2u);
            // The raw frames are compared, so the repeat must be identical to the last character
            // and not merely report the same order.
            EXPECT_EQ(placements[0], placements[1]);
            EXPECT_NE(placements[0].find("\"type\":\"PLACEMENT\""), std::string::npos);
            break;
        }
        case Shows::Failed: {
            const std::string orderId = json::stringOf(*answer.json(), "orderID").value_or("");
            Wallet taker(kTakerKey);
            ASSERT_NO_FATAL_FAILURE(enrol(taker));
            const std::string takerBefore = collateral(taker);
            // Armed after the taker's enrolment and just before its order, so that the resulting
            // trade is the next thing the fault can meet.
            ASSERT_EQ(admin(c.fault, c.body).status, 200);
            ASSERT_EQ(post(taker, orderBody(taker, no, velkor::Side::Buy, kPipsPerUnit - bid, 10)).status, 200);
            EXPECT_NE(collateral(maker), makerBefore); // MATCHED moved the money
            // Both sides must be told and restored alike. The wallets are visited through pointers
            // because each owns its socket and cannot be copied.
            for (Wallet* w : {&maker, &taker}) {
                ASSERT_TRUE(waitFor([&] { return withStatus(w->user->events(), "trade", "FAILED") != nullptr; }));
                std::vector<std::string> statuses;
                for (const auto& e : ofType(w->user->events(), "trade"))
                    statuses.push_back(json::stringOf(e, "status").value_or(""));
                // A failed trade goes through RETRYING and does not reach MINED or CONFIRMED. A
                // client that books a position at MATCHED therefore has to be able to undo it.
                EXPECT_EQ(statuses, (std::vector<std::string>{"MATCHED", "RETRYING", "FAILED"}));
                const QString address = QString::fromStdString(w->signer.address().checksummed());
                const auto held = plain.get(origin + "/data-api/v2/positions?user=" + address).json();
                EXPECT_TRUE(json::member(*held, "data")->as_array().empty());
            }
            // Both balances return to their values before the trade, including any fee the taker
            // paid.
            EXPECT_EQ(collateral(maker), makerBefore);
            EXPECT_EQ(collateral(taker), takerBefore);
            // The book's fill stays consumed and the maker's order is not revived.
            EXPECT_EQ(restLevel(yes, "bids", bid), "");
            const auto record = priv(maker, QString::fromStdString("/data/order/" + orderId));
            EXPECT_EQ(json::stringOf(*record.json(), "status"), "MATCHED");
            EXPECT_EQ(orders(), 0u);
            break;
        }
        }
    }
}

TEST_F(TradingLoopbackTest, OpenOrdersWalkACursorChainToLte)
{
    // Replaces the server from SetUp with one that lists two orders a page, so five orders need
    // three pages.
    ASSERT_NO_FATAL_FAILURE(boot(2));
    Wallet w(kMakerKey);
    ASSERT_NO_FATAL_FAILURE(enrol(w));
    const Pips tick = server->simulator().exchange().book(market).tick();
    std::set<std::string> placed;
    for (int i = 1; i <= 5; ++i) {
        // The prices are one to five ticks, 0.01 to 0.05, so the orders rest at separate levels as
        // long as no ask is that low. Together they reserve 1 + 2 + 3 + 4 + 5 = 15 units, far
        // below the starting balance.
        const auto answer = post(w, orderBody(w, yes, velkor::Side::Buy, tick * i, 100));
        ASSERT_EQ(answer.status, 200) << answer.body;
        placed.insert(json::stringOf(*answer.json(), "orderID").value_or(""));
    }
    std::vector<std::string> cursors;
    std::vector<std::size_t> pages;
    std::set<std::string> listed;
    std::string cursor;
    // The first request has no cursor; each later one passes on the cursor of the page before.
    // LTE= marks the end and is not sent back. The limit of ten pages ends the walk if that mark
    // does not come.
    while (cursor != "LTE=" && pages.size() < 10) {
        // Cursors may contain characters with a meaning in a query, such as the equals sign, so
        // they are percent-encoded.
        const QString query = cursor.empty() ? QString() : "?next_cursor=" + QUrl::toPercentEncoding(QString::fromStdString(cursor));
        const auto answer = priv(w, "/data/orders", query);
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto page = answer.json();
        const auto& rows = json::member(*page, "data")->as_array();
        pages.push_back(rows.size());
        for (const auto& row : rows)
            listed.insert(json::stringOf(row, "id").value_or(""));
        cursor = json::stringOf(*page, "next_cursor").value_or("");
        cursors.push_back(cursor);
    }
    // Two, two and one rows add up to the five orders. Since the set of listed ids must also equal
    // the set placed, no order is repeated and none is left out.
    EXPECT_EQ(pages, (std::vector<std::size_t>{2, 2, 1}));
    ASSERT_EQ(cursors.size(), 3u);
    EXPECT_NE(cursors[0], cursors[1]);
    EXPECT_NE(cursors[1], "LTE=");
    EXPECT_EQ(cursors[2], "LTE=");
    EXPECT_EQ(listed, placed);
}

// The Velkor server's user socket: a ticket for the wallet it acts for opens one socket, which hears that
// wallet's order events; a used ticket or none is closed at once.
TEST_F(TradingLoopbackTest, VelkorUserSocketOpensOnceWithATicket)
{
    Wallet w(kMakerKey);
    ASSERT_NO_FATAL_FAILURE(enrol(w));
    // The ticket is issued for the wallet the server acts for, so that wallet has to be set first.
    ASSERT_EQ(admin("/servidor", R"({"carteira":")" + w.signer.address().checksummed() + R"("})").status, 200);
    const auto issued = plain.send("POST", origin + "/velkor/api/auth/ws-ticket", "");
    ASSERT_EQ(issued.status, 200) << issued.body;
    const QString ticket = QString::fromStdString(json::stringOf(*issued.json(), "ticket").value_or(""));
    ASSERT_FALSE(ticket.isEmpty());
    PlainWs user(wsOrigin + "/velkor/ws/user?ticket=" + ticket);
    ASSERT_TRUE(user.waitOpen());
    // The first address presents the used ticket under the other path prefix, so a ticket spent on
    // one is spent on both. The second has no ticket at all.
    for (const QString& refused : {wsOrigin + "/velkor2/ws/user?ticket=" + ticket, wsOrigin + "/velkor/ws/user"}) {
        PlainWs again(refused);
        ASSERT_TRUE(waitFor([&] { return again.closed; })) << refused.toStdString();
        EXPECT_EQ(again.closeCode, 1008) << refused.toStdString();
    }

    // The order goes through the exchange's own route, while the event is awaited on the Velkor
    // socket: both must work on the same orders.
    const auto placed = post(w, orderBody(w, yes, velkor::Side::Buy, bid, 10));
    ASSERT_EQ(placed.status, 200) << placed.body;
    const std::string id = json::stringOf(*placed.json(), "orderID").value_or("");
    ASSERT_TRUE(waitFor([&] { return withStatus(user.events(), "order", "LIVE") != nullptr; }));
    EXPECT_EQ(json::stringOf(*withStatus(user.events(), "order", "LIVE"), "id"), id);
    const auto open = plain.get(origin + "/velkor2/api/order/open").json();
    ASSERT_TRUE(open && open->is_array());
    ASSERT_EQ(open->as_array().size(), 1u);
    EXPECT_EQ(json::stringOf(open->as_array()[0], "id"), id);

    // Neither the open list nor the cancellation carries wallet headers. The server acts for the
    // wallet set at the start, and the result comes back as an event on the socket.
    const auto canceled = plain.send("DELETE", origin + "/velkor/api/order/" + QString::fromStdString(id), "");
    EXPECT_EQ(canceled.status, 200) << canceled.body;
    ASSERT_TRUE(waitFor([&] { return withStatus(user.events(), "order", "CANCELED") != nullptr; }));
    EXPECT_FALSE(user.closed);
}

// Orders signed by the exchange's published client and viem, posted as they stand: each is accepted, and the
// same order with one byte changed is refused in the exchange's words and changes nothing.
TEST_F(TradingLoopbackTest, OracleOrdersPostedOverLoopback)
{
    const auto& orders = json::member(velkor::testing::oracleVectors(), "orders")->as_array();
    // Fixing the count keeps a shortened or empty list from passing without having tested
    // anything.
    ASSERT_EQ(orders.size(), 10u);
    // One character of the value after `"key":` changed (a signature byte or a signed field).
    const auto changed = [](std::string body, const std::string& key, std::size_t offset) {
        // Steps over the two quotes and the colon around the key, and then over an opening quote
        // if the value has one. In "salt":52 the value starts seven characters on, and offset 0
        // turns the 5 into a 1. The key must be present and no space may follow the colon.
        std::size_t at = body.find("\"" + key + "\":") + key.size() + 3;
        at += (body[at] == '"' ? 1 : 0) + offset;
        body[at] = body[at] == '1' ? '2' : '1';
        return body;
    };
    for (const auto& v : orders) {
        const std::string name = *json::stringOf(v, "name");
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(boot());
        // The neg-risk flag of the vector counts only for version v1. For other versions a market
        // without neg-risk is asked for, whatever the vector says.
        const auto m = pick(*json::stringOf(v, "versao"), json::stringOf(v, "versao") == "v1" && *json::boolOf(v, "negRisk"));
        ASSERT_TRUE(m);
        const MarketInfo& info = server->simulator().exchange().market(*m);
        const std::string token = *json::stringOf(v, "tokenId");
        // The signed token id is foreign to this world, so the market is given it as its first
        // token. A 9 in front of it makes a second, different id. The tick is then set to the one
        // the order was made for, as the signed fields cannot be adjusted.
        ASSERT_EQ(admin("/tokens", R"({"market":")" + info.conditionId + R"(","token_ids":[")" + token + R"(","9)" + token + R"("]})").status, 200);
        ASSERT_EQ(admin("/tick-size", R"({"market":")" + info.conditionId + R"(","tick_size":")" + *json::stringOf(v, "tick") + R"("})").status, 200);
        Wallet w(*json::stringOf(v, "key"));
        ASSERT_NO_FATAL_FAILURE(enrol(w));
        const std::string funder = *json::stringOf(v, "funder");
        const bool sell = json::stringOf(v, "side") == "SELL";
        // A sell needs shares to deliver, so the funder gets 2000 of the token. A buy relies on
        // the cash the wallet already has.
        if (sell) {
            ASSERT_EQ(admin("/wallet", R"({"address":")" + funder + R"(","shares":{")" + token + R"(":"2000"}})").status, 200);
        }

        const QString tokenText = QString::fromStdString(token);
        // Joins the wallet, the book and the open orders into one text, so a single comparison
        // covers all three. The book's time stamp is removed because it can differ between two
        // reads with no change in between.
        const auto snapshot = [&] {
            auto book = plain.get(origin + "/clob/book?token_id=" + tokenText).json();
            book->as_object().erase("timestamp");
            return plain.get(origin + "/admin/wallet?address=" + QString::fromStdString(funder)).body + json::write(*book)
                + priv(w, "/data/orders").body;
        };
        const std::string before = snapshot();
        std::string body = *json::stringOf(v, "body");
        // The API key is known only after enrolment, so it is put in place of a fixed text.
        // Replacing text, rather than parsing and writing again, leaves the other bytes as they
        // were signed; the signature still holds afterwards, so it does not cover the owner.
        const std::string placeholder = "\"owner\":\"owner-api-key\"";
        ASSERT_NE(body.find(placeholder), std::string::npos);
        body.replace(body.find(placeholder), placeholder.size(), "\"owner\":\"" + w.apiKey + "\"");

        // One change touches the signature and two touch signed fields. The headers are made anew
        // for each altered body, so the request itself is authentic and the refusal is a 400 about
        // the order, not a 401.
        for (const auto& bad : {changed(body, "signature", 10), changed(body, "makerAmount", 0), changed(body, "salt", 0)}) {
            const auto refused = post(w, bad);
            EXPECT_EQ(refused.status, 400) << refused.body;
            EXPECT_EQ(json::stringOf(*refused.json(), "error"), "invalid signature");
            EXPECT_EQ(snapshot(), before);
        }
        const auto accepted = post(w, body);
        ASSERT_EQ(accepted.status, 200) << accepted.body;
        EXPECT_EQ(json::boolOf(*accepted.json(), "success"), true);
        const std::string id = json::stringOf(*accepted.json(), "orderID").value_or("");
        const auto record = priv(w, QString::fromStdString("/data/order/" + id)).json();
        ASSERT_TRUE(record);
        EXPECT_EQ(json::stringOf(*record, "side"), json::stringOf(v, "side"));
        EXPECT_EQ(json::stringOf(*record, "asset_id"), token);
        // The record names the funder, in lower case, which need not be the address of the key
        // that signed.
        EXPECT_EQ(json::stringOf(*record, "maker_address"), crypto::Address::parse(funder)->lower());
        EXPECT_NEAR(std::stod(json::stringOf(*record, "price").value_or("0")), *json::numberOf(v, "price"), 1e-9);
        // Sizes are cut to two decimals, so 12.345 becomes 12.34. The small addition offsets
        // binary rounding: 0.29 × 100 comes out just under 29 and would otherwise be cut to 28.
        EXPECT_NEAR(std::stod(json::stringOf(*record, "original_size").value_or("0")),
                    std::floor(*json::numberOf(v, "size") * 100 + 1e-9) / 100, 1e-9);
        // Shows that the comparison used for the refusals does react to an accepted order, so
        // their unchanged snapshots mean something.
        EXPECT_NE(snapshot(), before);
    }
}

} // namespace
} // namespace velkor::sim::testing
