/*
 * Checks how a catalogue is loaded in parts from a server, topped up from Gamma queries, and
 * published as a slice for a page. Answers are scripted on a fake HTTP client and released by
 * advancing a virtual clock, so a test scripts first, starts the work, then moves time and looks
 * at the result. The service fixture derives from the source fixture, so both layers share one
 * clock, one HTTP fake and one source. Source tests read callbacks and recorded requests; service
 * tests read the slice back through the hub. Pauses, caches and debounces last as long as the
 * fixture, so the order and size of the time steps matter within a test.
 */
#include "bridge/SliceHub.h"
#include "catalog/CatalogueService.h"
#include "catalog/CatalogueSource.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"

#include <gtest/gtest.h>

#include <set>

using namespace velkor;
using namespace velkor::catalog;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;
namespace bj = boost::json;

namespace {

const std::string kServer = "https://s1.velkor.test/api";
const std::string kGamma = "https://gamma.test";
// The page number is appended last, so a generation can follow it as a further parameter. The fuso
// value is the fixture's offset of 60 minutes with its sign reversed.
const std::string kPart = kServer + "/gamma/catalogo?fuso=-60&parte=";

HttpResponse part(int status, std::string body, std::vector<HttpHeader> headers)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// The ETag is passed with its own quotes, because the reload check compares the If-None-Match
// value with quotes included.
HttpResponse okPart(std::string body, int partes, std::string etag, std::string geracao = "g1")
{
    return part(200, std::move(body),
                {{"X-Catalogo-Partes", std::to_string(partes)}, {"X-Catalogo-Geracao", geracao}, {"ETag", etag}});
}

HttpResponse notModified() { return part(304, "", {}); }

// The id is pasted in without escaping, so it must stay plain text. With id 1 the slug is ev-1 and
// the title is Event 1, which later checks rely on.
std::string event(const std::string& id, bool live = false, double volume = 1)
{
    return R"({"id":")" + id + R"(","slug":"ev-)" + id + R"(","title":"Event )" + id + R"(","live":)"
        + (live ? "true" : "false") + R"(,"volume":)" + json::formatDecimal(volume) + "}";
}

std::string list(std::initializer_list<std::string> events)
{
    std::string out = "[";
    // The string has length 1 only while it holds just the bracket, so the first event gets no
    // comma.
    for (const auto& e : events)
        out += (out.size() > 1 ? "," : "") + e;
    return out + "]";
}

// The clock and the HTTP fake are declared before the source because it is built from them. The
// callbacks capture the fixture, so a change to a member shows in the next call.
class CatalogueSourceTest : public ::testing::Test {
protected:
    VirtualTime vt{1'767'225'600'000}; // 2026-01-01T00:00:00Z
    FakeHttp http{vt};
    // Read through a callback, so a test can switch the route after the source has been built.
    bool direct = false;
    std::vector<std::pair<std::string, bj::value>> logged;
    CatalogueSource source{CatalogueSource::Deps{
        vt, vt, http, [] { return kServer; }, kGamma, [this] { return direct; }, [](Millis) { return 60; },
        [this](std::string_view tag, bj::value data) { logged.emplace_back(std::string(tag), std::move(data)); }}};

