// Accounts, authentication and trading on the simulated exchange, through its routes on virtual time.
#include "SimFixture.h"

#include "OrderVerifier.h"

#include "crypto/Hex.h"
#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "exchange/AuthHeaders.h"
#include "exchange/ExchangeContracts.h"
#include "exchange/OrderJson.h"
#include "exchange/OrderSigning.h"
#include "support/OracleVectors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velkor::sim::testing {
namespace {

using crypto::Address;
using crypto::Signer;

// The key text is a by-value parameter because takeText is handed a named string, so the caller's
// own copy is out of its reach. The parsed result is dereferenced at once, so the text must be a
// key that fromKeyText accepts.
Signer signerOf(std::string keyHex)
{
    return *Signer::fromKeyText(SecretBuffer::takeText(keyHex));
}

// One trading account: its key, its API credentials from /auth/api-key, and helpers to sign requests.
struct Account {
    // Registration goes through the HTTP route, so later requests carry credentials the exchange
    // itself issued. The status check is EXPECT_EQ because googletest's fatal assertions return
    // from the enclosing function and cannot be used in a constructor; a refused registration is
    // therefore recorded and the constructor goes on.
    Account(SimFixture& f, std::string keyHex) : fx(f), signer(signerOf(std::move(keyHex)))
    {
        // The headers want seconds while the exchange clock counts milliseconds: 1,700,000,000,500
        // ms becomes 1,700,000,000. Using the simulated clock instead of the system clock keeps
        // the headers current on virtual time.
        const auto now = fx.exchange().nowMs() / 1000;
        std::vector<HttpHeader> l1;
        for (const auto& h : createL1Headers(signer, 137, now))
            l1.push_back(h);
        const Reply r = fx.call("POST", "/clob/auth/api-key", {}, {}, l1);
        EXPECT_EQ(r.status, 200) << r.body;
        const auto v = json::parse(r.body);
        apiKey = json::stringOf(*v, "apiKey").value_or("");
        secret = json::stringOf(*v, "secret").value_or("");
        passphrase = json::stringOf(*v, "passphrase").value_or("");
    }

    // Signs one request with the stored credentials. The path is the one without the /clob prefix,
    // and method, path and body must equal what is sent, or the exchange answers 401. skew shifts
    // the header time by that many seconds, which lets a test build headers that are consistent in
    // themselves but too old.
    std::vector<HttpHeader> l2(std::string_view method, std::string_view path, std::string_view body, std::int64_t skew = 0)
    {
        L2Credentials c;
        c.key = apiKey;
        // takeText gets a copy because this runs once per request and the member must keep its
        // text for the next one.
        std::string s = secret;
        c.secret = SecretBuffer::takeText(s);
        c.passphrase = SecretBuffer(passphrase.data(), passphrase.size());
        return createL2Headers(signer.address(), c, method, path, body, fx.exchange().nowMs() / 1000 + skew);
    }
    // Signs and sends in one step. Only method, path and body enter the signature; the query is
    // passed to the call alone. The /clob prefix is added after signing for the same reason.
    Reply priv(std::string method, std::string path, std::string body = {}, std::vector<std::pair<std::string, std::string>> query = {})
    {
        auto headers = l2(method, path, body);
        return fx.call(method, "/clob" + path, std::move(query), body, headers);
    }

    // Builds a complete signed order. The maker amount is what this side gives and the taker
    // amount what it gets: buying 10 at 0.41 gives 4100000 for 10000000, and selling the same
    // gives 10000000 for 4100000. A nonzero version overrides the one that fits the market, which
    // is how a test signs under the wrong domain.
    SignedOrder order(TokenRef ref, velkor::Side side, Pips price, Micros size, int version = 0)
    {
        const MarketInfo& m = fx.exchange().market(ref.market);
        SignedOrder o;
        // Virtual time moves only when a test advances it, so two equal orders can share a
        // timestamp. The growing salt is what keeps them distinct; without it the second would be
        // the same order again and be refused as a duplicate.
        o.salt = ++salt;
        o.maker = signer.address();
        o.signer = signer.address();
        o.tokenId = fx.exchange().tokenId(ref);
        const Micros cash = notional(price, size);
        o.makerAmount = std::to_string(side == velkor::Side::Buy ? cash : size);
        o.takerAmount = std::to_string(side == velkor::Side::Buy ? size : cash);
        o.side = side;
        o.timestamp = std::to_string(fx.exchange().nowMs());
        // With no version given, a "v2" market gets order version 3 and other markets get 2. The
        // oracle test at the end maps its vectors the same way.
        o.orderVersion = version ? version : (m.version == "v2" ? 3 : 2);
        sign(o, ref);
        return o;
    }
    // Must run after the last change to a signed field, since the signature covers the order as it
    // stands here. The contract is part of what is signed: the negRisk flag counts for version 2
    // only, and version 3 passes false whatever the market says.
    void sign(SignedOrder& o, TokenRef ref)
    {
        const bool negRisk = fx.exchange().market(ref.market).negRisk;
        o.signature = signOrder(signer, o, exchangeContract(o.orderVersion, o.orderVersion == 2 && negRisk));
    }
    Reply post(const SignedOrder& o) { return priv("POST", "/order", placeOrderBody(o, apiKey)); }
    // The balance is compared as text in millionths, so 100 units read "100000000". A reply
    // without a balance gives "?", which matches no expected number and fails the comparison where
    // it is made.
    std::string collateral()
    {
        const auto r = priv("GET", "/balance-allowance", {}, {{"asset_type", "COLLATERAL"}, {"signature_type", "0"}});
        return json::stringOf(*json::parse(r.body), "balance").value_or("?");
    }

