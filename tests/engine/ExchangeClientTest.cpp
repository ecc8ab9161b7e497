/*
 * Exercises the exchange client's error texts, its handling of bodies that aren't JSON, cursor
 * paging and the clock offset, all without a network. A test scripts answers in FakeHttp, starts a
 * call, runs VirtualTime so that the callback fires, and then reads what the callback stored.
 * FakeHttp also records the requests, which lets the tests check addresses, bodies, headers and
 * the number of calls.
 */
#include "diag/DiagLog.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"

#include <gtest/gtest.h>

using namespace velkor;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;

namespace {

// The status keeps its default, which the cases below expect to surface as 0. That marks a request
// that got no HTTP answer; the text may be empty.
HttpResponse networkFailure(std::string text)
{
    HttpResponse r;
    r.error = std::move(text);
    return r;
}

// Builds a page with ids first to first + count - 1, then adds 7 and "x", which aren't objects.
// The paging tests expect exactly count rows, so the collector must drop those two: page(0, 3,
// "c1") holds five elements and yields three rows.
std::string page(int first, int count, const std::string& cursor)
{
    std::string rows;
    for (int i = 0; i < count; ++i)
        rows += (i ? "," : "") + std::string("{\"id\":") + std::to_string(first + i) + "}";
    return "{\"data\":[" + rows + ",7,\"x\"],\"pagination\":{\"next_cursor\":\"" + cursor + "\"}}";
}

} // namespace

struct ErrorCase {
    const char* name;
    int call; // 0 sendClob, 1 getClob, 2 getDataApi
    HttpResponse response;
    int status;
    const char* message;
};
// gtest finds this through argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ExchangeClientErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExchangeClientErrors, BecomeOneErrorWithStatusAndText)
{
    const auto& c = GetParam();
    VirtualTime vt;
    FakeHttp http(vt);
    ExchangeClient client(http, "https://clob", "https://data");
    // One script entry has to serve three addresses, two on clob and one on data, so it gives just
    // the scheme.
    http.script("GET", "https://", c.response);
    std::optional<JsonResult> result;
    const auto done = [&result](JsonResult r) { result = std::move(r); };
    if (c.call == 0)
        client.sendClob({"GET", "/data/orders", {}, {}}, done);
    else if (c.call == 1)
        client.getClob("/book", done);
    else
        client.getDataApi("/v2/positions", done);
    vt.runDue();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->status, c.status);
    EXPECT_EQ(result->error->message, c.message);
}

// A private call takes its message from the body, using the first field that isn't empty: with an
// empty error, message wins over detail. A body that isn't JSON falls back to the status text, and
// a public call uses the status text even when the body has an error. Network failures report
// status 0 with their own text, or a fallback sentence that differs between clob and data-api.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeClientErrors,
    ::testing::Values(
        ErrorCase{"PrivateErrorMsgOnly", 0, jsonResponse(400, R"({"errorMsg":"not enough balance"})"), 400, "not enough balance"},
        ErrorCase{"PrivateFirstNonEmptyField", 0, jsonResponse(403, R"({"error":"","message":"closed only","detail":"x"})"), 403,
                  "closed only"},
        ErrorCase{"PrivateNonJsonTakesStatusText", 0, jsonResponse(502, "<html>"), 502, "Bad Gateway"},
        ErrorCase{"PublicIgnoresTheBody", 1, jsonResponse(400, R"({"error":"bad token"})"), 400, "Bad Request"},
        ErrorCase{"ClobNetworkWithoutText", 0, networkFailure(""), 0, "Falha de rede no modo direto (VPN?)"},
        ErrorCase{"ClobNetworkWithText", 1, networkFailure("Connection refused"), 0, "Connection refused"},
        ErrorCase{"DataApiNetworkWithoutText", 2, networkFailure(""), 0, "Falha de rede na data-api (VPN?)"}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

TEST(ExchangeClient, NonJsonSuccessIsAnEmptyObjectOrList)
{
    VirtualTime vt;
    FakeHttp http(vt);
    ExchangeClient client(http, "https://clob", "https://data");
    http.script("DELETE", "https://clob/order", jsonResponse(200, "OK"));
    http.script("GET", "https://data/v2/trades", jsonResponse(200, "not json"));
    std::vector<JsonResult> results;
    client.sendClob({"DELETE", "/order", {{"POLY_API_KEY", "k"}}, R"({"orderID":"1"})"}, [&](JsonResult r) { results.push_back(std::move(r)); });
    client.getDataApi("/v2/trades", [&](JsonResult r) { results.push_back(std::move(r)); });
    vt.runDue();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].value.is_object() && results[0].value.as_object().empty());
    EXPECT_TRUE(results[1].value.is_array() && results[1].value.as_array().empty());
    EXPECT_EQ(http.calls()[0].request.body, R"({"orderID":"1"})");
    // The one header is the caller's own; the client adds none.
    EXPECT_EQ(http.calls()[0].request.headers.size(), 1u);
}