    // Runs a load to its report, gathering the ids delivered.
    std::pair<CatalogueReport, std::vector<std::string>> load()
    {
        // Stays empty until the report callback runs, which separates a load that never reported
        // from one that reported failure.
        std::optional<CatalogueReport> report;
        std::vector<std::string> ids;
        source.loadCatalogue(
            [&](const Events& events) {
                for (const auto& e : events)
                    ids.push_back(e->id);
            },
            [&](CatalogueReport r) { report = r; });
        // Part 0 brings the count and generation needed to ask for the other parts, so their
        // answers may need a second step. A load therefore takes 2 ms of virtual time, which the
        // pause tests must allow for.
        vt.advance(1);
        vt.advance(1);
        // This check does not stop the test, so the default report below keeps the return valid if
        // nothing came.
        EXPECT_TRUE(report);
        return {report.value_or(CatalogueReport{}), ids};
    }
};

TEST_F(CatalogueSourceTest, ColdLoadThenUnchangedReloadKeepsThePartCountAndPassesTheGeneration)
{
    // Part 0 is asked without a generation; its g7 must then appear in the requests for parts 1
    // and 2, so they belong to the same catalogue.
    http.script("GET", kPart + "0", okPart(list({event("1"), event("2")}), 3, "\"a\"", "g7"));
    http.script("GET", kPart + "1&geracao=g7", okPart(list({event("3")}), 3, "\"b\"", "g7"));
    http.script("GET", kPart + "2&geracao=g7", okPart(list({event("4")}), 3, "\"c\"", "g7"));
    auto [cold, ids] = load();
    EXPECT_EQ(cold.como, CatalogueReport::Como::Completo);
    EXPECT_EQ(cold.partes, 3);
    EXPECT_EQ(cold.naoMudaram, 0);
    // Compared as sets, so the result does not hang on the order in which the parts arrive.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(http.calls()[0].request.headersTimeoutMs, CatalogueSource::kHeadersMs);
    EXPECT_EQ(http.calls()[0].request.timeoutMs, CatalogueSource::kTotalMs);

    // Every part answers 304 without its headers: the cached count and generation still hold.
    for (int p = 0; p < 3; ++p)
        http.script("GET", kPart + std::to_string(p), notModified());
    auto [again, cached] = load();
    EXPECT_EQ(again.como, CatalogueReport::Como::Completo);
    EXPECT_EQ(again.partes, 3);
    EXPECT_EQ(again.naoMudaram, 3);
    // Unchanged parts still deliver their events, taken from the cached copies: the four ids come
    // again from three empty answers.
    EXPECT_EQ(cached.size(), 4u);
    // Three cold requests plus three conditional ones. The assertion stops the test here if the
    // indexes used below would not exist.
    ASSERT_EQ(http.calls().size(), 6u);
    // The script named only the part number, yet it answered this longer URL, so a script also
    // matches a URL that goes on past it. The generation is therefore checked on the recorded
    // request.
    EXPECT_EQ(http.calls()[4].request.url, kPart + "1&geracao=g7");
    // Calls 0 to 2 belong to the cold load, so call 3 is part 0 of the reload and must carry the
    // ETag kept from the first answer.
    const auto& h = http.calls()[3].request.headers;
    EXPECT_TRUE(std::any_of(h.begin(), h.end(), [](const HttpHeader& x) { return x.name == "If-None-Match" && x.value == "\"a\""; }));
}

TEST_F(CatalogueSourceTest, FirstPartFailurePausesTheServerCatalogueForFiveMinutes)
{
    http.script("GET", kPart + "0", part(502, "", {}));
    auto [failed, none] = load();
    EXPECT_EQ(failed.como, CatalogueReport::Como::Indisponivel);
    EXPECT_EQ(failed.motivo, "catalogo 502");
    // The failed load took 2 ms, so the next one starts between 10 and 8 ms before the pause runs
    // out, counted from the failure.
    vt.advance(CatalogueSource::kPauseMs - 10);
    auto [paused, none2] = load();
    EXPECT_EQ(paused.motivo, "pausado após falha");
    EXPECT_EQ(http.calls().size(), 1u); // nothing asked while paused
    // With the 2 ms of the paused load, the third load starts at least 12 ms after the pause has
    // ended.
    vt.advance(20);
    // An empty list is still a valid catalogue: one part with no events counts as complete, not as
    // a failure.
    http.script("GET", kPart + "0", okPart("[]", 1, "\"z\""));
    EXPECT_EQ(load().first.como, CatalogueReport::Como::Completo);
}

TEST_F(CatalogueSourceTest, MalformedPartsFailWithTheirReason)
{
    struct Case {
        HttpResponse answer;
        std::string motivo;
    };
    // The part count must be a whole positive number, so 0 and a number with trailing text are
    // treated like an absent header. Broken JSON and JSON that is not a list share one reason.
    const std::vector<Case> cases{
        {part(200, "[]", {}), "catalogo sem X-Catalogo-Partes"},
        {part(200, "[]", {{"X-Catalogo-Partes", "0"}}), "catalogo sem X-Catalogo-Partes"},
        {part(200, "[]", {{"X-Catalogo-Partes", "2x"}}), "catalogo sem X-Catalogo-Partes"},
        {part(200, R"({"events":[]})", {{"X-Catalogo-Partes", "1"}}), "catalogo não é lista"},
        {part(200, "not json", {{"X-Catalogo-Partes", "1"}}), "catalogo não é lista"},
        {part(304, "", {}), "catalogo 304"}, // a 304 with nothing cached
    };
    for (const auto& c : cases) {
        http.script("GET", kPart + "0", c.answer);
        EXPECT_EQ(load().first.motivo, c.motivo);
        // A failure on part 0 starts the pause. Without this step the next case would report the
        // pause instead of its own reason.
        vt.advance(CatalogueSource::kPauseMs);
    }
}

TEST_F(CatalogueSourceTest, AMiddlePartGetsTwoAttemptsThenTheLoadIsPartial)
{
    http.script("GET", kPart + "0", okPart(list({event("1")}), 3, "\"a\""));
    // Two scripts for the same URL are used in order: part 1 fails once and recovers on its second
    // attempt.
    http.script("GET", kPart + "1", part(500, "", {}));
    http.script("GET", kPart + "1", okPart(list({event("2")}), 3, "\"b\""));
    http.script("GET", kPart + "2", part(500, "", {}));
    // The second failure uses up the attempts for part 2, so it alone is counted as failed, and
    // the events of parts 0 and 1 are kept.
    http.script("GET", kPart + "2", part(503, "", {}));
    auto [report, ids] = load();
    EXPECT_EQ(report.como, CatalogueReport::Como::Parcial);
    EXPECT_EQ(report.partes, 3);
    EXPECT_EQ(report.falharam, 1);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(report.toJson().at("como"), "parcial");
}

TEST_F(CatalogueSourceTest, GammaGoesDirectOrThroughTheServerAndIsBounded)
{
    http.script("GET", kServer + "/gamma/events?id=1", jsonResponse(200, "[]"));
    http.script("GET", kGamma + "/events?id=1", jsonResponse(500, "{}"));
    std::vector<std::string> out;
    // The result holds either a JSON value or an error text; both become strings so that one list
    // can check the two outcomes.
    const auto take = [&](GammaResult r) {
        out.push_back(std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : json::write(std::get<bj::value>(r)));
    };
    source.fetchGamma("/events?id=1", take);
    // Switched while the first request is still pending: the route is chosen when a request is
    // made, so the first goes through the server and the second straight to Gamma.
    direct = true;
    source.fetchGamma("/events?id=1", take);
    vt.advance(1);
    EXPECT_EQ(out, (std::vector<std::string>{"[]", "gamma 500"}));
    EXPECT_EQ(http.calls()[1].request.headersTimeoutMs, CatalogueSource::kHeadersMs);
}

TEST_F(CatalogueSourceTest, FallbackQueriesAreTheTwentyFourOfTheList)
{
    // 2026-01-01T10:07:30Z, local zone one hour east.
    const auto q = CatalogueSource::fallbackQueries(1'767'225'600'000 + 10 * 3'600'000 + 7 * 60'000 + 30'000, 60);
    ASSERT_EQ(q.size(), 24u);
    const std::string base = "/events?active=true&closed=false&limit=100";
    EXPECT_EQ(q[0], base + "&live=true");
    // The time is first rounded down to five minutes, 10:07:30 to 10:05, and the window reaches
    // six hours to either side: 04:05 to 16:05. Rounding keeps the URL the same for calls within
    // the same five minutes.
    EXPECT_EQ(q[1], base + "&offset=0&tag_slug=sports&order=startTime&ascending=true"
                           "&start_time_min=2026-01-01T04:05:00.000Z&start_time_max=2026-01-01T16:05:00.000Z");
    // From offset 0 at q[1] to 1100 at q[12] there are eleven steps of 100, the limit in the base,
    // over the same time window.
    EXPECT_EQ(q[12], base + "&offset=1100&tag_slug=sports&order=startTime&ascending=true"
                            "&start_time_min=2026-01-01T04:05:00.000Z&start_time_max=2026-01-01T16:05:00.000Z");
    // Local midnight of tomorrow is 23:00 UTC today.
    EXPECT_EQ(q[13], base + "&offset=0&tag_slug=sports&order=startTime&ascending=true"
                            "&start_time_min=2026-01-01T23:00:00.000Z&start_time_max=2026-01-02T23:00:00.000Z");
    // Sorting by start date uses only a lower bound, the same rounded 04:05 as above.
    EXPECT_EQ(q[16], base + "&offset=0&tag_slug=sports&order=startDate&ascending=true&start_date_min=2026-01-01T04:05:00.000Z");
    // The first page by volume carries no offset parameter at all, unlike the page after it.
    EXPECT_EQ(q[18], base + "&tag_slug=sports&order=volume24hr&ascending=false");
    EXPECT_EQ(q[19], base + "&offset=100&tag_slug=sports&order=volume24hr&ascending=false");
    EXPECT_EQ(q[20], base + "&order=volume24hr&ascending=false");
    EXPECT_EQ(q[23], base + "&tag_slug=crypto&order=volume24hr&ascending=false");
}

TEST_F(CatalogueSourceTest, SummariesAreBatchedByTenAndAMissingEventIsAnErrorThatMayBeRetried)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(std::to_string(100 + i));
    // Requests without a script now stay pending until the test answers them by index, which lets
    // the loading state be observed.
    http.holdUnscripted(true);
    std::vector<std::vector<std::string>> heard;
    source.onSummaries([&](const std::vector<std::string>& changed) { heard.push_back(changed); });
    // The five ids asked here are asked again in the next call. Only twelve distinct ids may go
    // out, split as ten and two.
    source.completeSummaries({ids.begin(), ids.begin() + 5});
    source.completeSummaries(ids);
    vt.advance(CatalogueSource::kSummaryDebounceMs - 1);
    // One millisecond before the debounce ends nothing may have been sent.
    EXPECT_TRUE(http.calls().empty());
    vt.advance(1);
    ASSERT_EQ(http.calls().size(), 2u);
    // Searching backwards from position 0 and finding 0 is a test for the start of the string; the
    // rest of the ten ids is left unchecked.
    EXPECT_EQ(http.calls()[0].request.url.rfind(kServer + "/gamma/events?limit=10&id=100&id=101", 0), 0u);
    EXPECT_EQ(http.calls()[1].request.url, kServer + "/gamma/events?limit=2&id=110&id=111");
    EXPECT_EQ(source.summaryState("105"), "carregando");