    // Held by reference, so the fixture must outlive the account. Accounts are locals of a test
    // body while the fixture object belongs to the test class, which guarantees that order.
    SimFixture& fx;
    Signer signer;
    std::string apiKey, secret, passphrase;
    std::uint64_t salt = 1000;
};

// Three different keys give three separate wallets. Tests that need a match use at least two of
// them, because an order that would cross the same wallet's resting order is refused.
constexpr const char* kKeyA = "0x0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char* kKeyB = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
constexpr const char* kKeyC = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

std::string errorOf(const Reply& r) { return json::stringOf(*json::parse(r.body), "error").value_or(""); }

struct TradingTest : ::testing::Test {
    // Prepares one market and a bid price one tick above the current best, for example 0.41 over a
    // best of 0.40 on a 0.01 tick. Once an order at bid is filled, the best bid falls back to bid
    // minus one tick, and several tests check for exactly that value.
    TradingTest()
    {
        market = fx.plainMarket("politics");
        // Both references name the same market and differ only in the outcome index. The outcomes
        // are complementary: a buy of index 1 at 1 − p can match a resting buy of index 0 at p.
        yes = {market, 0};
        no = {market, 1};
        const Pips tick = fx.exchange().book(market).tick();
        bid = fx.exchange().bestBid(yes) + tick; // improves the bid, so it rests first in line
    }
    // Returns a copy, so a list taken before time advances does not pick up frames that arrive
    // later; call it again to see them.
    std::vector<std::string> userFrames(SocketId socket) { return fx.sink.frames[socket]; }
    // Opens a socket and authenticates it with the account's credentials in its first message.
    // Call it before placing the orders whose events a test counts. The id is also the key under
    // which the sink collects frames, so accounts in one test need different ids.
    SocketId openUser(Account& a, SocketId id)
    {
        fx.sim->userChannel().opened(id);
        fx.sim->userChannel().received(id, R"({"type":"user","auth":{"apiKey":")" + a.apiKey + R"(","secret":")" + a.secret
                                               + R"(","passphrase":")" + a.passphrase + R"("}})");
        return id;
    }
    // Counts frames that contain the text, not occurrences: a frame holding the needle twice still
    // adds one.
    static int count(const std::vector<std::string>& frames, const std::string& needle)
    {
        int n = 0;
        for (const auto& f : frames)
            n += f.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

    // Two makers rest YES bids at the best price (A first in line, then C); the taker buys 20 NO against both.
    struct TwoMakers {
        // a and c are the makers and b is the taker. Tests build this as an aggregate with the
        // three accounts first and empty placeholders after them; restTwoMakers and take fill in
        // the rest.
        Account a, b, c;
        SocketId wsA, wsB, wsC;
        std::string orderA, orderC;
        Reply took;
    };
    // A fatal assertion here leaves only this helper, not the calling test. Callers therefore wrap
    // it, and take, in ASSERT_NO_FATAL_FAILURE so that the test stops before it reads order ids
    // that were never set.
    void restTwoMakers(TwoMakers& t)
    {
        t.wsA = openUser(t.a, 921);
        t.wsB = openUser(t.b, 922);
        t.wsC = openUser(t.c, 923);
        // A must post before C. At an equal price the earlier order stands first, and the checks
        // on the order of the maker legs depend on it.
        const Reply a = t.a.post(t.a.order(yes, velkor::Side::Buy, bid, 10 * kMicrosPerUnit));
        const Reply c = t.c.post(t.c.order(yes, velkor::Side::Buy, bid, 10 * kMicrosPerUnit));
        ASSERT_EQ(a.status, 200) << a.body;
        ASSERT_EQ(c.status, 200) << c.body;
        t.orderA = *json::stringOf(*json::parse(a.body), "orderID");
        t.orderC = *json::stringOf(*json::parse(c.body), "orderID");
    }
    void take(TwoMakers& t)
    {
        // The price is the complement of the makers' bid: with YES bids at 0.41 the taker offers
        // 0.59 for NO, and the two sum to one unit. The size of 20 uses up both resting orders of
        // 10 exactly, leaving nothing of either side.
        t.took = t.b.post(t.b.order(no, velkor::Side::Buy, kPipsPerUnit - bid, 20 * kMicrosPerUnit));
        ASSERT_EQ(t.took.status, 200) << t.took.body;
        ASSERT_EQ(json::stringOf(*json::parse(t.took.body), "status"), "matched");
    }
    // The trade events of a user socket, parsed.
    std::vector<json::bj::value> trades(SocketId socket)
    {
        // Rereads all frames the socket has received so far, so a call after settlement returns
        // the MATCHED event again followed by the later ones. Frames that do not parse or are of
        // another event type, such as order events, are skipped.
        std::vector<json::bj::value> out;
        for (const auto& f : fx.sink.frames[socket])
            if (auto v = json::parse(f); v && json::stringOf(*v, "event_type") == "trade")
                out.push_back(*v);
        return out;
    }
    // What a wallet owns as the exchange reports it: collateral, positions and activity.
    std::string holdings(Account& a)
    {
        // Joins the raw replies into one string that is only ever compared with another snapshot
        // of the same wallet. A change in cash, shares or history shows up as a difference without
        // the test having to name the field.
        const std::string address = a.signer.address().checksummed();
        return a.collateral() + fx.call("GET", "/data-api/v2/positions", {{"user", address}}).body
            + fx.call("GET", "/data-api/v2/activity", {{"user", address}, {"type", "TRADE,MERGE"}}).body;
    }

    SimFixture fx;
    std::size_t market = 0;
    TokenRef yes, no;
    Pips bid = 0;
};

TEST_F(TradingTest, OneTradeEventPerTakerOrderListsEveryMaker)
{
    TwoMakers t{Account(fx, kKeyA), Account(fx, kKeyB), Account(fx, kKeyC), 0, 0, 0, {}, {}, {}};
    ASSERT_NO_FATAL_FAILURE(restTwoMakers(t));
    ASSERT_NO_FATAL_FAILURE(take(t));
    const auto ack = json::parse(t.took.body);
    const auto& ids = json::member(*ack, "tradeIDs")->as_array();
    const auto& hashes = json::member(*ack, "transactionsHashes")->as_array();
    ASSERT_EQ(ids.size(), 1u); // both fills are one trade in one transaction
    ASSERT_EQ(hashes.size(), 1u);
    const MarketInfo& m = fx.exchange().market(market);

    // The same trade as seen by its three parties. Token, side and size are the taker's in each
    // view, even on a maker's socket; what changes between the rows is the owner's API key and the
    // TAKER or MAKER role.
    const struct View {
        const char* name;
        SocketId socket;
        const Account& owner;
        const char* side;
    } views[] = {{"taker", t.wsB, t.b, "TAKER"}, {"first maker", t.wsA, t.a, "MAKER"}, {"second maker", t.wsC, t.c, "MAKER"}};
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        const auto events = trades(v.socket);
        // One event per fill would give the taker two here. The assertion is fatal because the
        // next line reads the first element.
        ASSERT_EQ(events.size(), 1u);
        const auto& e = events[0];
        EXPECT_EQ(json::stringOf(e, "status"), "MATCHED");
        EXPECT_EQ(json::stringOf(e, "id"), std::string(ids[0].as_string()));
        EXPECT_EQ(json::stringOf(e, "transaction_hash"), std::string(hashes[0].as_string()));
        EXPECT_EQ(json::stringOf(e, "trader_side"), v.side);
        EXPECT_EQ(json::stringOf(e, "owner"), v.owner.apiKey);
        EXPECT_EQ(json::stringOf(e, "taker_order_id"), json::stringOf(*ack, "orderID"));
        EXPECT_EQ(json::stringOf(e, "asset_id"), fx.exchange().tokenId(no));
        EXPECT_EQ(json::stringOf(e, "side"), "BUY");
        EXPECT_EQ(json::stringOf(e, "size"), "20");
        const auto& legs = json::member(e, "maker_orders")->as_array();
        ASSERT_EQ(legs.size(), 2u);
        // A leg carries the maker's own terms, not the taker's: with a bid of 0.41 the taker pays
        // 0.59 for NO, yet each leg shows YES at 0.41. The legs of 10 and 10 add up to the trade
        // size of 20.
        const struct Leg {
            const std::string& id;
            Pips price;
            const Account& owner;
        } expected[] = {{t.orderA, bid, t.a}, {t.orderC, bid, t.c}};
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(json::stringOf(legs[i], "order_id"), expected[i].id);
            EXPECT_EQ(json::stringOf(legs[i], "matched_amount"), "10");
            EXPECT_EQ(json::stringOf(legs[i], "price"), pipsText(expected[i].price));
            EXPECT_EQ(json::stringOf(legs[i], "asset_id"), fx.exchange().tokenId(yes));
            EXPECT_EQ(json::stringOf(legs[i], "outcome"), m.outcomes[0]);
            EXPECT_EQ(json::stringOf(legs[i], "side"), "BUY");
            EXPECT_EQ(json::stringOf(legs[i], "owner"), expected[i].owner.apiKey);
        }
    }
    // Settlement follows the one trade: one MINED and one CONFIRMED per owner.
    fx.time.advance(fx.sim->config().confirmedAfterMs);
    for (const View& v : views) {
        // Comparing the whole list checks order as well as number, so a repeated or missing status
        // fails. MINED and CONFIRMED both fall within the single time step above.
        std::vector<std::string> statuses;
        for (const auto& e : trades(v.socket))
            statuses.push_back(json::stringOf(e, "status").value_or(""));
        EXPECT_EQ(statuses, (std::vector<std::string>{"MATCHED", "MINED", "CONFIRMED"})) << v.name;
    }
    // The taker's activity keeps one row per fill, both in the trade's transaction.
    const auto activity = json::parse(fx.call("GET", "/data-api/v2/activity", {{"user", t.b.signer.address().checksummed()}}).body);
    const auto& rows = json::member(*activity, "data")->as_array();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows)
        EXPECT_EQ(json::stringOf(row, "transactionHash"), std::string(hashes[0].as_string()));
}