TEST(ExchangeClient, GetSendsNoBody)
{
    VirtualTime vt;
    FakeHttp http(vt);
    ExchangeClient client(http, "https://clob", "https://data");
    http.script("GET", "https://clob/data/orders", jsonResponse(200, "[]"));
    // A body passed with GET is dropped, whereas the DELETE in the previous test sends its body
    // unchanged.
    client.sendClob({"GET", "/data/orders", {}, "ignored"}, [](JsonResult) {});
    vt.runDue();
    EXPECT_TRUE(http.calls()[0].request.body.empty());
}

TEST(ExchangeClientPages, CapOfTwoPagesOf2300RowsGives2000Truncated)
{
    VirtualTime vt;
    FakeHttp http(vt);
    ExchangeClient client(http, "https://clob", "https://data");
    // The + in the user value must go out as %2B, since a bare + in a query can be read as a
    // space. The next page repeats user and limit and appends the cursor.
    http.script("GET", "https://data/v2/trades?user=0xAb%2Bc&limit=1000", jsonResponse(200, page(0, 1000, "c1")));
    http.script("GET", "https://data/v2/trades?user=0xAb%2Bc&limit=1000&cursor=c1", jsonResponse(200, page(1000, 1000, "c2")));
    std::optional<PageResult> result;
    // The cap is two pages and the second still returns cursor c2, so the walk stops with more to
    // come: 2 × 1000 rows, truncated set, no third request.
    ExchangeClient::collectPages([&client](const std::string& path, JsonDone done) { client.getDataApi(path, std::move(done)); },
                                 "/v2/trades", {{"user", "0xAb+c"}, {"limit", "1000"}}, 2,
                                 [&result](PageResult r) { result = std::move(r); });
    vt.runDue();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rows.size(), 2000u);
    EXPECT_TRUE(result->truncated);
    EXPECT_EQ(http.calls().size(), 2u);
}

TEST(ExchangeClientPages, EndsWhenTheCursorRunsOutAndStopsOnAnError)
{
    VirtualTime vt;
    FakeHttp http(vt);
    ExchangeClient client(http, "https://clob", "https://data");
    const auto fetch = [&client](const std::string& path, JsonDone done) { client.getDataApi(path, std::move(done)); };
    // With no parameters the path still ends in "?", and the cursor then follows it without a
    // leading "&".
    http.script("GET", "https://data/a?", jsonResponse(200, page(0, 3, "c1")));
    // The empty next_cursor ends the walk after two of the five allowed pages, so the 3 + 2 rows
    // are complete and not truncated.
    http.script("GET", "https://data/a?cursor=c1", jsonResponse(200, page(3, 2, "")));
    std::optional<PageResult> done1;
    ExchangeClient::collectPages(fetch, "/a", {}, 5, [&](PageResult r) { done1 = std::move(r); });
    vt.runDue();
    ASSERT_TRUE(done1);
    EXPECT_EQ(done1->rows.size(), 5u);
    EXPECT_FALSE(done1->truncated);
    EXPECT_FALSE(done1->error);

    http.script("GET", "https://data/b?", jsonResponse(503, ""));
    std::optional<PageResult> done2;
    ExchangeClient::collectPages(fetch, "/b", {}, 5, [&](PageResult r) { done2 = std::move(r); });
    vt.runDue();
    // A failing page still completes the callback, and its own status is passed on in the result.
    ASSERT_TRUE(done2 && done2->error);
    EXPECT_EQ(done2->error->status, 503);
}