    // The first batch answers all but 109; the second fails.
    std::string answer = "[";
    // Builds ids 100 to 108 and so leaves out 109. Outcomes and token ids are strings that
    // themselves hold JSON arrays, hence the escaped quotes.
    for (int i = 0; i < 9; ++i)
        answer += std::string(i ? "," : "") + R"({"id":")" + std::to_string(100 + i)
            + R"(","markets":[{"id":"m","question":"Will it?","outcomes":"[\"Yes\",\"No\"]","clobTokenIds":"[\"y\",\"n\"]"}]})";
    http.answer(0, jsonResponse(200, answer + "]"));
    http.answer(1, jsonResponse(500, "{}"));
    // A completed summary has no state any more; its markets are what show that it succeeded.
    EXPECT_FALSE(source.summaryState("100"));
    ASSERT_TRUE(source.completedMarkets("100"));
    EXPECT_EQ(source.completedMarkets("100")->as_array().size(), 1u);
    // The batch itself succeeded, but an id asked for and not returned counts as an error, just
    // like the ids of the failed batch.
    EXPECT_EQ(source.summaryState("109"), "erro");
    EXPECT_EQ(source.summaryState("111"), "erro");
    EXPECT_FALSE(source.completedMarkets("109"));

    // A completed summary comes back whole; an id asked within the minute is not asked again, a failed one is.
    const auto summary
        = eventFactsOf(*json::parse(R"({"id":"100","resumo":{"mercados":1,"busca":"Soon"},"markets":[]})"));
    // Stops the test if parsing gave nothing or the resumo field did not mark the event as a
    // summary, since the checks below would then prove nothing.
    ASSERT_TRUE(summary && summary->isSummary());
    const auto full = source.withCompletedMarkets(summary);
    EXPECT_FALSE(full->isSummary());
    EXPECT_EQ(full->markets.size(), 1u);
    // The search text is built again from the fetched markets, in lower case after a newline, and
    // replaces the summary's own text.
    EXPECT_EQ(full->searchMarkets, "\nwill it?");
    const auto other = eventFactsOf(*json::parse(R"({"id":"101","markets":[]})"));
    EXPECT_EQ(source.withCompletedMarkets(other),
        other); // not a summary: stands as it is
    // Id 100 was completed a moment ago and is skipped; 109 and 111 ended in error and go out
    // together as a batch of two.
    source.completeSummaries({"100", "109", "111"});
    vt.advance(CatalogueSource::kSummaryDebounceMs);
    ASSERT_EQ(http.calls().size(), 3u);
    EXPECT_EQ(http.calls()[2].request.url, kServer + "/gamma/events?limit=2&id=109&id=111");
    // A lower bound only, so the exact number of notifications per change stays open.
    EXPECT_GE(heard.size(), 4u);
}