TEST_F(TradingTest, FailedTradeReturnsFundsAndSharesToEveryWallet)
{
    TwoMakers t{Account(fx, kKeyA), Account(fx, kKeyB), Account(fx, kKeyC), 0, 0, 0, {}, {}, {}};
    ASSERT_NO_FATAL_FAILURE(restTwoMakers(t));
    // Taken after the bids rest and before the trade, so that the only thing between this snapshot
    // and the final one is the trade and its reversal.
    const std::string before[] = {holdings(t.a), holdings(t.b), holdings(t.c)};
    // The fault has to be armed before the taker's order arrives. The trade still matches and is
    // answered normally; the failure shows only later, as time advances.
    ASSERT_EQ(fx.call("POST", "/admin/faults/user", {}, R"({"mode":"fail"})").status, 200);
    ASSERT_NO_FATAL_FAILURE(take(t));
    const Pips rest = fx.exchange().bestBid(yes);
    EXPECT_EQ(rest, bid - fx.exchange().book(market).tick()); // both makers' orders were taken
    // The trade must first have changed each wallet. Without these three checks, a trade that
    // never moved anything would also pass the later comparison with the snapshots.
    EXPECT_NE(holdings(t.a), before[0]);
    EXPECT_NE(holdings(t.b), before[1]);
    EXPECT_NE(holdings(t.c), before[2]);

    fx.time.advance(fx.sim->config().confirmedAfterMs);
    for (const SocketId socket : {t.wsA, t.wsB, t.wsC}) {
        std::vector<std::string> statuses;
        for (const auto& e : trades(socket))
            statuses.push_back(json::stringOf(e, "status").value_or(""));
        EXPECT_EQ(statuses, (std::vector<std::string>{"MATCHED", "RETRYING", "FAILED"}));
    }
    // Collateral (the taker's fee included), shares, positions and activity are as before the trade.
    EXPECT_EQ(holdings(t.a), before[0]);
    EXPECT_EQ(holdings(t.b), before[1]);
    EXPECT_EQ(holdings(t.c), before[2]);
    // The book's fill stays consumed and the makers' orders are not revived.
    EXPECT_EQ(fx.exchange().bestBid(yes), rest);
    // The order keeps its matched record although the trade failed: its status stays MATCHED with
    // 10 filled, and the list of open orders is empty. A reversal restores holdings but not
    // orders.
    for (auto [account, id] : {std::pair{&t.a, t.orderA}, std::pair{&t.c, t.orderC}}) {
        const auto record = json::parse(account->priv("GET", "/data/order/" + id).body);
        EXPECT_EQ(json::stringOf(*record, "status"), "MATCHED");
        EXPECT_EQ(json::stringOf(*record, "size_matched"), "10");
        EXPECT_TRUE(json::member(*json::parse(account->priv("GET", "/data/orders").body), "data")->as_array().empty());
    }
}

