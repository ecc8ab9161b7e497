/*
 * Exercises account reads against a scripted exchange in virtual time: open orders, one order,
 * collateral balance, positions and market profit. The tests build a World, open one or more
 * AccountReader sessions on it, start a read with a callback, then run due work, advance the clock
 * or answer a held request by its index. Sessions of one World use the same HTTP fake, vault and
 * OpenOrdersShare, which is how one window's read can serve another. Expected request signatures
 * are recomputed from the timestamp the request itself carried. The realized-profit walk and the
 * taker matching are also tested directly on parsed rows, with no session.
 */
#include "diag/DiagLog.h"
#include "exchange/AccountReader.h"
#include "exchange/AccountVault.h"
#include "exchange/AuthHeaders.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/RealizedPnl.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"

#include <gtest/gtest.h>

#include <map>

using namespace velkor;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;

namespace {

const std::string kSecret = "c2PnimR6NPFqB6JclC7vGIPzLLM"; // URL-safe, unpadded
// Same address as kFunderLower, differing only in letter case. The data URLs expect this spelling
// back exactly as it was passed in, while the credentials are parsed from the lower-case one.
const std::string kFunder = "0x00000000000000000000000000000000000000AA";
const std::string kFunderLower = "0x00000000000000000000000000000000000000aa";
const std::string kCondition = "0x" + std::string(64, 'c');
const std::string kOrderId = "0x" + std::string(64, 'a');

// Without a funder the shared read has no account to share under, and without a signature type the
// balance read is refused, so both can be left out separately.
L2Credentials credentials(bool withFunder = true, std::optional<int> type = 1)
{
    L2Credentials c;
    c.key = "api-key";
    c.secret = SecretBuffer(kSecret.data(), kSecret.size());
    c.passphrase = SecretBuffer("pass", 4);
    if (withFunder)
        c.funder = crypto::Address::parse(kFunderLower);
    c.signatureType = type;
    return c;
}

// A missing header gives an empty string, so comparing it with an expected value fails the test
// instead of crashing it.
std::string header(const HttpRequest& r, std::string_view name)
{
    for (const auto& h : r.headers)
        if (h.name == name)
            return h.value;
    return {};
}

// Counts events by adding the comparison result, which is 1 for a matching tag and 0 otherwise.
int tagCount(const DiagLog& diag, std::string_view tag)
{
    int n = 0;
    for (const auto& e : diag.events())
        n += e.tag == tag;
    return n;
}

// Later matches overwrite earlier ones, so the newest event with data wins. The result points into
// the event instead of copying it, and is null when no event with that tag carried data.
const boost::json::value* lastData(const DiagLog& diag, std::string_view tag)
{
    const boost::json::value* out = nullptr;
    for (const auto& e : diag.events())
        if (e.tag == tag && e.data)
            out = &*e.data;
    return out;
}

// One engine with a scripted exchange: the process-wide parts and any number of window sessions.
struct World {
    // Signing key and L2 credentials can be withheld separately, because the reads report a
    // different error key for each one that is missing.
    explicit World(bool armed = true, std::optional<L2Credentials> creds = credentials())
    {
        if (armed) {
            // A private key with the value 1 has a widely known address, which lets the signing
            // test compare POLY_ADDRESS with a literal.
            std::string key = "0x" + std::string(63, '0') + "1";
            vault.armSigningKey(SecretBuffer::takeText(key));
        }
        if (creds)
            vault.storeL2Credentials(*creds, false);
    }
    // The id tells sessions apart within the share: a result fetched by another id is labelled
    // differently from one's own. Each session may log to its own DiagLog, but client, clock,
    // vault and share are common to the World.
    std::unique_ptr<AccountReader> session(std::uint64_t id, DiagLog& log)
    {
        return std::make_unique<AccountReader>(client, clock, vault, share, vt, log, id);
    }

    // Declared first because the members below are built from it. Sessions hold references into
    // the World, so tests create them after it and they are destroyed before it.
    VirtualTime vt;
    FakeHttp http{vt};
    ExchangeClient client{http, "https://clob", "https://data"};
    ClockSync clock{http, "https://clob", vt};
    MemoryVault vault;
    OpenOrdersShare share{vt, vt};
    DiagLog diag{vt};
};

// Builds one page in the paged format. For example, ids {1, 2} with cursor "LTE=" give
// {"data":[{"id":"1"},{"id":"2"}],"next_cursor":"LTE="}. The cursor is inserted without escaping,
// so it must not contain quotes or backslashes.
std::string ordersPage(const std::vector<int>& ids, const std::string& cursor)
{
    std::string rows;
    for (const int id : ids)
        rows += (rows.empty() ? "" : ",") + std::string("{\"id\":\"") + std::to_string(id) + "\"}";
    return "{\"data\":[" + rows + "],\"next_cursor\":\"" + cursor + "\"}";
}

} // namespace

// ---- all open orders ------------------------------------------------------------------------------