TEST_F(CatalogueSourceTest, EventLookupJoinsItsGameAndIsSharedWhilePending)
{
    const std::string game =
        R"([{"id":"1","slug":"ars-che","title":"Arsenal vs Chelsea","gameId":77,
        "markets":[{"id":"m1","question":"Arsenal vs Chelsea","sportsMarketType":"moneyline","outcomes":"[\"Arsenal\",\"Chelsea\"]","clobTokenIds":"[\"t1\",\"t2\"]","outcomePrices":"[\"0.5\",\"0.5\"]"}]},
        {"id":"2","slug":"ars-che-more","title":"Arsenal vs Chelsea - More","markets":[
        {"id":"m2","question":"O/U 2.5","sportsMarketType":"totals","line":2.5,"outcomes":"[\"Over\",\"Under\"]","clobTokenIds":"[\"o1\",\"u1\"]"},
        {"id":"m3","question":"O/U 3.5","sportsMarketType":"totals","line":3.5,"outcomes":"[\"Over\",\"Under\"]","clobTokenIds":"[\"o2\",\"u2\"]"}]}])";
    // The event's own record gives game 77, which leads to a second request for the events of that
    // game.
    http.script("GET", kServer + "/gamma/events?id=2", jsonResponse(200, R"([{"id":"2","slug":"ars-che-more","title":"Arsenal vs Chelsea - More","game_id":"77"}])"));
    // The 5 ms delay keeps the lookup pending. Both callers get a result, yet only two requests
    // are made in total.
    http.script("GET", kServer + "/gamma/events?limit=100&game_id=77", jsonResponse(200, game), 5);
    std::vector<EventMarketsResult> got;
    source.loadEventMarkets("2", [&](const EventMarketsResult& r) { got.push_back(r); });
    source.loadEventMarkets("2", [&](const EventMarketsResult& r) { got.push_back(r); });
    vt.advance(10);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<EventMarkets>(got[0]));
    const auto& found = std::get<EventMarkets>(got[0]);
    EXPECT_EQ(found.mainTitle, "Arsenal vs Chelsea");
    // Title and key come from event 1, the main event of the game, although event 2 was asked for.
    EXPECT_EQ(found.gameKey, "ars-che");
    ASSERT_EQ(found.items.size(), 3u);
    EXPECT_EQ(found.items[0].eventId, "1");
    EXPECT_EQ(found.items[2].eventId, "2");
    // One step up from Under 2.5 leads to Under 3.5: the side is kept and only the line changes.
    const auto up = stepLine(found.items, found.mainTitle, "u1", 1);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->target.tokenId, "u2");
    EXPECT_EQ(http.calls().size(), 2u);

    // A failed lookup is forgotten: the next ask goes out again.
    http.script("GET", kServer + "/gamma/events?id=9", jsonResponse(200, "[]"));
    // The two scripts differ so that the second error text proves a second request; a remembered
    // failure would repeat the first text.
    http.script("GET", kServer + "/gamma/events?id=9", jsonResponse(500, "{}"));
    std::vector<std::string> errors;
    for (int i = 0; i < 2; ++i) {
        source.loadEventMarkets("9", [&](const EventMarketsResult& r) { errors.push_back(std::get<std::string>(r)); });
        vt.advance(1);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"Evento não encontrado", "gamma 500"}));
}