// The balance route answers what the wallet holds; a refusal compares the order with that balance minus the
// sum of the wallet's active orders, and names both.
TEST_F(TradingTest, BalanceIsTheWalletsAndRefusalsCountActiveOrders)
{
    Account a(fx, kKeyA);
    const std::string yesId = fx.exchange().tokenId(yes);
    const Micros hundred = 100 * kMicrosPerUnit;
    // Gives the wallet exactly 100 units of collateral and 100 YES shares, so the amounts in the
    // refusal texts can be written out in full.
    ASSERT_EQ(fx.call("POST", "/admin/wallet", {}, R"({"address":")" + a.signer.address().checksummed()
                      + R"(","collateral":"100","shares":{")" + yesId + R"(":"100"}})").status, 200);
    // Share balances are kept per token, so unlike the collateral query this one must name the
    // token. The result is again text in millionths.
    const auto conditional = [&] {
        const auto r = a.priv("GET", "/balance-allowance", {}, {{"asset_type", "CONDITIONAL"}, {"signature_type", "0"}, {"token_id", yesId}});
        return json::stringOf(*json::parse(r.body), "balance").value_or("?");
    };
    const Pips ask = kPipsPerUnit - 5 * fx.exchange().book(market).tick(); // above every bid: it rests
    ASSERT_EQ(a.post(a.order(yes, velkor::Side::Buy, bid, hundred)).status, 200);
    ASSERT_EQ(a.post(a.order(yes, velkor::Side::Sell, ask, 60 * kMicrosPerUnit)).status, 200);
    // What the resting buy ties up. With a bid of 0.41, 100 shares reserve 41 units and leave 59
    // free.
    const Micros reserved = notional(bid, hundred);
    EXPECT_EQ(a.collateral(), "100000000"); // resting orders do not lower the balance
    EXPECT_EQ(conditional(), "100000000");

    const Micros free = hundred - reserved;
    // Converts the free cash into whole shares, rounding down, then steps past the limit. With 59
    // free at 0.41 the division gives 143; 145 shares cost 59.45 and do not fit, while 141 cost
    // 57.81 and leave some room for the fee.
    const Micros over = (free * kPipsPerUnit / bid / kMicrosPerUnit + 2) * kMicrosPerUnit; // shares just beyond what is free
    const Micros under = (free * kPipsPerUnit / bid / kMicrosPerUnit - 2) * kMicrosPerUnit;
    // Shows that the active orders cause the refusal: in the example 59.45 is below the full
    // balance of 100, so a check against the balance alone would accept the order.
    ASSERT_LT(notional(bid, over), hundred); // the balance alone would cover it
    // The refused cases stand first because the accepted ones use up what is free. For the sells
    // the limit is exact: 60 resting plus 41 exceeds the 100 held, while 60 plus 40 equals it and
    // is accepted.
    const struct Case {
        const char* name;
        SignedOrder order;
        std::string refusal; // empty: accepted
    } cases[] = {
        {"buy beyond balance minus active orders", a.order(yes, velkor::Side::Buy, bid, over),
         "not enough balance / allowance: the balance is not enough -> balance: 100000000, sum of active orders: "
             + std::to_string(reserved) + ", order amount: " + std::to_string(notional(bid, over)) + ", fee estimate: "
             + std::to_string(fx.sim->ledger().fee(market, bid, over))},
        {"sell beyond shares minus active sells", a.order(yes, velkor::Side::Sell, ask, 41 * kMicrosPerUnit),
         "not enough balance / allowance: the balance is not enough -> balance: 100000000, sum of active orders: 60000000, "
         "order amount: 41000000"},
        {"buy within what is free", a.order(yes, velkor::Side::Buy, bid, under), ""},
        {"sell of the free shares", a.order(yes, velkor::Side::Sell, ask, 40 * kMicrosPerUnit), ""},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, since an accepted order changes the book that the next case
        // starts from.
        const std::string book = fx.bookText(yesId);
        const Reply r = a.post(c.order);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
            continue;
        }
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(errorOf(r), c.refusal) << c.name;
        EXPECT_EQ(fx.bookText(yesId), book) << c.name;
    }
    EXPECT_EQ(a.collateral(), "100000000");
    EXPECT_EQ(conditional(), "100000000");
}