struct ScanCase {
    const char* name;
    // May hold more pages than the scan should ask for. The surplus proves that the scan stopped
    // by rule and not because answers ran out.
    std::vector<std::string> pages; // answered in order
    std::size_t orders;
    // Requests actually sent, which is lower than the number of scripted pages in the cases that
    // stop early.
    std::size_t requests;
    bool loggedEmpty;
    bool loggedPaged;
};
// GoogleTest finds this overload by argument lookup and prints the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class AccountOpenOrdersScan : public ::testing::TestWithParam<ScanCase> {};

// The same URL is scripted once per page and the answers are used in order. Later requests add a
// next_cursor query and still match, so the scripted URL works as a prefix.
TEST_P(AccountOpenOrdersScan, FollowsCursorsUntilTheEnd)
{
    const auto& c = GetParam();
    World w;
    for (const auto& body : c.pages)
        w.http.script("GET", "https://clob/data/orders", jsonResponse(200, body));
    auto reader = w.session(1, w.diag);
    // Stays empty until the callback runs, so the later assertion separates a read that never
    // finished from one that finished with an error.
    std::optional<AccountResult<AccountReader::Orders>> result;
    reader->readAllOpenOrders([&](auto r) { result = std::move(r); });
    // One run is enough for the whole scan, since the request for the next page is made while the
    // previous answer is being handled.
    w.vt.runDue();
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value->size(), c.orders);
    EXPECT_EQ(w.http.calls().size(), c.requests);
    EXPECT_EQ(tagCount(w.diag, "ordens.vazia"), c.loggedEmpty ? 1 : 0);
    EXPECT_EQ(tagCount(w.diag, "ordens.paginadas"), c.loggedPaged ? 1 : 0);
}

// "LTE=" ends the scan after its own page, so {3} is never fetched. With a repeated cursor, page
// one gives c1 and page two gives c1 again, so the scan ends with 2 orders after 2 requests and
// {9} stays unread. A bare list is accepted and its non-object entry 7 is skipped. An unknown
// shape counts as an empty page, which is a success with no orders. The paging event appears only
// when a second page was read.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountOpenOrdersScan,
    ::testing::Values(
        ScanCase{"EndMarkerStopsAfterThatPage", {ordersPage({1, 2}, "LTE="), ordersPage({3}, "")}, 2, 1, false, false},
        ScanCase{"TwoPagesThenNoCursor", {ordersPage({1}, "c1"), ordersPage({2, 3}, "")}, 3, 2, false, true},
        ScanCase{"RepeatedCursorStops", {ordersPage({1}, "c1"), ordersPage({2}, "c1"), ordersPage({9}, "")}, 2, 2, false, true},
        ScanCase{"BareList", {R"([{"id":"1"},7,{"id":"2"}])"}, 2, 1, false, false},
        ScanCase{"StrangeShapeIsAnEmptyPage", {R"({"orders":[{"id":"1"}]})"}, 0, 1, true, false},
        ScanCase{"EmptyAccount", {ordersPage({}, "LTE=")}, 0, 1, true, false}),
    [](const ::testing::TestParamInfo<ScanCase>& p) { return std::string(p.param.name); });