// The shared catalogue: progressive first display, the merge rule, fallbacks and a fresh map per load.
class CatalogueServiceTest : public CatalogueSourceTest {
protected:
    std::vector<std::string> sent;
    // The hub's messages are collected in the list declared just above, which must exist before
    // the hub can send.
    SliceHub hub{vt, vt, [this](std::string text) { sent.push_back(std::move(text)); }};
    CatalogueService service{CatalogueService::Deps{source, vt, vt, [](Millis) { return 60; },
                                                    [](std::string_view, bj::value) {}}};

    // Fetched afresh on each call, so a check made after a time step sees the latest publication.
    const bj::object& slice() { return hub.value(CatalogueService::kSlice)->as_object(); }
    std::set<std::string> shownIds()
    {
        std::set<std::string> ids;
        for (const auto& [id, e] : slice().at("eventos").as_object())
            ids.insert(std::string(id));
        return ids;
    }
    // Only the first query, the live one, gets the given answer; the other 23 fail, so a single
    // list decides what the fallbacks contribute.
    void scriptFallbacks(const std::string& firstAnswer)
    {
        // The URLs contain times rounded to five minutes and the local day, so this must run in
        // the same five minutes as the load and with the service's offset of 60.
        const auto queries = CatalogueSource::fallbackQueries(vt.wallMs(), 60);
        for (std::size_t i = 0; i < queries.size(); ++i)
            http.script("GET", kServer + "/gamma" + queries[i], i == 0 ? jsonResponse(200, firstAnswer) : jsonResponse(500, "{}"));
    }
};