TEST(ExchangeClockSync, NinetySecondsOffLogsOnceAndHeadersUseExchangeTime)
{
    VirtualTime vt(1'767'225'690'000); // our clock runs 90 s fast
    FakeHttp http(vt);
    DiagLog diag(vt);
    ClockSync sync(http, "https://clob", vt);
    // Until an offset is known, the header time falls back to the local clock in whole seconds:
    // 1767225690000 ms gives 1767225690.
    EXPECT_EQ(sync.headerTimestamp(), 1'767'225'690);
    http.script("GET", "https://clob/time", jsonResponse(200, "1767225600"));
    http.script("GET", "https://clob/time", jsonResponse(200, "1767225600"));
    sync.syncClock(diag.ref());
    sync.syncClock(diag.ref()); // a second call in flight: the first usable answer wins
    vt.runDue();
    sync.syncClock(diag.ref()); // known: no request
    vt.runDue();
    EXPECT_EQ(http.calls().size(), 2u);
    // The offset is exchange time minus local time, 1767225600 - 1767225690 = -90, so it is added
    // to local time to correct it.
    EXPECT_EQ(sync.offsetSeconds(), -90);
    int warnings = 0;
    for (const auto& e : diag.events())
        warnings += e.tag == "relogio.fora.de.hora";
    EXPECT_EQ(warnings, 1);
    const auto& data = *diag.events().front().data;
    EXPECT_EQ(json::integerOf(data, "desvioSeg"), -90);
    EXPECT_EQ(json::integerOf(data, "meu"), 1'767'225'690);
    EXPECT_EQ(json::integerOf(data, "deles"), 1'767'225'600);
    vt.advance(5'000);
    // Five seconds on, the local clock reads 1767225695, and adding -90 gives 1767225605.
    EXPECT_EQ(sync.correctedNowSeconds(), 1'767'225'605);
}

TEST(ExchangeClockSync, UnusableTimeLeavesTheOffsetUnknown)
{
    // Zero, negative, non-finite and too large numbers are all refused: 1e400 overflows a double,
    // and 1e13 is over the limit although 1e12 passes in the next test.
    for (const char* body : {"\"0\"", "-5", "abc", "", "1e400", "1e300", "-1e300", "NaN", "\"nan\"", "inf", "1e13"}) {
        EXPECT_FALSE(ClockSync::parseServerTime(body)) << body;
    }
    // Quotes and surrounding whitespace are tolerated around a usable number.
    EXPECT_EQ(ClockSync::parseServerTime(" \"1767225600\"\n"), 1767225600.0);
    VirtualTime vt;
    FakeHttp http(vt);
    ClockSync sync(http, "https://clob", vt);
    http.script("GET", "https://clob/time", jsonResponse(500, ""));
    sync.syncClock({});
    vt.runDue();
    // Unknown is an empty optional, not 0, because 0 would claim that both clocks agree.
    EXPECT_FALSE(sync.offsetSeconds());
    EXPECT_FALSE(sync.correctedNowSeconds());
}

TEST(ExchangeClockSync, OutOfRangeTimesAreRefusedWithoutAWarning)
{
    for (const char* body : {"1e300", "-1e300", "\"NaN\"", "9.3e18", "1e12", "1767225600"}) {
        SCOPED_TRACE(body);
        // Each body needs its own ClockSync: once an offset is known, syncClock() sends no
        // request, so a shared one would ignore the bodies after the first usable one.
        VirtualTime vt(1'767'225'690'000);
        FakeHttp http(vt);
        DiagLog diag(vt);
        ClockSync sync(http, "https://clob", vt);
        http.script("GET", "https://clob/time", jsonResponse(200, body));
        sync.syncClock(diag.ref());
        vt.runDue();
        // 1e12 is far from the local clock yet still in range, so it sets the offset, logs one
        // event and makes the header time 1000000000000. A refused body logs nothing and leaves
        // the local time in use.
        const bool usable = std::string_view(body) == "1e12" || std::string_view(body) == "1767225600";
        EXPECT_EQ(sync.offsetSeconds().has_value(), usable);
        EXPECT_EQ(diag.events().size(), usable ? 1u : 0u);
        EXPECT_EQ(sync.headerTimestamp(), usable ? static_cast<std::int64_t>(std::stod(body)) : 1'767'225'690);
    }
}