// Each of the 25 pages names a new cursor, so neither the end marker nor the repeated-cursor rule
// can stop the scan. Only the page cap can, at 20 requests with one order each, and reaching it
// still counts as success.
TEST(AccountOpenOrders, PagesAreSignedOverThePathWithoutQueryAndCappedAtTwenty)
{
    World w;
    for (int i = 0; i < 25; ++i)
        w.http.script("GET", "https://clob/data/orders", jsonResponse(200, ordersPage({i}, "a+b=" + std::to_string(i))));
    auto reader = w.session(1, w.diag);
    std::optional<AccountResult<AccountReader::Orders>> result;
    reader->readAllOpenOrders([&](auto r) { result = std::move(r); });
    w.vt.runDue();
    ASSERT_TRUE(result && result->ok());
    ASSERT_EQ(w.http.calls().size(), 20u);
    EXPECT_EQ(result->value->size(), 20u);
    // The second request carries the first page's cursor "a+b=0" percent-encoded. A raw plus sign
    // could be read as a space by the server.
    EXPECT_EQ(w.http.calls()[1].request.url, "https://clob/data/orders?next_cursor=a%2Bb%3D0");
    const auto& r = w.http.calls()[1].request;
    // The signature covers the timestamp, so the expected value must use the one sent in the
    // request and not a fresh clock reading.
    const auto ts = std::stoll(header(r, "POLY_TIMESTAMP"));
    // The signed path leaves out the query even though the requested URL has one. Signing the full
    // URL would give a different value.
    EXPECT_EQ(header(r, "POLY_SIGNATURE"), buildPolyHmacSignature(credentials().secret, ts, "GET", "/data/orders", ""));
    EXPECT_EQ(header(r, "POLY_ADDRESS"), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"); // the key's, not the funder
    EXPECT_EQ(json::integerOf(*lastData(w.diag, "ordens.paginadas"), "paginas"), 20);
}

struct RefusalCase {
    const char* name;
    bool armed;
    bool withCreds;
    const char* key;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AccountOpenOrdersRefused : public ::testing::TestWithParam<RefusalCase> {};

// Both the direct scan and the shared read must report the same error key. The shared one must
// therefore pass the refusal on to its caller and not leave it waiting.
TEST_P(AccountOpenOrdersRefused, WithoutCredentialsOrKeyNothingIsSent)
{
    const auto& c = GetParam();
    World w(c.armed, c.withCreds ? std::optional<L2Credentials>(credentials()) : std::nullopt);
    auto reader = w.session(1, w.diag);
    std::optional<AccountResult<AccountReader::Orders>> result;
    reader->readAllOpenOrders([&](auto r) { result = std::move(r); });
    std::optional<AccountResult<OpenOrdersShare::Shared>> shared;
    // The first argument is the greatest age in milliseconds at which a kept result is still
    // accepted.
    reader->readOpenOrdersShared(5'000, [&](auto r) { shared = std::move(r); });
    w.vt.runDue();
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error->key, c.key);
    ASSERT_TRUE(shared && !shared->ok());
    EXPECT_EQ(shared->error->key, c.key);
    EXPECT_TRUE(w.http.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountOpenOrdersRefused,
                         ::testing::Values(RefusalCase{"NoCredentials", true, false, "assinatura.semL2Ordens"},
                                           RefusalCase{"NoKey", false, true, "assinatura.naoArmada"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

// The message is taken from the error field of the JSON body, and the HTTP status is kept beside
// it so callers can tell failures apart.
TEST(AccountOpenOrders, HttpErrorReachesTheCallerWithItsStatus)
{
    World w;
    w.http.script("GET", "https://clob/data/orders", jsonResponse(401, R"({"error":"Unauthorized/Invalid api key"})"));
    auto reader = w.session(1, w.diag);
    std::optional<AccountResult<AccountReader::Orders>> result;
    reader->readAllOpenOrders([&](auto r) { result = std::move(r); });
    w.vt.runDue();
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error->status, 401);
    EXPECT_EQ(result->error->text, "Unauthorized/Invalid api key");
}

// ---- the shared read ------------------------------------------------------------------------------

namespace {

// Collects every answer in order, so a test can check both the content and that a callback ran
// exactly once.
struct Answers {
    std::vector<AccountResult<OpenOrdersShare::Shared>> got;
    // The callback captures this object's address, so an Answers must stay in place and outlive
    // any read that may still call it.
    auto sink()
    {
        return [this](AccountResult<OpenOrdersShare::Shared> r) { got.push_back(std::move(r)); };
    }
};

} // namespace

// Checks joining a read in flight and then reusing its result. The fonte field tells where an
// answer came from: the session's own read, another session's read, or the kept result.
TEST(AccountSharedOrders, SecondSessionWaitsForTheFirstsReadAndOneRequestServesBoth)
{
    World w;
    // Requests without a script stay pending until the test answers them by index, which keeps the
    // first read in flight while the second session asks.
    w.http.holdUnscripted(true);
    DiagLog d1(w.vt), d2(w.vt);
    auto s1 = w.session(1, d1);
    auto s2 = w.session(2, d2);
    Answers a1, a2;
    s1->readOpenOrdersShared(5'000, a1.sink());
    w.vt.advance(400);
    s2->readOpenOrdersShared(5'000, a2.sink());
    ASSERT_EQ(w.http.calls().size(), 1u);
    // Answering the single request calls both sessions' callbacks before it returns, so no clock
    // step is needed before the checks.
    w.http.answer(0, jsonResponse(200, ordersPage({1, 2}, "LTE=")));
    ASSERT_EQ(a1.got.size(), 1u);
    ASSERT_EQ(a2.got.size(), 1u);
    EXPECT_EQ(a1.got[0].value->fonte, "propria");
    EXPECT_EQ(a2.got[0].value->fonte, "outra-janela");
    EXPECT_EQ(a2.got[0].value->ordens.size(), 2u);

    // Within the accepted age the kept result answers; past it, a new read.
    w.vt.advance(3'000);
    // The result is now about 3 s old, under the 5 s limit, so the answer comes inside the call
    // and sends no request. After 3 s more it is about 6 s old and a request goes out.
    s2->readOpenOrdersShared(5'000, a2.sink());
    EXPECT_EQ(a2.got.back().value->fonte, "memoria");
    EXPECT_EQ(w.http.calls().size(), 1u);
    w.vt.advance(3'000);
    s2->readOpenOrdersShared(5'000, a2.sink());
    EXPECT_EQ(w.http.calls().size(), 2u);
}

// A failure goes only to the session that made the request. Waiting sessions are not handed the
// 503; the first of them retries and the rest wait on that retry.
TEST(AccountSharedOrders, AFailedReadWakesTheOtherSessionWhichReadsAtOnce)
{
    World w;
    w.http.holdUnscripted(true);
    DiagLog d1(w.vt), d2(w.vt), d3(w.vt);
    auto s1 = w.session(1, d1);
    auto s2 = w.session(2, d2);
    auto s3 = w.session(3, d3);
    Answers a1, a2, a3;
    s1->readOpenOrdersShared(5'000, a1.sink());
    s2->readOpenOrdersShared(5'000, a2.sink());
    s3->readOpenOrdersShared(5'000, a3.sink());
    w.http.answer(0, jsonResponse(503, ""));
    ASSERT_EQ(a1.got.size(), 1u);
    EXPECT_EQ(a1.got[0].error->status, 503);
    // Session 2 reads again at once; session 3 joins that read rather than starting a third.
    ASSERT_EQ(w.http.calls().size(), 2u);
    EXPECT_TRUE(a2.got.empty() && a3.got.empty());
    // Index 1 is session 2's retry. It counts as session 2's own read and as another window's for
    // session 3, although both had been waiting on session 1.
    w.http.answer(1, jsonResponse(200, ordersPage({7}, "")));
    ASSERT_EQ(a2.got.size(), 1u);
    ASSERT_EQ(a3.got.size(), 1u);
    EXPECT_EQ(a2.got[0].value->fonte, "propria");
    EXPECT_EQ(a3.got[0].value->fonte, "outra-janela");
}

// The time limit runs from the start of the read, not from when a waiter joined. Session 2 joins
// at 5 s and is released at 15 s, after waiting only 10 s.
TEST(AccountSharedOrders, AReadThatNeverEndsIsAbandonedAtItsDeadline)
{
    World w;
    w.http.holdUnscripted(true);
    DiagLog d1(w.vt), d2(w.vt);
    auto s1 = w.session(1, d1);
    auto s2 = w.session(2, d2);
    Answers a1, a2;
    s1->readOpenOrdersShared(60'000, a1.sink());
    w.vt.advance(5'000);
    s2->readOpenOrdersShared(60'000, a2.sink());
    // Brings the clock to 14,999 ms, one millisecond before the limit, to show that the waiting
    // session does not start early.
    w.vt.advance(9'999);
    EXPECT_EQ(w.http.calls().size(), 1u);
    w.vt.advance(1); // 15 s after the first read started
    ASSERT_EQ(w.http.calls().size(), 2u);
    w.http.answer(1, jsonResponse(200, ordersPage({3}, "")));
    ASSERT_EQ(a2.got.size(), 1u);
    EXPECT_EQ(a2.got[0].value->fonte, "propria");
    // A third session now sees the newer result; the stale read ending late changes nothing for it.
    w.http.answer(0, jsonResponse(200, ordersPage({1, 2}, "")));
    Answers a3;
    DiagLog d3(w.vt);
    auto s3 = w.session(3, d3);
    // The accepted age is 60 s, so the kept result answers at once. One order means it is the
    // newer read's; the late answer held two and would have shown 2.
    s3->readOpenOrdersShared(60'000, a3.sink());
    ASSERT_EQ(a3.got.size(), 1u);
    EXPECT_EQ(a3.got[0].value->ordens.size(), 1u);
}

// Two calls from one session also cost one request. The call that started the read is labelled as
// its own and the one that joined is labelled as served from memory, unlike a joiner from another
// session.
TEST(AccountSharedOrders, SameSessionJoinsItsOwnReadAndWithoutFunderEachReadsAlone)
{
    World w;
    w.http.holdUnscripted(true);
    auto s1 = w.session(1, w.diag);
    Answers a;
    s1->readOpenOrdersShared(5'000, a.sink());
    s1->readOpenOrdersShared(5'000, a.sink());
    ASSERT_EQ(w.http.calls().size(), 1u);
    w.http.answer(0, jsonResponse(200, ordersPage({1}, "")));
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_EQ(a.got[0].value->fonte, "propria");
    EXPECT_EQ(a.got[1].value->fonte, "memoria");

    // With no funder there is nothing to identify the account by, so the two sessions do not join
    // each other and two requests go out.
    World noFunder(true, credentials(false));
    noFunder.http.holdUnscripted(true);
    auto n1 = noFunder.session(1, noFunder.diag);
    auto n2 = noFunder.session(2, noFunder.diag);
    Answers b;
    n1->readOpenOrdersShared(5'000, b.sink());
    n2->readOpenOrdersShared(5'000, b.sink());
    EXPECT_EQ(noFunder.http.calls().size(), 2u);
}

// The scan belongs to the share's readers as a group, not to the session that began it. It must go
// on to fetch page two after that session is destroyed, or the waiting session would get no
// answer.
TEST(AccountSharedOrders, AReadOutlivesTheSessionThatStartedItAndStillServesOthers)
{
    World w;
    w.http.holdUnscripted(true);
    DiagLog d1(w.vt), d2(w.vt);
    auto s1 = w.session(1, d1);
    auto s2 = w.session(2, d2);
    Answers a1, a2;
    s1->readOpenOrdersShared(5'000, a1.sink());
    s2->readOpenOrdersShared(5'000, a2.sink());
    // Destroyed while page one is pending. From here its own callback must not run, which the
    // empty a1 confirms.
    s1.reset();
    w.http.answer(0, jsonResponse(200, ordersPage({1, 2}, "c1")));
    // Request 1 exists only because the answer to request 0 named a further cursor. The waiter
    // then gets both pages, 2 + 1 = 3 orders.
    w.http.answer(1, jsonResponse(200, ordersPage({3}, "")));
    EXPECT_TRUE(a1.got.empty());
    ASSERT_EQ(a2.got.size(), 1u);
    EXPECT_EQ(a2.got[0].value->ordens.size(), 3u);
    // The finished read must be removed from the share, otherwise later callers would join a read
    // that can no longer answer.
    EXPECT_EQ(w.share.inFlight(), 0u);
}

// ---- one order, balance, positions ----------------------------------------------------------------

struct OrderCase {
    const char* name;
    std::string id;
    // Also decides the expected request count: one when set, none when the id should be refused
    // before sending.
    std::optional<HttpResponse> answer; // nothing: no request expected
    bool found;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AccountOneOrder : public ::testing::TestWithParam<OrderCase> {};

// Failures are not reported as errors here: a malformed id, a 404 and a body that is not an object
// all end in an empty result.
TEST_P(AccountOneOrder, ReadsOnlyWellFormedIdsAndGivesNothingOnFailure)
{
    const auto& c = GetParam();
    World w;
    if (c.answer)
        w.http.script("GET", "https://clob/data/order/", *c.answer);
    auto reader = w.session(1, w.diag);
    // The outer optional shows that the callback ran, the inner one whether an order was found.
    std::optional<std::optional<boost::json::object>> got;
    reader->readOrder(c.id, [&](auto o) { got = std::move(o); });
    w.vt.runDue();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value(), c.found);
    if (c.found) {
        EXPECT_EQ(json::stringOf(**got, "status"), "LIVE");
    }
    EXPECT_EQ(w.http.calls().size(), c.answer ? 1u : 0u);
    if (c.answer) {
        const auto& r = w.http.calls()[0].request;
        const auto ts = std::stoll(header(r, "POLY_TIMESTAMP"));
        // Here the id is part of the path, so it is part of the signed text. Each case that sends
        // a request uses kOrderId.
        EXPECT_EQ(header(r, "POLY_SIGNATURE"),
                  buildPolyHmacSignature(credentials().secret, ts, "GET", "/data/order/" + kOrderId, ""));
    }
}

// The order may be the body itself or sit under "order"; both forms yield the inner object. The
// last id has the full 66 characters, so its length is right and only the check on its characters
// can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountOneOrder,
    ::testing::Values(OrderCase{"Bare", kOrderId, jsonResponse(200, R"({"id":"x","status":"LIVE"})"), true},
                      OrderCase{"Wrapped", kOrderId, jsonResponse(200, R"({"order":{"status":"LIVE"}})"), true},
                      OrderCase{"NotFound", kOrderId, jsonResponse(404, "{}"), false},
                      OrderCase{"NotAnObject", kOrderId, jsonResponse(200, "[1]"), false},
                      OrderCase{"ShortId", "0xabc", std::nullopt, false},
                      OrderCase{"PathInjection", "0x" + std::string(62, 'a') + "/x", std::nullopt, false}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

struct BalanceCase {
    const char* name;
    std::optional<int> type;
    std::optional<std::string> body;
    // Empty with no error key means the read succeeded but the balance is unknown, which must stay
    // distinct from a balance of zero.
    std::optional<double> dollars;
    // An empty string stands for success. The test looks at the first character to choose its
    // branch, so this must not be null.
    const char* errorKey;
};
void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

class AccountBalance : public ::testing::TestWithParam<BalanceCase> {};

// The API counts in millionths of a dollar, as text or as a number: "1500000" becomes 1.5. The
// signature type is sent in the query, so without one the read is refused before any request, but
// the signed path again leaves the query out.
TEST_P(AccountBalance, ReadsMicroDollarsAsDollars)
{
    const auto& c = GetParam();
    World w(true, credentials(true, c.type));
    if (c.body)
        w.http.script("GET", "https://clob/balance-allowance?asset_type=COLLATERAL&signature_type=1",
                      jsonResponse(200, *c.body));
    auto reader = w.session(1, w.diag);
    std::optional<AccountResult<std::optional<double>>> got;
    reader->readCollateralBalance([&](auto r) { got = std::move(r); });
    w.vt.runDue();
    ASSERT_TRUE(got);
    if (*c.errorKey) {
        ASSERT_FALSE(got->ok());
        EXPECT_EQ(got->error->key, c.errorKey);
        EXPECT_TRUE(w.http.calls().empty());
        return;
    }
    ASSERT_TRUE(got->ok());
    EXPECT_EQ(*got->value, c.dollars);
    const auto& r = w.http.calls()[0].request;
    EXPECT_EQ(header(r, "POLY_SIGNATURE"),
              buildPolyHmacSignature(credentials().secret, std::stoll(header(r, "POLY_TIMESTAMP")), "GET",
                                     "/balance-allowance", ""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountBalance,
    ::testing::Values(BalanceCase{"Text", 1, R"({"balance":"1500000","allowances":{}})", 1.5, ""},
                      BalanceCase{"Number", 1, R"({"balance":2500000})", 2.5, ""},
                      BalanceCase{"Absent", 1, R"({"allowances":{}})", std::nullopt, ""},
                      BalanceCase{"NotNumeric", 1, R"({"balance":"lots"})", std::nullopt, ""},
                      BalanceCase{"NoSignatureType", std::nullopt, std::nullopt, std::nullopt, "assinatura.semSignatureType"}),
    [](const ::testing::TestParamInfo<BalanceCase>& p) { return std::string(p.param.name); });

// The refusal arrives inside the call itself, as no due work is run before the check. Its error
// key differs from the one the order reads use for the same missing credentials.
TEST(AccountBalanceRefused, WithoutCredentials)
{
    World w(true, std::nullopt);
    auto reader = w.session(1, w.diag);
    std::optional<AccountResult<std::optional<double>>> got;
    reader->readCollateralBalance([&](auto r) { got = std::move(r); });
    ASSERT_TRUE(got && !got->ok());
    EXPECT_EQ(got->error->key, "assinatura.semL2Saldo");
    EXPECT_EQ(got->error->text, "Sem L2 no cofre pra ler o saldo");
}

// Checks the renaming of fields, for example current_size to size and entry_cost_usdc to
// initial_value, with numeric text turned into numbers. A size that is not numeric becomes 0 and
// its row is kept.
TEST(AccountPositions, RowsAreNormalisedAndBadInputSendsNothing)
{
    World w;
    w.http.script("GET", "https://data/v2/positions?user=" + kFunder + "&condition=" + kCondition + "&limit=1000",
                  jsonResponse(200, R"({"data":[
                      {"asset":"1","current_size":"12.5","current_price":0.6,"entry_cost_usdc":5,"unrealized_pnl":2.5},
                      {"asset":"2","current_size":"lots"}],"pagination":{}})"));
    auto reader = w.session(1, w.diag);
    std::optional<AccountResult<PositionsRead>> got;
    reader->readPositions(kFunder, kCondition, [&](auto r) { got = std::move(r); });
    w.vt.runDue();
    ASSERT_TRUE(got && got->ok());
    ASSERT_EQ(got->value->rows.size(), 2u);
    const auto& row = got->value->rows[0];
    EXPECT_EQ(json::numberOf(row, "size"), 12.5);
    EXPECT_EQ(json::numberOf(row, "cur_price"), 0.6);
    EXPECT_EQ(json::numberOf(row, "initial_value"), 5.0);
    EXPECT_EQ(json::numberOf(row, "cash_pnl"), 2.5);
    EXPECT_EQ(json::numberOf(got->value->rows[1], "size"), 0.0);

    // A short wallet, a wallet with an extra query parameter attached and a short condition must
    // each be refused, because both values are placed in the request URL.
    for (const auto& [wallet, condition] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{"0x12", std::nullopt},
                                                                         {kFunder + "&user=x", std::nullopt},
                                                                         {kFunder, std::string("0xcc")}}) {
        // Clears the previous answer so that an earlier result cannot pass for this one.
        got.reset();
        reader->readPositions(wallet, condition, [&](auto r) { got = std::move(r); });
        ASSERT_TRUE(got && !got->ok()) << wallet;
        EXPECT_FALSE(got->error->text.empty());
    }
    EXPECT_EQ(w.http.calls().size(), 1u);
}

// ---- market profit --------------------------------------------------------------------------------

namespace {

// Builds one activity row. The timestamp and fee rate are the same in every row, so rows differ
// only by side, asset, size, price and hash, which are what the taker matching test varies.
std::string trade(const char* side, const char* asset, double size, double price, const char* hash)
{
    return std::string("{\"type\":\"TRADE\",\"side\":\"") + side + "\",\"asset\":\"" + asset
        + "\",\"size\":" + json::formatDecimal(size) + ",\"price\":" + json::formatDecimal(price)
        + ",\"transactionHash\":\"" + hash + "\",\"timestamp\":1767225600,\"feeRateBps\":\"0\"}";
}

// Wraps rows in the data service's envelope. No rows give an empty data array, which is a valid
// answer and not a failure.
std::string list(const std::vector<std::string>& rows)
{
    std::string out;
    for (const auto& r : rows)
        out += (out.empty() ? "" : ",") + r;
    return "{\"data\":[" + out + "],\"pagination\":{}}";
}

} // namespace

struct WalkCase {
    const char* name;
    std::vector<std::string> rows;
    double realized;
    // Only the tokens listed are looked up. A token sold or merged down to zero must still be
    // present in the holdings, with size 0.
    std::map<std::string, double> held;
    bool approx;
    bool nonTrade;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class AccountRealizedWalk : public ::testing::TestWithParam<WalkCase> {};

// Rows are applied in the order given. Order matters, because a sale is measured against the
// average cost of the purchases before it.
TEST_P(AccountRealizedWalk, RealizesAgainstTheAverageCost)
{
    const auto& c = GetParam();
    RealizedPnl walk;
    for (const auto& row : c.rows)
        walk.apply(*json::parse(row));
    EXPECT_NEAR(walk.realized(), c.realized, 1e-9);
    for (const auto& [token, size] : c.held) {
        const auto it = walk.holdings().find(token);
        ASSERT_NE(it, walk.holdings().end()) << token;
        EXPECT_NEAR(it->second.size, size, 1e-9) << token;
    }
    EXPECT_EQ(walk.approximate(), c.approx);
    EXPECT_EQ(walk.nonTradeActivity(), c.nonTrade);
}

// A merge pays 1 per pair: 10 x (1 - 0.40 - 0.55) = 0.50. The partial sale gives 4 x (0.50 - 0.40)
// = 0.40. A merge lacking a second token, or larger than a holding, changes no size and marks the
// result approximate. Selling 5 with 2 held realizes only 2 x (0.60 - 0.50) = 0.20, and the next
// purchase starts from 0, leaving 1 and not -2. A redeem changes neither profit nor holdings but
// sets its own flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountRealizedWalk,
    ::testing::Values(
        WalkCase{"BuyBuyMergeIsFiftyCents",
                 {trade("BUY", "A", 10, 0.40, "h1"), trade("BUY", "B", 10, 0.55, "h2"), R"({"type":"MERGE","size":10})"},
                 0.50, {{"A", 0}, {"B", 0}}, false, false},
        WalkCase{"BuyThenPartialSell", {trade("BUY", "A", 10, 0.40, "h1"), trade("SELL", "A", 4, 0.50, "h2")}, 0.40,
                 {{"A", 6}}, false, false},
        WalkCase{"MergeWithOneTokenIsApproximate", {trade("BUY", "A", 10, 0.40, "h1"), R"({"type":"MERGE","size":5})"}, 0,
                 {{"A", 10}}, true, false},
        WalkCase{"MergeOfMoreThanHeldIsApproximate",
                 {trade("BUY", "A", 3, 0.40, "h1"), trade("BUY", "B", 10, 0.55, "h2"), R"({"type":"MERGE","size":5})"}, 0,
                 {{"A", 3}, {"B", 10}}, true, false},
        WalkCase{"SellingMoreThanHeldKeepsNoDebt",
                 {trade("BUY", "A", 2, 0.50, "h1"), trade("SELL", "A", 5, 0.60, "h2"), trade("BUY", "A", 1, 0.30, "h3")},
                 0.2, {{"A", 1}}, true, false},
        WalkCase{"OtherActivityMarksTheResult", {R"({"type":"REDEEM","size":3})", trade("BUY", "A", 1, 0.5, "h")}, 0,
                 {{"A", 1}}, false, true},
        WalkCase{"RowsWithoutPriceAreDropped", {R"({"type":"TRADE","side":"BUY","asset":"A","size":3,"price":"x"})"}, 0,
                 {}, false, false}),
    [](const ::testing::TestParamInfo<WalkCase>& p) { return std::string(p.param.name); });

// Identical fills can share one transaction hash, so a list entry must be used up once matched.
// With a single taker entry, only the first of three equal fills may become taker.
TEST(AccountTakerSides, EachTradeIsUsedOnceTakerListFirst)
{
    std::vector<Fill> fills;
    for (int i = 0; i < 3; ++i)
        fills.push_back(*readFill(*json::parse(trade("BUY", "A", 5, 0.5, "h"))));
    fills.push_back(*readFill(*json::parse(trade("SELL", "A", 5, 0.5, "z"))));
    const std::vector<boost::json::value> takers{*json::parse(trade("BUY", "A", 5, 0.5, "h"))};
    const std::vector<boost::json::value> all{*json::parse(trade("BUY", "A", 5, 0.5, "h")),
                                              *json::parse(trade("BUY", "A", 5.0000001, 0.5, "h"))};
    // The taker entry goes to fill 0 and the two entries of the full list go to fills 1 and 2. The
    // SELL is in neither list, so its side stays unset and the call returns false.
    EXPECT_FALSE(matchTakerSides(fills, takers, all));
    EXPECT_EQ(fills[0].taker, true);
    EXPECT_EQ(fills[1].taker, false);
    EXPECT_EQ(fills[2].taker, false); // 5.0000001 is 5.000000 at six decimals
    EXPECT_FALSE(fills[3].taker.has_value());
}

// Four answers are combined: positions, activity and two trade lists. The activity drives the
// profit and cost, while comparing the two trade lists shows which fills were taker.
TEST(AccountMarketPnl, CombinesPositionsActivityAndTradeLists)
{
    World w;
    const std::string user = "user=" + kFunder + "&condition=" + kCondition;
    w.http.script("GET", "https://data/v2/positions?" + user,
                  jsonResponse(200, list({R"({"asset":"A","current_size":6.005,"avg_price":0.41})",
                                          R"({"asset":"B","current_size":3,"avgPrice":0.7})"})));
    w.http.script("GET", "https://data/v2/activity?" + user + "&type=TRADE%2CSPLIT%2CMERGE%2CREDEEM%2CCONVERSION&sort_direction=ASC&start=1&limit=1000",
                  jsonResponse(200, list({trade("BUY", "A", 10, 0.40, "h1"), trade("SELL", "A", 4, 0.50, "h2")})));
    w.http.script("GET", "https://data/v2/trades?" + user + "&start=1&limit=1000&taker_only=false",
                  jsonResponse(200, list({trade("BUY", "A", 10, 0.40, "h1"), trade("SELL", "A", 4, 0.50, "h2")})));
    w.http.script("GET", "https://data/v2/trades?" + user + "&start=1&limit=1000&taker_only=true",
                  jsonResponse(200, list({trade("SELL", "A", 4, 0.50, "h2")})));
    auto reader = w.session(1, w.diag);
    std::optional<AccountResult<MarketPnl>> got;
    reader->readMarketPnl(kCondition, kFunder, [&](auto r) { got = std::move(r); });
    w.vt.runDue();
    ASSERT_TRUE(got && got->ok());
    const auto& pnl = *got->value;
    // Bought 10 at 0.40 and sold 4 at 0.50, so 4 x 0.10 is realized and 6 remain at a cost of
    // 0.40.
    EXPECT_NEAR(pnl.realized, 0.40, 1e-9);
    EXPECT_FALSE(pnl.approx);
    EXPECT_TRUE(pnl.taxaConhecida);
    ASSERT_EQ(pnl.fills.size(), 2u);
    // Trade h1 appears only in the full list, so it is not a taker fill; h2 is also in the
    // taker-only list.
    EXPECT_EQ(pnl.fills[0].taker, false);
    EXPECT_EQ(pnl.fills[1].taker, true);
    ASSERT_EQ(pnl.positions.size(), 2u);
    EXPECT_NEAR(pnl.positions[0].avgPrice, 0.40, 1e-12); // the activity's cost: 6 held vs 6.005 reported
    EXPECT_NEAR(pnl.positions[1].avgPrice, 0.70, 1e-12); // no activity for B: the row's own price
    ASSERT_TRUE(lastData(w.diag, "rest.activity.campos"));
    EXPECT_TRUE(json::member(*json::member(*lastData(w.diag, "rest.activity.campos"), "taxa"), "feeRateBps"));
}

// Activity is essential, so its failure fails the whole result with its status. The trade lists
// only add taker sides, so losing one still gives a profit, with the sides left unset.
TEST(AccountMarketPnl, TradeListFailureLosesOnlyTakerSidesAndActivityFailureFails)
{
    for (const bool activityFails : {false, true}) {
        World w;
        w.http.script("GET", "https://data/v2/positions", jsonResponse(200, list({})));
        w.http.script("GET", "https://data/v2/activity",
                      activityFails ? jsonResponse(500, "") : jsonResponse(200, list({trade("BUY", "A", 10, 0.40, "h1")})));
        // Both trade requests match this URL, so one gets an empty list and the other the 502,
        // whichever is sent first.
        w.http.script("GET", "https://data/v2/trades", jsonResponse(200, list({})));
        w.http.script("GET", "https://data/v2/trades", jsonResponse(502, ""));
        auto reader = w.session(1, w.diag);
        std::optional<AccountResult<MarketPnl>> got;
        reader->readMarketPnl(kCondition, kFunder, [&](auto r) { got = std::move(r); });
        w.vt.runDue();
        ASSERT_TRUE(got);
        if (activityFails) {
            ASSERT_FALSE(got->ok());
            EXPECT_EQ(got->error->status, 500);
        } else {
            ASSERT_TRUE(got->ok());
            EXPECT_FALSE(got->value->taxaConhecida);
            EXPECT_FALSE(got->value->fills[0].taker.has_value());
        }
    }
}

// Both refusals arrive inside the call, so the counter is complete without running any due work.
TEST(AccountMarketPnl, BadInputFailsWithoutRequests)
{
    World w;
    auto reader = w.session(1, w.diag);
    int failures = 0;
    reader->readMarketPnl("0x12", kFunder, [&](auto r) { failures += !r.ok(); });
    reader->readMarketPnl(kCondition, "bob", [&](auto r) { failures += !r.ok(); });
    EXPECT_EQ(failures, 2);
    EXPECT_TRUE(w.http.calls().empty());
}