TEST_F(CatalogueServiceTest, FirstLoadShowsProgressivelyAndAReloadReplacesTheMap)
{
    http.script("GET", kPart + "0", okPart(list({event("1"), event("2", false, 5)}), 2, "\"a\""));
    // Held back for 100 ms, so the check after 20 ms sees part 0 alone and the one after 120 ms
    // sees both.
    http.script("GET", kPart + "1", okPart(list({event("3", true)}), 2, "\"b\""), 100);
    hub.subscribe(CatalogueService::kSlice);
    service.addSubscriber(hub);
    EXPECT_TRUE(slice().at("carregando").as_bool());
    vt.advance(20);
    EXPECT_FALSE(slice().at("carregando").as_bool());
    EXPECT_TRUE(slice().at("maisChegando").as_bool());
    EXPECT_EQ(shownIds(), (std::set<std::string>{"1", "2"}));
    vt.advance(100);
    EXPECT_FALSE(slice().at("maisChegando").as_bool());
    EXPECT_EQ(json::write(slice().at("ordem")),
        R"(["3","2","1"])"); // live first, then volume
    const auto& e3 = slice().at("eventos").at("3").as_object();
    EXPECT_EQ(e3.at("titulo"), "Event 3");
    // The search text is the title in lower case and a newline; no market text follows because
    // this event has no markets.
    EXPECT_EQ(e3.at("busca"), "event 3\n");
    // An event without a game is keyed by its own slug.
    EXPECT_EQ(e3.at("jogo"), "ev-3");

    // A reload without event 1: it leaves; nothing is shown until the load ends.
    vt.advance(200);
    http.script("GET", kPart + "0", okPart(list({event("2", false, 5)}), 2, "\"a2\""), 50);
    // Event 3 must survive the reload through the cached copy of part 1, as this answer has no
    // body.
    http.script("GET", kPart + "1", notModified());
    EXPECT_TRUE(service.refresh());
    EXPECT_FALSE(service.refresh()); // loads never overlap
    vt.advance(40);
    // Part 0 needs 50 ms, so at 40 ms the old list must still stand whole, event 1 included.
    EXPECT_EQ(shownIds(), (std::set<std::string>{"1", "2", "3"}));
    vt.advance(20);
    EXPECT_EQ(shownIds(), (std::set<std::string>{"2", "3"}));
}