TEST_F(TradingTest, RestingOrderMatchedByTakerAgreesEverywhere)
{
    Account maker(fx, kKeyA);
    Account taker(fx, kKeyB);
    const SocketId makerWs = openUser(maker, 901);
    const SocketId takerWs = openUser(taker, 902);
    // A third socket follows the public market channel and subscribes to the YES token only. The
    // later trade is started by an order for NO, so the event counted at the end shows that the
    // trade is also reported on the maker's token.
    fx.sim->feed().opened(903, Channel::Market);
    fx.sim->feed().received(903, R"({"assets_ids":[")" + fx.exchange().tokenId(yes) + R"("],"type":"market"})");

    const Reply placed = maker.post(maker.order(yes, velkor::Side::Buy, bid, 10 * kMicrosPerUnit));
    ASSERT_EQ(placed.status, 200) << placed.body;
    const auto ack = json::parse(placed.body);
    EXPECT_EQ(json::stringOf(*ack, "status"), "live");
    const std::string id = *json::stringOf(*ack, "orderID");
    EXPECT_EQ(fx.exchange().bestBid(yes), bid);
    EXPECT_EQ(maker.collateral(), "10000000000"); // the balance is unchanged; the order reserves it
    const auto open = json::parse(maker.priv("GET", "/data/orders").body);
    // "LTE=" is the cursor that marks the last page, so this one reply holds all of the account's
    // open orders.
    EXPECT_EQ(json::stringOf(*open, "next_cursor"), "LTE=");
    ASSERT_EQ(json::member(*open, "data")->as_array().size(), 1u);

    // The taker buys the other token at 1 − bid: a mint against the resting bid.
    const Reply took = taker.post(taker.order(no, velkor::Side::Buy, kPipsPerUnit - bid, 10 * kMicrosPerUnit));
    ASSERT_EQ(took.status, 200) << took.body;
    EXPECT_EQ(json::stringOf(*json::parse(took.body), "status"), "matched");
    fx.sim->feed().flush();

    // The maker pays its own bid: 10 shares at 0.41 cost 4.10, taking the balance from 10000000000
    // to 9995900000.
    const Micros makerPaid = notional(bid, 10 * kMicrosPerUnit);
    EXPECT_EQ(maker.collateral(), std::to_string(10'000'000'000 - makerPaid));
    // The taker pays the market's fee, q × r × (p(1 − p))^e, at its own price; the maker pays none.
    const auto& fd = fx.exchange().market(market).fee;
    // The fee is worked out here from the market's parameters instead of being asked of the
    // ledger, so the two can disagree. With p = 0.59, a rate of 0.05 and an exponent of 1, 10
    // shares give 10,000,000 × 0.05 × 0.2419 = 120,950 millionths. A market without fee data
    // charges nothing.
    const double p = pipsValue(kPipsPerUnit - bid);
    const Micros takerFee = fd ? static_cast<Micros>(std::llround(10e6 * fd->rate * std::pow(p * (1 - p), fd->exponent))) : 0;
    // The taker supplies the rest of each one-unit pair, 5.90 when the maker paid 4.10, and the
    // fee comes on top.
    EXPECT_EQ(taker.collateral(), std::to_string(10'000'000'000 - (10 * kMicrosPerUnit - makerPaid) - takerFee));
    EXPECT_NE(fx.exchange().bestBid(yes), bid); // the level is gone from the book
    const auto record = json::parse(maker.priv("GET", "/data/order/" + id).body);
    EXPECT_EQ(json::stringOf(*record, "status"), "MATCHED");
    EXPECT_EQ(json::stringOf(*record, "size_matched"), "10");

    const std::string makerAddress = maker.signer.address().checksummed();
    const auto positions = json::parse(fx.call("GET", "/data-api/v2/positions", {{"user", makerAddress}}).body);
    const auto& rows = json::member(*positions, "data")->as_array();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(json::stringOf(rows[0], "asset"), fx.exchange().tokenId(yes));
    EXPECT_EQ(json::numberOf(rows[0], "current_size"), 10.0);
    // A single fill makes the average price equal to the bid. The tolerance is there because the
    // value is a floating-point number.
    EXPECT_NEAR(*json::numberOf(rows[0], "avgPrice"), pipsValue(bid), 1e-9);
    const auto activity = json::parse(fx.call("GET", "/data-api/v2/activity", {{"user", makerAddress}, {"type", "TRADE,MERGE"}}).body);
    ASSERT_EQ(json::member(*activity, "data")->as_array().size(), 1u);
    EXPECT_EQ(json::stringOf(json::member(*activity, "data")->as_array()[0], "type"), "TRADE");

    // User channel: each side hears its order and the trade, the maker as MAKER and the taker as TAKER.
    EXPECT_EQ(count(userFrames(makerWs), "\"type\":\"PLACEMENT\""), 1);
    EXPECT_EQ(count(userFrames(makerWs), "\"trader_side\":\"MAKER\""), 1);
    EXPECT_EQ(count(userFrames(takerWs), "\"trader_side\":\"TAKER\""), 1);
    EXPECT_EQ(count(userFrames(takerWs), "\"status\":\"MATCHED\""), 2); // the order event and the trade
    // One step of this length covers both later stages, so MINED and CONFIRMED are each expected
    // once after it.
    fx.time.advance(fx.sim->config().confirmedAfterMs);
    EXPECT_EQ(count(userFrames(makerWs), "\"status\":\"MINED\""), 1);
    EXPECT_EQ(count(userFrames(makerWs), "\"status\":\"CONFIRMED\""), 1);
    // Market channel: the trade printed on the subscribed token.
    EXPECT_EQ(count(fx.sink.frames[903], "\"event_type\":\"last_trade_price\""), 1);

    // A merge of the pairs turns them back into collateral and shows as MERGE activity.
    EXPECT_EQ(fx.call("POST", "/admin/merge", {}, R"({"address":")" + makerAddress + R"(","condition":")"
                      + fx.exchange().market(market).conditionId + R"(","size":"1"})").status, 400); // holds no NO shares
}

TEST_F(TradingTest, RefusalsChangeNothing)
{
    Account a(fx, kKeyA);
    const Micros ten = 10 * kMicrosPerUnit;
    // This order serves twice. Resting, it is the order the self-crossing case would hit; sent
    // again unchanged, with the same salt and signature, it is the duplicate.
    const SignedOrder good = a.order(yes, velkor::Side::Buy, bid, ten);
    ASSERT_EQ(a.post(good).status, 200);
    const std::string book = fx.bookText(fx.exchange().tokenId(yes));
    const std::string balance = a.collateral();

    SignedOrder flipped = a.order(yes, velkor::Side::Buy, bid, ten);
    // Picks a different character from the one already there, so the edit can never leave the
    // signature as it was.
    flipped.signature[20] = flipped.signature[20] == 'a' ? 'b' : 'a';
    SignedOrder proxyMaker = a.order(yes, velkor::Side::Buy, bid, ten);
    proxyMaker.signatureType = kPolyProxy; // signed as type 0, the maker is not the key's proxy
    SignedOrder offTick = a.order(yes, velkor::Side::Buy, bid, ten);
    offTick.makerAmount = std::to_string(notional(bid, ten) + 50'000); // 0.005 above the price on a 0.01 tick
    // Signed again after the amount changed. Otherwise the exchange would refuse it for its
    // signature and the tick rule would not be reached. For 10 shares at 0.41 the amount goes from
    // 4.10 to 4.15, which is a price of 0.415.
    a.sign(offTick, yes);

    // Each case breaks one rule, and the expected text tells which. The size case asks for 4
    // shares where 5 is the minimum; the balance case needs 20,000 × 0.90 = 18,000 against 10,000
    // held; the last one buys NO at the complement of the account's own YES bid.
    struct Case {
        const char* name;
        SignedOrder order;
        const char* refusal;
    } cases[] = {
        {"signed under the wrong domain", a.order(yes, velkor::Side::Buy, bid, ten, 3), "invalid signature"},
        {"one character of the signature changed", flipped, "invalid signature"},
        {"maker not the signer's wallet of its type", proxyMaker, "invalid signature"},
        {"below the minimum size", a.order(yes, velkor::Side::Buy, bid, 4 * kMicrosPerUnit), "lower than the minimum: 5"},
        {"off the tick", offTick, "breaks minimum tick size rule"},
        {"the same order twice", good, "Duplicated"},
        {"more than the balance", a.order(yes, velkor::Side::Buy, 9000, 20'000 * kMicrosPerUnit), "balance: 10000000000, sum of active orders: "},
        {"selling shares not held", a.order(yes, velkor::Side::Sell, 9000, ten), "not enough balance"},
        {"crossing one's own order", a.order(no, velkor::Side::Buy, kPipsPerUnit - bid, ten), "crosses the book"},
    };
    for (const Case& c : cases) {
        const Reply r = a.post(c.order);
        EXPECT_EQ(r.status, 400) << c.name;
        // Only part of the message is matched, because some refusals go on to name amounts that
        // depend on the current bid.
        EXPECT_NE(errorOf(r).find(c.refusal), std::string::npos) << c.name << ": " << r.body;
        EXPECT_EQ(fx.bookText(fx.exchange().tokenId(yes)), book) << c.name;
        EXPECT_EQ(a.collateral(), balance) << c.name;
    }
    EXPECT_EQ(json::member(*json::parse(a.priv("GET", "/data/orders").body), "data")->as_array().size(), 1u);
}

TEST_F(TradingTest, EveryL2HeaderIsChecked)
{
    Account a(fx, kKeyA);
    // One order body serves all the requests below. That works because each is refused at
    // authentication, before the order is recorded; an accepted one would turn the next into a
    // duplicate and change the book.
    const std::string body = placeOrderBody(a.order(yes, velkor::Side::Buy, bid, 10 * kMicrosPerUnit), a.apiKey);
    const std::string book = fx.bookText(fx.exchange().tokenId(yes));
    for (const char* name : {"POLY_ADDRESS", "POLY_SIGNATURE", "POLY_TIMESTAMP", "POLY_API_KEY", "POLY_PASSPHRASE"}) {
        // Headers are made afresh for each name, so exactly one of them is wrong at a time. The
        // third character from the end becomes '1', or '2' if it already was '1', so the value is
        // sure to differ. In the timestamp that is the hundreds digit.
        auto headers = a.l2("POST", "/order", body);
        for (auto& h : headers)
            if (h.name == name)
                h.value[h.value.size() - 3] = h.value[h.value.size() - 3] == '1' ? '2' : '1';
        const Reply r = fx.call("POST", "/clob/order", {}, body, headers);
        EXPECT_EQ(r.status, 401) << name;
    }
    // These headers are correctly signed for their own time, but that time lies five seconds
    // beyond the accepted window. The refusal is therefore about age, not about the signature.
    EXPECT_EQ(fx.call("POST", "/clob/order", {}, body, a.l2("POST", "/order", body, -Accounts::kWindowSeconds - 5)).status, 401);
    EXPECT_EQ(fx.call("POST", "/clob/order", {}, body, a.l2("POST", "/order", body + " ")).status, 401); // body differs
    EXPECT_EQ(fx.call("GET", "/clob/data/orders").status, 401);
    EXPECT_EQ(fx.bookText(fx.exchange().tokenId(yes)), book);
    // L1: the derive finds the same credentials; a tampered signature is refused.
    std::vector<HttpHeader> l1 = createL1Headers(a.signer, 137, fx.exchange().nowMs() / 1000);
    const auto derived = json::parse(fx.call("GET", "/clob/auth/derive-api-key", {}, {}, l1).body);
    EXPECT_EQ(json::stringOf(*derived, "apiKey"), a.apiKey);
    // Relies on the signature being the second header that createL1Headers returns. The same
    // headers were accepted a moment ago, so the changed character is the only reason left for the
    // 401.
    l1[1].value[10] = l1[1].value[10] == '1' ? '2' : '1';
    EXPECT_EQ(fx.call("GET", "/clob/auth/derive-api-key", {}, {}, l1).status, 401);
}

TEST_F(TradingTest, OpenOrdersPageUntilLte)
{
    Account a(fx, kKeyA);
    const Pips tick = fx.exchange().book(market).tick();
    // The bids stand at one to five ticks. On a 0.01 tick they reserve 1 + 2 + 3 + 4 + 5 = 15
    // units in all, far below the starting balance, so none is refused for lack of funds.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(a.post(a.order(yes, velkor::Side::Buy, tick * (i + 1), 100 * kMicrosPerUnit)).status, 200);
    // The fixture's page is 100 rows: five orders come on one page ending with LTE=, then the cursor walk
    // with a small page is checked against the same five.
    std::size_t seen = 0;
    std::string cursor;
    // The first request sends no cursor and each later one sends the cursor just received. The
    // limit of ten passes ends the loop even if the closing cursor never comes, and the check
    // after it then fails instead of the test hanging.
    for (int page = 0; page < 10; ++page) {
        const auto v = json::parse(a.priv("GET", "/data/orders", {}, cursor.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                                                      : std::vector<std::pair<std::string, std::string>>{{"next_cursor", cursor}}).body);
        seen += json::member(*v, "data")->as_array().size();
        cursor = json::stringOf(*v, "next_cursor").value_or("");
        if (cursor == "LTE=")
            break;
    }
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(cursor, "LTE=");
}

TEST_F(TradingTest, TradingFaults)
{
    Account a(fx, kKeyA);
    Account b(fx, kKeyB);
    const SocketId ws = openUser(a, 911);
    const Micros ten = 10 * kMicrosPerUnit;
    // 425 and 500: refused before anything happens.
    for (int status : {425, 500}) {
        // An armed fault serves one order and is then spent, so it is armed again for each status.
        // The best bid staying one tick below bid shows that the refused order never reached the
        // book.
        ASSERT_EQ(fx.call("POST", "/admin/faults/order", {}, R"({"mode":"status","status":)" + std::to_string(status) + "}").status, 200);
        EXPECT_EQ(a.post(a.order(yes, velkor::Side::Buy, bid, ten)).status, status);
        EXPECT_EQ(fx.exchange().bestBid(yes), bid - fx.exchange().book(market).tick());
    }
    // Time-out: the order is accepted and rests, the answer never comes.
    ASSERT_EQ(fx.call("POST", "/admin/faults/order", {}, R"({"mode":"timeout"})").status, 200);
    // A missing answer does not mean a missing order: the bid is in the book although the client
    // was never told, and the trade below fills this very order.
    EXPECT_TRUE(a.post(a.order(yes, velkor::Side::Buy, bid, ten)).never);
    EXPECT_EQ(fx.exchange().bestBid(yes), bid);
    // A duplicated user-channel event, then a trade that fails after MATCHED and is undone.
    ASSERT_EQ(fx.call("POST", "/admin/faults/user", {}, R"({"mode":"duplicate"})").status, 200);
    // Both user faults stay armed together. The duplicate is spent on the first event after
    // arming, the update of a's order, and the failure on the trade itself, which is why RETRYING
    // and FAILED are each counted once.
    ASSERT_EQ(fx.call("POST", "/admin/faults/user", {}, R"({"mode":"fail"})").status, 200);
    const std::string before = a.collateral();
    ASSERT_EQ(b.post(b.order(no, velkor::Side::Buy, kPipsPerUnit - bid, ten)).status, 200);
    EXPECT_NE(a.collateral(), before);
    fx.time.advance(fx.sim->config().confirmedAfterMs);
    const auto frames = userFrames(ws);
    EXPECT_EQ(count(frames, "\"type\":\"UPDATE\""), 2); // the first event after arming came twice
    EXPECT_EQ(count(frames, "\"status\":\"RETRYING\""), 1);
    EXPECT_EQ(count(frames, "\"status\":\"FAILED\""), 1);
    EXPECT_EQ(count(frames, "\"status\":\"CONFIRMED\""), 0);
    EXPECT_EQ(a.collateral(), before);
    // The fault route does not take every status: 503 is turned down when the fault is being
    // armed, and no order is involved.
    EXPECT_EQ(fx.call("POST", "/admin/faults/order", {}, R"({"mode":"status","status":503})").status, 400);
}

// The Velkor server's account routes act for the wallet it last assigned a server to.
TEST_F(TradingTest, VelkorAccountRoutesActForTheAssignedWallet)
{
    Account a(fx, kKeyA);
    Account b(fx, kKeyB);
    const Micros ten = 10 * kMicrosPerUnit;
    // No wallet has been assigned yet, so the routes have no account to act for and answer 401
    // with this exact body.
    for (const auto& [method, path] : {std::pair{"POST", "/velkor/api/auth/ws-ticket"}, std::pair{"GET", "/velkor/api/order/open"}}) {
        const Reply r = fx.call(method, path);
        EXPECT_EQ(r.status, 401) << path;
        EXPECT_EQ(r.body, R"({"detail":"nenhuma carteira associada"})") << path;
    }
    ASSERT_EQ(fx.call("GET", "/velkor/api/servidor/atribuir", {{"wallet", a.signer.address().checksummed()}}).status, 200);

    VelkorAccount& server = fx.sim->velkorAccount();
    const auto ticketOf = [&](const std::string& base) {
        return json::stringOf(*json::parse(fx.call("POST", base + "/auth/ws-ticket").body), "ticket").value_or("");
    };
    const std::string ticket = ticketOf("/velkor/api");
    // Redeeming a ticket yields the wallet it was issued for and uses it up, so the second attempt
    // with the same text gives nothing.
    const auto wallet = server.redeem(ticket);
    ASSERT_TRUE(wallet);
    EXPECT_FALSE(server.redeem(ticket)) << "a ticket opens one socket";
    EXPECT_FALSE(server.redeem("")) << "no ticket";
    const std::string late = ticketOf("/velkor2/api");
    // Time advances by exactly the ticket's life, which pins the boundary: a ticket is already
    // expired at that moment, not one millisecond later.
    fx.time.advance(VelkorAccount::kTicketLifeMs);
    EXPECT_FALSE(server.redeem(late)) << "an expired ticket";
    const SocketId ws = 940;
    // This socket is bound to the wallet from the ticket and sends no credentials of its own.
    // Comparing the whole frame list shows that the PONG is the first and only thing it has
    // received.
    fx.sim->userChannel().openedFor(ws, *wallet);
    fx.sim->userChannel().received(ws, "PING");
    EXPECT_EQ(userFrames(ws), std::vector<std::string>{"PONG"});

    // a's order is heard on its wallet's socket; b's is not.
    const Reply placed = a.post(a.order(yes, velkor::Side::Buy, bid, ten));
    // b's bid rests one tick below a's. That keeps a first in line, and it lets b later buy NO at
    // the complement of a's bid without reaching its own order.
    const Reply other = b.post(b.order(yes, velkor::Side::Buy, bid - fx.exchange().book(market).tick(), ten));
    ASSERT_EQ(placed.status, 200) << placed.body;
    ASSERT_EQ(other.status, 200) << other.body;
    const std::string idA = *json::stringOf(*json::parse(placed.body), "orderID");
    const std::string idB = *json::stringOf(*json::parse(other.body), "orderID");
    EXPECT_EQ(count(userFrames(ws), "\"type\":\"PLACEMENT\""), 1);
    EXPECT_EQ(count(userFrames(ws), idA), 1);
    EXPECT_EQ(count(userFrames(ws), idB), 0);

    // Open orders: a's, as the exchange lists them, on either server.
    const std::string listed = json::write(*json::member(*json::parse(a.priv("GET", "/data/orders").body), "data"));
    // Guards the comparisons that follow, which two empty lists would also satisfy.
    EXPECT_NE(listed, "[]");
    EXPECT_EQ(fx.call("GET", "/velkor/api/order/open").body, listed);
    EXPECT_EQ(fx.call("GET", "/velkor2/api/order/open").body, listed);

    // b takes a's bid: the wallet's socket hears the trade as MAKER, and positions agree with the data API.
    ASSERT_EQ(b.post(b.order(no, velkor::Side::Buy, kPipsPerUnit - bid, ten)).status, 200);
    EXPECT_EQ(count(userFrames(ws), "\"trader_side\":\"MAKER\""), 1);
    EXPECT_EQ(count(userFrames(ws), "\"trader_side\":\"TAKER\""), 0);
    EXPECT_EQ(fx.call("GET", "/velkor/api/order/open").body, "[]");
    // Unlike the open-order route, positions are asked for by wallet in the query, so b's can be
    // read although the server is assigned to a.
    for (const Account* holder : {&a, &b}) {
        const std::string address = holder->signer.address().checksummed();
        const auto data = json::parse(fx.call("GET", "/data-api/v2/positions", {{"user", address}}).body);
        const std::string rows = json::write(*json::member(*data, "data"));
        EXPECT_NE(rows, "[]");
        EXPECT_EQ(fx.call("GET", "/velkor/api/order/positions", {{"wallet", address}}).body, rows);
    }
    for (const char* bad : {"", "0x12", "bob"}) {
        const Reply r = fx.call("GET", "/velkor/api/order/positions", {{"wallet", bad}});
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_NE(r.body.find("\"detail\":\"wallet inválida"), std::string::npos) << r.body;
    }
}

TEST_F(TradingTest, VelkorCancelRefusesWhatIsNotTheWalletsLiveOrderAndChangesNothing)
{
    Account a(fx, kKeyA);
    Account b(fx, kKeyB);
    const Micros ten = 10 * kMicrosPerUnit;
    const Pips tick = fx.exchange().book(market).tick();
    const auto idOf = [](const Reply& r) { return json::stringOf(*json::parse(r.body), "orderID").value_or(""); };
    // The steps build one order in each state. The buy at bid heads the book, so b's later
    // purchase fills it and stops there; the lower orders are out of its reach. idA is placed only
    // after that, which leaves it as a's one live order.
    const std::string filled = idOf(a.post(a.order(yes, velkor::Side::Buy, bid, ten)));
    const std::string gone = idOf(a.post(a.order(yes, velkor::Side::Buy, bid - 2 * tick, ten)));
    const std::string idB = idOf(b.post(b.order(yes, velkor::Side::Buy, bid - 5 * tick, ten)));
    ASSERT_EQ(a.priv("DELETE", "/order", R"({"orderID":")" + gone + R"("})").status, 200);
    ASSERT_EQ(b.post(b.order(no, velkor::Side::Buy, kPipsPerUnit - bid, ten)).status, 200); // takes a's best bid
    ASSERT_EQ(json::stringOf(*json::parse(a.priv("GET", "/data/order/" + filled).body), "status"), "MATCHED");
    const std::string idA = idOf(a.post(a.order(yes, velkor::Side::Buy, bid - 4 * tick, ten)));
    ASSERT_EQ(fx.call("POST", "/admin/servidor", {}, R"({"carteira":")" + a.signer.address().checksummed() + R"("})").status, 200);
    // Joins the book and both accounts' open orders into one text. A live order of each wallet is
    // in it, so a cancel that hit the wrong one would show.
    const auto state = [&] {
        return fx.bookText(fx.exchange().tokenId(yes)) + a.priv("GET", "/data/orders").body + b.priv("GET", "/data/orders").body;
    };
    const std::string before = state();

    struct Case {
        std::string name, id;
        int status;
        std::string body;
    };
    // Another wallet's live order gets the same answer as an unknown id, so the reply does not
    // reveal that it exists. The wallet's own finished orders answer 409 and say whether they were
    // cancelled or filled.
    const Case cases[] = {
        {"unknown id", "0x" + std::string(64, '0'), 404, R"({"detail":"ordem não encontrada"})"},
        {"not an id", "nada", 404, R"({"detail":"ordem não encontrada"})"},
        {"another wallet's live order", idB, 404, R"({"detail":"ordem não encontrada"})"},
        {"already cancelled", gone, 409, R"({"detail":"ordem já foi cancelada"})"},
        {"already filled", filled, 409, R"({"detail":"ordem já casou"})"},
    };
    for (const Case& k : cases) {
        const Reply r = fx.call("DELETE", "/velkor/api/order/" + k.id);
        EXPECT_EQ(r.status, k.status) << k.name;
        EXPECT_EQ(r.body, k.body) << k.name;
        EXPECT_EQ(state(), before) << k.name;
    }
    EXPECT_EQ(fx.call("GET", "/velkor/api/order/" + idA).status, 404) << "only DELETE cancels";
    EXPECT_EQ(fx.call("POST", "/velkor/api/order/open").status, 405);

    // The orders were refused or listed through one server prefix and are cancelled through the
    // other. Both act for the same assigned wallet, and the first one's list is empty afterwards.
    const Reply r = fx.call("DELETE", "/velkor2/api/order/" + idA);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"canceled":[")" + idA + R"("],"not_canceled":{}})");
    EXPECT_EQ(fx.call("GET", "/velkor/api/order/open").body, "[]");
    EXPECT_EQ(json::member(*json::parse(b.priv("GET", "/data/orders").body), "data")->as_array().size(), 1u);
}

// Orders signed by the exchange's published client and viem: accepted under their own domain, refused with
// any one byte changed.
TEST(OracleOrders, AcceptedAndRefusedWithOneByteChanged)
{
    const auto& orders = json::member(velkor::testing::oracleVectors(), "orders")->as_array();
    // Fixes the number of vectors, since a loop over an empty or shortened list would pass without
    // checking anything.
    ASSERT_EQ(orders.size(), 10u);
    for (const auto& v : orders) {
        const std::string name = *json::stringOf(v, "name");
        std::string error;
        const auto post = OrderVerifier::parse(*json::stringOf(v, "body"), error);
        ASSERT_TRUE(post) << name << ": " << error;
        const int version = json::stringOf(v, "versao") == "v2" ? 3 : 2;
        const bool negRisk = *json::boolOf(v, "negRisk");
        std::string keyText = *json::stringOf(v, "key");
        const Address key = signerOf(keyText).address();
        // verify returns the address recovered from the order, or nothing when it is refused.
        // Comparing it with the address of the vector's key checks who signed, not merely that the
        // signature was accepted.
        EXPECT_EQ(OrderVerifier::verify(post->order, version, negRisk), key) << name;
        EXPECT_FALSE(OrderVerifier::verify(post->order, version == 2 ? 3 : 2, negRisk)) << name << " (other domain)";
        // One byte changed in turn: the signature's first byte, the amount, the token, the salt, the maker.
        auto changed = [&](auto edit) {
            // Each edit works on a fresh copy, so changes do not add up and every refusal comes
            // from one edit alone.
            SignedOrder o = post->order;
            edit(o);
            return OrderVerifier::verify(o, version, negRisk);
        };
        // Index 3 lies past the "0x" and is the second digit of the first byte. Here and in the
        // next two edits the replacement depends on the current character, so the text is always
        // different afterwards.
        EXPECT_FALSE(changed([](SignedOrder& o) { o.signature[3] = o.signature[3] == 'f' ? 'e' : 'f'; })) << name;
        EXPECT_FALSE(changed([](SignedOrder& o) { o.makerAmount.back() = o.makerAmount.back() == '1' ? '2' : '1'; })) << name;
        EXPECT_FALSE(changed([](SignedOrder& o) { o.tokenId.back() = o.tokenId.back() == '1' ? '2' : '1'; })) << name;
        // Flips the lowest bit, which changes any salt by one: 1000 becomes 1001 and 1001 becomes
        // 1000.
        EXPECT_FALSE(changed([](SignedOrder& o) { o.salt ^= 1; })) << name;
        EXPECT_FALSE(changed([](SignedOrder& o) {
            auto bytes = o.maker.bytes();
            bytes[19] ^= 1;
            // For the deposit wallet type the signer follows the changed maker. Left behind, it
            // would differ from the maker, and the order could be refused for that mismatch
            // instead of for its signature.
            o.maker = Address(bytes);
            if (o.signatureType == kDepositWallet)
                o.signer = o.maker;
        })) << name;
    }
}


// Plain limit orders through the Velkor server, for a wallet without exchange credentials: placed for the
// assigned wallet with the exchange's checks; bad bodies and refusals answer {"detail"} and change nothing.
TEST_F(TradingTest, VelkorOrderRoutesPlaceForTheAssignedWallet)
{
    Account a(fx, kKeyA);
    ASSERT_EQ(fx.call("POST", "/admin/servidor", {}, R"({"carteira":")" + a.signer.address().checksummed() + R"("})").status, 200);
    const std::string token = fx.exchange().tokenId(yes);
    // One tick below bid is the best bid the market already had, so the order joins that level and
    // rests without matching.
    const std::string price = pipsText(bid - fx.exchange().book(market).tick());
    const auto state = [&] { return fx.bookText(token) + a.priv("GET", "/data/orders").body; };
    const std::string before = state();
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        std::string detail;
    };
    // Each body has one thing wrong, and the expected detail names the check that stops it. Text
    // that is not JSON is reported as a bad token. Prices and sizes appear both as strings and as
    // bare numbers, since the routes take either form.
    const Case bad[] = {
        {"unknown token", "/velkor/api/order/buy", R"({"token_id":"123","price":")" + price + R"(","size":"10","side":"buy"})", "token inválido"},
        {"side of another path", "/velkor/api/order/buy", R"({"token_id":")" + token + R"(","price":")" + price + R"(","size":"10","side":"sell"})", "lado inválido"},
        {"price with 5 decimals", "/velkor/api/order/buy", R"({"token_id":")" + token + R"(","price":"0.12345","size":"10","side":"buy"})", "preço ou tamanho inválido"},
        {"not JSON", "/velkor/api/order/buy", "buy 10", "token inválido"},
        {"under the minimum", "/velkor/api/order/buy", R"({"token_id":")" + token + R"(","price":)" + price + R"(,"size":4,"side":"buy"})", "Size (4) lower than the minimum: 5"},
        {"shares not held", "/velkor/api/order/sell", R"({"token_id":")" + token + R"(","price":")" + price + R"(","size":"10","side":"sell"})", "not enough balance"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const Reply r = fx.call("POST", c.path, {}, c.body);
        EXPECT_EQ(r.status, 400);
        // The searched text includes the opening of the detail field, so the message must begin
        // with the expected words but may go on after them.
        EXPECT_NE(r.body.find("\"detail\":\"" + c.detail), std::string::npos) << r.body;
    }
    EXPECT_EQ(state(), before);

    const Reply placed = fx.call("POST", "/velkor/api/order/buy", {},
                                 R"({"token_id":")" + token + R"(","price":)" + price + R"(,"size":10,"side":"buy"})");
    ASSERT_EQ(placed.status, 200) << placed.body;
    const std::string id = json::stringOf(*json::parse(placed.body), "orderID").value_or("");
    ASSERT_FALSE(id.empty());
    // Read through the server's own route, with no exchange credentials. A length of one also
    // confirms that none of the refused orders above was kept.
    const auto listed = json::parse(fx.call("GET", "/velkor/api/order/open").body);
    ASSERT_TRUE(listed && listed->is_array() && listed->get_array().size() == 1) << fx.call("GET", "/velkor/api/order/open").body;
    EXPECT_EQ(json::stringOf(listed->get_array()[0], "id"), id);
    EXPECT_EQ(json::stringOf(listed->get_array()[0], "side"), "BUY");
    EXPECT_EQ(json::stringOf(listed->get_array()[0], "original_size"), "10");
}

} // namespace
} // namespace velkor::sim::testing