TEST_F(CatalogueServiceTest, ACatalogueLargerThanOnePublicationPartReachesThePageInOneMessage)
{
    // One event more than two publication parts hold, so a third part is needed.
    const std::size_t n = 2 * CatalogueService::kPartEvents + 1;
    std::string body = "[";
    for (std::size_t i = 0; i < n; ++i)
        body += (i ? "," : "") + event(std::to_string(i), false, static_cast<double>(i));
    http.script("GET", kPart + "0", okPart(body + "]", 1, "\"a\""));
    hub.subscribe(CatalogueService::kSlice);
    service.addSubscriber(hub);
    vt.advance(50);
    ASSERT_FALSE(service.loading());
    std::vector<std::size_t> eventsPerMessage;
    for (const auto& text : sent) {
        const auto message = json::parse(text);
        ASSERT_TRUE(message);
        // A message carries either a patch or a full value, and the events may arrive in either
        // form.
        const auto* value = message->as_object().if_contains("patch");
        if (!value)
            value = &message->at("full");
        if (!value->is_object())
            continue; // the value before the first set
        if (const auto* eventos = value->as_object().if_contains("eventos"); eventos && !eventos->as_object().empty())
            eventsPerMessage.push_back(eventos->as_object().size());
    }
    // Exactly one entry, equal to n: splitting the work must not split what the page receives.
    EXPECT_EQ(eventsPerMessage, std::vector<std::size_t>{n});
    EXPECT_EQ(shownIds().size(), n);
    EXPECT_EQ(slice().at("ordem").as_array().size(), n);
    EXPECT_EQ(std::string(slice().at("ordem").as_array().front().as_string()), std::to_string(n - 1)); // the largest volume first
    EXPECT_EQ(slice().at("eventos").at("0").at("jogo"), "ev-0");
}

TEST_F(CatalogueServiceTest, AnIncompleteCatalogueFallsBackAndALiveCopyWins)
{
    http.script("GET", kPart + "0", okPart(list({event("1"), event("2")}), 2, "\"a\""));
    // Two failures use up the attempts for part 1, which leaves the catalogue partial and brings
    // in the fallbacks.
    http.script("GET", kPart + "1", part(500, "", {}));
    http.script("GET", kPart + "1", part(500, "", {}));
    scriptFallbacks(list({event("2", true), event("5")}));
    hub.subscribe(CatalogueService::kSlice);
    service.addSubscriber(hub);
    vt.advance(50);
    EXPECT_EQ(service.lastReport().at("como"), "parcial");
    // Events from the partial catalogue and the fallbacks are joined: 1 from the catalogue, 5 from
    // the fallback and 2 from both, shown once.
    EXPECT_EQ(shownIds(), (std::set<std::string>{"1", "2", "5"}));
    EXPECT_EQ(json::write(slice().at("ordem").as_array().at(0)),
        R"("2")"); // the live copy replaced the other
    EXPECT_FALSE(slice().at("maisChegando").as_bool());
    EXPECT_EQ(http.unanswered(), 0u);
}

TEST_F(CatalogueServiceTest, AReloadWhereEverySourceFailsKeepsTheListAndSaysSo)
{
    http.script("GET", kPart + "0", okPart(list({event("1"), event("2")}), 1, "\"a\""));
    hub.subscribe(CatalogueService::kSlice);
    service.addSubscriber(hub);
    vt.advance(20);
    EXPECT_FALSE(slice().at("falhou").as_bool());

    http.script("GET", kPart + "0", part(503, "", {}));
    // An object instead of a list yields no events, so this first query brings nothing, like the
    // 23 that fail.
    scriptFallbacks("{}");
    EXPECT_TRUE(service.refresh());
    vt.advance(50);
    EXPECT_EQ(service.lastReport().at("como"), "indisponivel");
    // A load that brings nothing must not empty the page: the earlier events stay and the failure
    // is flagged beside them.
    EXPECT_EQ(shownIds(), (std::set<std::string>{"1", "2"}));
    EXPECT_TRUE(slice().at("falhou").as_bool());
    EXPECT_FALSE(service.loading());

    // The next load that brings events clears the notice (the server catalogue is paused: the API serves it).
    scriptFallbacks(list({event("2")}));
    EXPECT_TRUE(service.refresh());
    vt.advance(50);
    // Event 1 is gone, so even a load served by fallbacks replaces the kept list instead of adding
    // to it.
    EXPECT_EQ(shownIds(), (std::set<std::string>{"2"}));
    EXPECT_FALSE(slice().at("falhou").as_bool());
}

TEST_F(CatalogueServiceTest, RemoteFindsJoinTheSliceAndAStaleSearchAddsNothing)
{
    http.script("GET", kPart + "0", okPart(list({event("1")}), 1, "\"a\""));
    hub.subscribe(CatalogueService::kSlice);
    service.addSubscriber(hub);
    vt.advance(20);
    // The search supplies only ids. The closed event 9 is dropped, so the request for full records
    // names just 1 and 8.
    http.script("GET", kServer + "/gamma/public-search?q=arsenal", jsonResponse(200, R"({"events":[{"id":"1"},{"id":"8"},{"id":"9","closed":true}]})"));
    http.script("GET", kServer + "/gamma/events?id=1&id=8", jsonResponse(200, list({event("1"), event("8")})));
    http.script("GET", kServer + "/gamma/public-search?q=chelsea", jsonResponse(200, R"({"events":[]})"), 5);
    std::vector<std::vector<std::string>> answers;
    service.search("arsenal", [&](std::vector<std::string> ids) { answers.push_back(ids); });
    vt.advance(1);
    EXPECT_EQ(answers.back(), (std::vector<std::string>{"1", "8"}));
    EXPECT_TRUE(slice().at("eventos").at("8").at("remoto").as_bool());
    // Event 1 was already in the catalogue, so finding it by search does not mark it as remote.
    EXPECT_FALSE(slice().at("eventos").at("1").as_object().contains("remoto"));

    // Two characters are too few for a search; the callback still runs, with an empty list.
    service.search("ab", [&](std::vector<std::string> ids) { answers.push_back(ids); });
    vt.advance(1);
    EXPECT_TRUE(answers.back().empty());
    EXPECT_FALSE(slice().at("eventos").as_object().contains("8")); // a short text clears the finds
}

} // namespace
