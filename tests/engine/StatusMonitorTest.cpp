// The exchange and region status monitor on virtual time: what the status page
// and the geoblock answers say, the polling and focus rules, the own-refusal
// mark, the region record's expiry, and bad answers that change nothing. Also
// the connection panel's latency samples.
#include "status/StatusMonitor.h"
#include "bridge/SliceHub.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "status/LatencySampler.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"
#include "support/FakeHttp.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::status;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;
namespace bj = boost::json;

namespace {

const std::string kStatusUrl = "https://status.test/summary.json";
const std::string kGeoUrl = "https://web.test/api/geoblock";

// Both arguments go in as they are: status between quotes without escaping, incidents as a
// ready-made JSON array.
std::string summary(std::string_view status, std::string_view incidents = "[]")
{
    return R"({"page":{"status":")" + std::string(status) + R"("},"activeIncidents":)" + std::string(incidents) + "}";
}

// Stands for a request that got no HTTP response at all: error is set and the other fields keep
// their defaults, unlike a response with a bad status such as 503.
HttpResponse noAnswer(std::string error = "Connection refused")
{
    HttpResponse r;
    r.error = std::move(error);
    return r;
}

std::string geo(bool blocked, std::string_view country, std::string_view region = "")
{
    return std::string(R"({"blocked":)") + (blocked ? "true" : "false") + R"(,"country":")" + std::string(country)
        + R"(","region":")" + std::string(region) + R"("})";
}

struct Logged {
    std::string tag;
    bj::value data;
};

// Member order matters: http, storage and hub are built on vt or the store, and monitor comes last
// so that it is destroyed first, while what it was given still exists. Time moves when a test
// advances vt, so limits can be hit to the millisecond.
struct StatusMonitorTest : ::testing::Test {
    VirtualTime vt;
    FakeHttp http{vt};
    std::unique_ptr<KvStore> store = [] {
        QString error;
        return KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    }();
    LocalStorage storage{*store, vt};
    std::vector<Logged> logs;
    SliceHub hub{vt, vt, [](std::string) {}};
    std::unique_ptr<StatusMonitor> monitor;

    // Held requests stay open until the test answers them, which lets a test look at the state
    // while a check is running.
    StatusMonitorTest() { http.holdUnscripted(true); }
    // Builds a monitor with no window, so it sends nothing yet. A second call replaces the monitor
    // while the store keeps its records, which is how a test plays a new run of the program.
    StatusMonitor& make()
    {
        monitor = std::make_unique<StatusMonitor>(StatusMonitor::Deps{
            vt, vt, http, storage, kStatusUrl, kGeoUrl, [this](std::string_view tag, bj::value data) {
                logs.push_back({std::string(tag), std::move(data)});
            }});
        return *monitor;
    }
    // The monitor started by its first window.
    StatusMonitor& started()
    {
        // The first subscriber starts the polling: on return a status request is open, and a
        // region request too unless a stored level is still fresh.
        make().addSubscriber(hub);
        return *monitor;
    }
    std::vector<std::size_t> pending(const std::string& url) const
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < http.calls().size(); ++i)
            if (!http.calls()[i].answered && http.calls()[i].request.url == url)
                out.push_back(i);
        return out;
    }
    std::size_t sent(const std::string& url) const
    {
        std::size_t n = 0;
        for (const auto& c : http.calls())
            n += c.request.url == url ? 1 : 0;
        return n;
    }
    void answer(const std::string& url, HttpResponse response)
    {
        const auto open = pending(url);
        // Demanding exactly one open request makes answering double as a check that the poll was
        // sent, and sent once. A failure here returns from the helper alone; the test goes on.
        ASSERT_EQ(open.size(), 1u) << url;
        http.answer(open.front(), std::move(response));
    }
    void answerStatus(const std::string& body) { answer(kStatusUrl, jsonResponse(200, body)); }
    void answerGeo(const std::string& body) { answer(kGeoUrl, jsonResponse(200, body)); }
    std::vector<std::string> tags() const
    {
        std::vector<std::string> out;
        for (const auto& l : logs)
            out.push_back(l.tag);
        return out;
    }
    // The slice the windows hold, as "<estado>/<incidente>/<nosso>
    // <nivel>:<pais>".
    std::string shown() const
    {
        // The slice is absent until something has been published. Past this point at() throws on a
        // missing field, so a change in the slice's shape fails the test.
        const bj::value* v = hub.value(StatusMonitor::kSlice);
        if (!v)
            return "(none)";
        const bj::value& c = v->at("corretora");
        const bj::value& r = v->at("regiao");
        return std::string(c.at("estado").as_string()) + "/" + std::string(c.at("incidente").as_string()) + "/"
            + (c.at("nosso").as_bool() ? "nosso" : "pagina") + " " + std::string(r.at("nivel").as_string()) + ":"
            + std::string(r.at("pais").as_string());
    }
    // An absent key and text that does not parse both come back as JSON null; a test that needs
    // the difference asks store->get.
    bj::value record(std::string_view key) const
    {
        const auto text = store->get(key);
        return text ? json::parse(*text).value_or(bj::value()) : bj::value();
    }
};

TEST(StatusReading, SummaryAnswers)
{
    const std::string longName(130, 'x');
    struct Case {
        std::string body;
        std::optional<std::string> expected; // "<estado>/<incidente>", nothing: out of format
    };
    // Letter case is ignored in status and impact. An incident can worsen the page's own word: UP
    // with a major outage gives fora, and the name comes from the incident that decided it, so
    // "Down" is picked over the earlier "Minor". Names are cut to 120 characters, here from 130.
    // An absent status means desconhecido, but one of the wrong type makes the whole answer
    // unreadable; activeIncidents may likewise be absent but not be an object.
    const Case cases[] = {
        {summary("UP"), "ok/"},
        {summary("up"), "ok/"},
        {summary("NONE", R"([{"name":"Slow fills","impact":"MINOROUTAGE"}])"), "instavel/Slow fills"},
        {summary("UP", R"([{"name":"Minor","impact":"minor"},{"name":"Down","impact":"majoroutage"}])"), "fora/Down"},
        {summary("HASISSUES"), "instavel/"},
        {summary("UNDERMAINTENANCE"), "instavel/"},
        {summary("HASISSUES", R"([{"name":")" + longName + R"(","impact":"MAJOROUTAGE"}])"),
         "fora/" + std::string(120, 'x')},
        {summary("UP", R"([{"impact":"MINOROUTAGE"}])"), "instavel/"},
        {summary(""), "desconhecido/"},
        {R"({"page":{}})", "desconhecido/"},
        {R"({"page":{"status":"UP"}})", "ok/"},
        // Out of format: changes nothing.
        {"", std::nullopt},
        {"<html>Status</html>", std::nullopt},
        {"[]", std::nullopt},
        {R"({"activeIncidents":[]})", std::nullopt},
        {R"({"page":"UP"})", std::nullopt},
        {R"({"page":{"status":3}})", std::nullopt},
        {R"({"page":{"status":"UP"},"activeIncidents":{"name":"x"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = readStatusSummary(c.body);
        const std::optional<std::string> got = read
            ? std::optional<std::string>(std::string(estadoName(read->estado)) + "/" + read->incidente)
            : std::nullopt;
        EXPECT_EQ(got, c.expected) << c.body;
        EXPECT_FALSE(read && read->nosso);
    }
}

TEST(StatusReading, GeoblockAnswersAndLevels)
{
    struct Case {
        HttpResponse response;
        std::string expected; // the level's name (or "liberado"), else "falha: <motivo>"
    };
    // A blocked answer is graded by country, with soFechar as the fallback even when no country is
    // given. For UA the region decides: 43, 14 and 09 give bloqueado with or without the prefix
    // and in either letter case, while UA-30 falls back to soFechar. The HTTP status is judged
    // before the body, so a 503 with a well-formed body is still a failure, and blocked must be a
    // real boolean: "true" in quotes is refused.
    const Case cases[] = {
        {jsonResponse(200, geo(false, "BR", "SP")), "liberado"},
        {jsonResponse(200, geo(true, "BR", "SP")), "soFechar"},
        {jsonResponse(200, geo(true, "us")), "soFechar"},
        {jsonResponse(200, geo(true, "UA", "UA-43")), "bloqueado"},
        {jsonResponse(200, geo(true, "UA", "14")), "bloqueado"},
        {jsonResponse(200, geo(true, "UA", "ua-09")), "bloqueado"},
        {jsonResponse(200, geo(true, "UA", "UA-30")), "soFechar"},
        {jsonResponse(200, geo(true, "IR")), "bloqueado"},
        {jsonResponse(200, geo(true, "KP")), "bloqueado"},
        {jsonResponse(200, geo(true, "JP")), "soNoSite"},
        {jsonResponse(200, geo(true, "MT")), "soNoSite"},
        {jsonResponse(200, R"({"blocked":true})"), "soFechar"},
        {jsonResponse(503, geo(false, "BR")), "falha: http 503"},
        {noAnswer("Operation canceled"), "falha: Operation canceled"},
        {jsonResponse(200, R"({"blocked":"true","country":"BR"})"), "falha: resposta fora do formato"},
        {jsonResponse(200, R"({"country":"BR"})"), "falha: resposta fora do formato"},
        {jsonResponse(200, "not json"), "falha: resposta fora do formato"},
        {jsonResponse(200, "[true]"), "falha: resposta fora do formato"},
    };
    for (const auto& c : cases) {
        const auto read = readGeoblock(c.response);
        const std::string got = std::holds_alternative<std::string>(read)
            ? "falha: " + std::get<std::string>(read)
            : std::string(nivelName(regionLevel(std::get<GeoAnswer>(read))));
        EXPECT_EQ(got, c.expected) << c.response.body;
    }
    EXPECT_FALSE(isRestricted(Nivel::SoNoSite));
    EXPECT_FALSE(isRestricted(Nivel::Liberado));
    EXPECT_TRUE(isRestricted(Nivel::SoFechar));
    EXPECT_TRUE(isRestricted(Nivel::Bloqueado));
    // Level names match by exact case, unlike the page's status words, so a stored SOFECHAR reads
    // as unknown.
    EXPECT_EQ(nivelFromName("SOFECHAR"), Nivel::Desconhecido);
}

TEST(StatusReading, RefusalTexts)
{
    struct Case {
        std::string text;
        bool outage;
        bool region;
    };
    // The phrases are found inside longer text and in any letter case. The region text must not
    // count as an outage, since an outage marks the exchange as down while a region refusal leads
    // to a region check.
    const Case cases[] = {
        {"Service Unavailable", true, false},
        {"Trading is disabled for this market", true, false},
        {"market is not accepting orders", true, false},
        {"the exchange is TEMPORARILY UNAVAILABLE", true, false},
        {"Trading restricted in your region, please refer to available regions - "
         "https://docs.polymarket.com/#/geoblock",
         false, true},
        {"not enough balance / allowance", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalMeansOutage(c.text), c.outage) << c.text;
        EXPECT_EQ(errorPointsToRegion(c.text), c.region) << c.text;
    }
}

TEST_F(StatusMonitorTest, PollsFromTheFirstWindowEveryMinuteAndOnFocusOneCheckAtATime)
{
    make();
    vt.advance(600'000);
    EXPECT_TRUE(http.calls().empty()) << "nothing runs before a window asks";

    monitor->addSubscriber(hub);
    EXPECT_EQ(sent(kStatusUrl), 1u);
    EXPECT_EQ(sent(kGeoUrl), 1u);
    const HttpRequest& first = http.calls().front().request;
    EXPECT_EQ(first.timeoutMs, StatusMonitor::kStatusTimeoutMs);
    bool noCache = false;
    for (const auto& h : first.headers)
        noCache = noCache || (h.name == "Cache-Control" && h.value == "no-cache");
    EXPECT_TRUE(noCache);

    SliceHub second{vt, vt, [](std::string) {}};
    monitor->addSubscriber(second);
    monitor->focus();
    EXPECT_EQ(sent(kStatusUrl), 1u) << "a second window and a focus while a check runs start nothing";

    answerStatus(summary("UP"));
    answerGeo(geo(false, "BR", "SP"));
    EXPECT_EQ(shown(), "ok//pagina liberado:BR");
    EXPECT_EQ(tags(), (std::vector<std::string>{"polymarket.status", "regiao"}));

    vt.advance(59'999);
    EXPECT_EQ(sent(kStatusUrl), 1u);
    vt.advance(1);
    EXPECT_EQ(sent(kStatusUrl), 2u);
    answerStatus(summary("UP"));
    EXPECT_EQ(logs.size(), 2u) << "the same state is not logged again";

    monitor->focus(); // at 60 s: the region is exactly one minute old
    EXPECT_EQ(sent(kStatusUrl), 3u);
    // A level aged exactly 60,000 ms is no longer fresh, so this focus sends a region request
    // along with the status one.
    EXPECT_EQ(sent(kGeoUrl), 2u);
    answerStatus(summary("HASISSUES", R"([{"name":"Delays","impact":"MINOROUTAGE"}])"));
    answerGeo(geo(false, "BR", "SP"));
    EXPECT_EQ(shown(), "instavel/Delays/pagina liberado:BR");
    EXPECT_EQ(logs.back().tag, "polymarket.status");
    EXPECT_EQ(json::write(logs.back().data), R"({"de":"ok","para":"instavel","incidente":"Delays"})");

    vt.advance(30'000);
    monitor->focus();
    EXPECT_EQ(sent(kGeoUrl), 2u) << "an unforced region check waits a minute after the last success";
    answerStatus(summary("UP"));

    // The region's own five-minute poll comes due here (60 + 30 + 210 s), counted from the start
    // and not from the success at 60 s.
    vt.advance(210'000); // 300 s since the start
    EXPECT_EQ(sent(kGeoUrl), 3u);
    EXPECT_EQ(http.calls().back().request.timeoutMs, StatusMonitor::kRegionTimeoutMs);
    // The last success is 240 s old, so freshness cannot explain the false; the request still open
    // does.
    EXPECT_TRUE(monitor->checkRegion(false) == false) << "one region check at a time";
    answerGeo(geo(true, "BR", "SP"));
    EXPECT_EQ(shown().substr(shown().find(' ') + 1), "soFechar:BR");
    EXPECT_EQ(json::write(logs.back().data), R"({"de":"BR:liberado","para":"BR:soFechar","regiao":"SP"})");
    EXPECT_EQ(json::write(record(keys::kRegiao)),
              R"({"nivel":"soFechar","pais":"BR","regiao":"SP","em":)" + std::to_string(vt.wallMs()) + "}");
    EXPECT_TRUE(monitor->checkRegion(true)) << "forced, a fresh level is checked again";

    // The second hub is local to this test and dies before the fixture's monitor, so it has to be
    // unsubscribed first.
    monitor->removeSubscriber(second);
    monitor->removeSubscriber(hub);
}

TEST_F(StatusMonitorTest, AnOwnRefusalMarksTheExchangeDownForThreeMinutes)
{
    started();
    answerStatus(summary("NONE", R"([{"name":"Slow","impact":"MINOROUTAGE"}])"));
    answerGeo(geo(false, "BR"));
    logs.clear();

    monitor->reportRefusal("not enough balance / allowance");
    EXPECT_EQ(shown(), "instavel/Slow/pagina liberado:BR");
    EXPECT_FALSE(store->get(keys::kPmRecusa));

    monitor->reportRefusal("Service Unavailable");
    // The mark overrides the state but keeps the page's incident name, so fora stands beside Slow,
    // and nosso tells that the state did not come from the page.
    EXPECT_EQ(shown(), "fora/Slow/nosso liberado:BR");
    EXPECT_EQ(tags(), std::vector<std::string>{"corretora.fora"});
    EXPECT_EQ(json::write(logs.back().data), R"({"motivo":"Service Unavailable"})");
    const Millis first = vt.wallMs();
    EXPECT_EQ(json::integerOf(record(keys::kPmRecusa), "recusaEm"), first);

    // 100 s is inside the 180 s window: the repeat moves recusaEm forward, and with it the end of
    // the mark, without a second log entry.
    vt.advance(100'000);
    monitor->reportRefusal(std::string("trading is disabled ") + std::string(100, 'z'));
    EXPECT_EQ(logs.size(), 1u) << "refusals inside the window are not logged again";
    EXPECT_EQ(json::integerOf(record(keys::kPmRecusa), "recusaEm"), vt.wallMs());

    // The window is counted from the second refusal: at 179,999 ms the mark holds, at 180,000 it
    // is gone. No status answer comes in between, so the passing of time alone must bring the
    // page's state back into the slice.
    vt.advance(179'999);
    EXPECT_EQ(shown(), "fora/Slow/nosso liberado:BR") << "three minutes from the last refusal";
    vt.advance(1);
    EXPECT_EQ(shown(), "instavel/Slow/pagina liberado:BR") << "the mark ends without any answer arriving";
    // Two limits meet here: the mark needs an age below 180,000 ms, while a new log entry needs a
    // gap above it. A gap of exactly 180,000 ms therefore ends the mark but does not log a new
    // outage.
    monitor->reportRefusal("service unavailable");
    EXPECT_EQ(logs.size(), 1u) << "exactly three minutes is not more than three minutes";
    vt.advance(StatusMonitor::kOwnRefusalMs + 1);

    // A refusal after the window logs again, cut to 80 characters.
    monitor->reportRefusal(std::string("Service Unavailable ") + std::string(100, 'y'));
    EXPECT_EQ(logs.size(), 2u);
    EXPECT_EQ(json::stringOf(logs.back().data, "motivo")->size(), StatusMonitor::kMotivoChars);

    // The mark is shared through the record: a new run within the window starts
    // with it.
    vt.advance(60'000);
    // The old run is destroyed before the new one is built, so the mark can come from the stored
    // record alone.
    monitor.reset();
    make();
    EXPECT_EQ(monitor->exchangeState(), (ExchangeState{Estado::Fora, "", true}));
    // 60 s before the restart and 120 s after it make 180 s since the refusal, so a restart does
    // not lengthen the mark.
    vt.advance(120'000);
    EXPECT_EQ(monitor->exchangeState(), ExchangeState{});
}

TEST_F(StatusMonitorTest, ThePageSayingDownWinsOverTheOwnMark)
{
    started();
    answerStatus(summary("UP", R"([{"name":"API down","impact":"MAJOROUTAGE"}])"));
    monitor->reportRefusal("service unavailable");
    // Both sources now say fora. The page's answer carries the incident and keeps nosso false,
    // even though the refusal would have marked the exchange on its own.
    EXPECT_EQ(monitor->exchangeState(), (ExchangeState{Estado::Fora, "API down", false}));
}

TEST_F(StatusMonitorTest, ARegionRefusalForcesACheckOfAFreshLevel)
{
    started();
    answerGeo(geo(false, "BR"));
    monitor->reportOrderError("not enough balance");
    monitor->reportRefusal("Trading restricted in your region");
    EXPECT_EQ(sent(kGeoUrl), 1u) << "only the order-error path looks for a region block";
    // The clock has not moved since the level was confirmed, so an unforced check would be turned
    // away as fresh; the second request proves that this one was forced.
    monitor->reportOrderError("Trading restricted in your region, please refer to available regions");
    EXPECT_EQ(sent(kGeoUrl), 2u);
    answerGeo(geo(true, "UA", "UA-43"));
    EXPECT_EQ(shown().substr(shown().find(' ') + 1), "bloqueado:UA");
}

TEST_F(StatusMonitorTest, FailingRegionChecksClearAStoredLevelAfterFifteenMinutes)
{
    started();
    answerGeo(geo(true, "BR", "SP"));
    logs.clear();
    // Moves to an absolute time and fails the region check open there. Unforced times are
    // multiples of 300 s, where the poll itself must have sent the request; at 310 s and 910 s no
    // poll is due, so the check is forced.
    const auto failAt = [this](Millis at, bool forced, HttpResponse response) {
        vt.advanceTo(at);
        if (forced) {
            ASSERT_TRUE(monitor->checkRegion(true));
        }
        answer(kGeoUrl, std::move(response));
    };
    failAt(300'000, false, noAnswer("Host unreachable"));
    failAt(310'000, true, jsonResponse(502, "bad gateway"));
    failAt(600'000, false, jsonResponse(200, R"({"blocked":null})"));
    failAt(900'000, false, noAnswer("Operation canceled"));
    EXPECT_EQ(shown(), "desconhecido//pagina soFechar:BR") << "fifteen minutes old is not yet more than that";
    failAt(910'000, true, noAnswer("Operation canceled"));
    EXPECT_EQ(shown(), "desconhecido//pagina :") << "a level it can no longer confirm is dropped";
    failAt(1'200'000, false, noAnswer("Host unreachable"));

    // The failures at 300, 600, 900 and 1,200 s are logged; those at 310 and 910 s come 10 s after
    // a logged one and are not. Expiry has its own entry at 910 s, outside that limit.
    EXPECT_EQ(tags(),
              (std::vector<std::string>{"regiao.falhou", "regiao.falhou", "regiao.falhou", "regiao.expirou",
                                        "regiao.falhou"}))
        << "failures logged at most once per five minutes";
    EXPECT_EQ(json::write(logs[0].data), R"({"motivo":"Host unreachable"})");
    EXPECT_EQ(json::write(logs[1].data), R"({"motivo":"resposta fora do formato"})");
    EXPECT_EQ(json::write(logs[3].data), R"({"era":"BR:soFechar","haMin":15})");
    EXPECT_EQ(json::stringOf(record(keys::kRegiao), "nivel"), "");
    EXPECT_FALSE(monitor->region());

    // The next success asserts the level again.
    vt.advanceTo(1'500'000);
    answerGeo(geo(true, "BR", "SP"));
    EXPECT_EQ(shown(), "desconhecido//pagina soFechar:BR");
    // The country outlasts the expired level in the log: "de" names BR with ? for the level,
    // though the slice had shown neither.
    EXPECT_EQ(json::write(logs.back().data), R"({"de":"BR:?","para":"BR:soFechar","regiao":"SP"})");
}

TEST_F(StatusMonitorTest, BadAnswersChangeNothingAndLeaveTheirReasonInTheDiagnostics)
{
    started();
    answerStatus(summary("HASISSUES", R"([{"name":"Delays","impact":"MINOROUTAGE"}])"));
    answerGeo(geo(true, "BR", "SP"));
    const std::string before = shown();
    const auto storedRegion = store->get(keys::kRegiao);
    logs.clear();

    ASSERT_TRUE(monitor->checkRegion(true));
    // The unreadable answer names another country, so a reader that took whatever fields it could
    // use would show US.
    answerGeo(R"({"blocked":"yes","country":"US"})");
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(json::stringOf(monitor->diagnostics(), "falhaRegiao"), "resposta fora do formato");
    EXPECT_EQ(store->get(keys::kRegiao), storedRegion);
    EXPECT_EQ(tags(), std::vector<std::string>{"regiao.falhou"});
    logs.clear();

    struct Case {
        HttpResponse response;
        std::string reason;
    };
    // The 500 case carries a readable body that says UP; unless the HTTP status is judged first,
    // the state would turn to ok.
    const Case statusCases[] = {
        {jsonResponse(200, "<html>maintenance</html>"), "resposta fora do formato"},
        {jsonResponse(200, R"({"page":"UP"})"), "resposta fora do formato"},
        {jsonResponse(200, R"({"page":{"status":"UP"},"activeIncidents":"none"})"), "resposta fora do formato"},
        {jsonResponse(500, summary("UP")), "http 500"},
        {noAnswer("Operation canceled"), "Operation canceled"},
    };
    for (const auto& c : statusCases) {
        // Each round needs a new poll to answer, so the loop also shows that a failed check does
        // not stop the polling.
        vt.advance(StatusMonitor::kStatusPollMs);
        answer(kStatusUrl, c.response);
        EXPECT_EQ(shown(), before) << c.response.body;
        EXPECT_EQ(json::stringOf(monitor->diagnostics(), "falhaStatus"), c.reason);
    }
    EXPECT_TRUE(logs.empty()) << "a status page that cannot be read is not a change of state";

    // A good answer clears the reasons.
    vt.advance(StatusMonitor::kStatusPollMs);
    answerStatus(summary("UP"));
    EXPECT_EQ(json::stringOf(monitor->diagnostics(), "falhaStatus"), "");
}

TEST_F(StatusMonitorTest, StoredRecordsAreReadNormalised)
{
    store->set(keys::kRegiao, R"({"nivel":"SOFECHAR","pais":"br","regiao":"SP","em":5})");
    make();
    EXPECT_FALSE(monitor->region()) << "an unknown level name reads as unknown";
    store->set(keys::kRegiao, R"({"nivel":"bloqueado","pais":"ir","em":)" + std::to_string(vt.wallMs() - 30'000) + "}");
    make();
    ASSERT_TRUE(monitor->region());
    EXPECT_EQ(monitor->region()->pais, "IR");
    monitor->addSubscriber(hub);
    EXPECT_EQ(sent(kGeoUrl), 0u) << "a level checked 30 s ago, even in an earlier run, is fresh";
    EXPECT_EQ(shown(), "desconhecido//pagina bloqueado:IR");
    // Junk in the refusal record has to read as no refusal at all.
    store->set(keys::kPmRecusa, "not json");
    make();
    EXPECT_EQ(monitor->exchangeState(), ExchangeState{});
}

// The sampler is declared last because its callbacks use indirect and published. The flag is read
// through a callback, so a test can change it in mid-run and see it in a later publication.
struct LatencyTest : ::testing::Test {
    VirtualTime vt;
    FakeHttp http{vt};
    bool indirect = false;
    std::vector<bj::value> published;
    LatencySampler sampler{LatencySampler::Deps{vt, vt, http, "https://clob.test/time",
                                                "https://velkor.test/api/auth/time", [this] { return indirect; },
                                                [this](bj::value v) { published.push_back(std::move(v)); }}};
    LatencyTest() { http.holdUnscripted(true); }

    // Answers the one open request to `url` after `ms` of virtual time.
    void answerAfter(const std::string& url, Millis ms, HttpResponse response)
    {
        // Time moves before the request is looked up, so one that falls due in this step can be
        // answered too. Other open requests grow older by the same amount.
        vt.advance(ms);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < http.calls().size(); ++i)
            if (!http.calls()[i].answered && http.calls()[i].request.url == url)
                open.push_back(i);
        ASSERT_EQ(open.size(), 1u) << url;
        http.answer(open.front(), std::move(response));
    }
    std::string last() const { return published.empty() ? "(none)" : json::write(published.back()); }
};

TEST_F(LatencyTest, KeepsTheLastFortyExchangeSamplesAfterAWarmUpAndTheServerEveryFifteenSeconds)
{
    const std::string clob = "https://clob.test/time", server = "https://velkor.test/api/auth/time";
    sampler.start();
    EXPECT_EQ(last(), R"({"amostras":[],"servidor":[],"indireto":false})");
    ASSERT_EQ(http.calls().size(), 2u);
    EXPECT_EQ(http.calls()[0].request.timeoutMs, LatencySampler::kTimeoutMs);

    answerAfter(clob, 900, jsonResponse(200, "1767225600"));
    EXPECT_EQ(last(), R"({"amostras":[],"servidor":[],"indireto":false})") << "the warm-up is not kept";
    // The second request goes out as soon as the warm-up is answered, at 900 ms, and gets its
    // answer at 1,020 ms, which gives the 120.
    answerAfter(clob, 120, jsonResponse(200, "1767225600"));
    // The server request has been open since 0 and is answered at 900 + 120 + 30 = 1,050 ms. Its
    // first sample is kept: the server has no warm-up.
    answerAfter(server, 30, jsonResponse(200, R"({"time":1})"));
    EXPECT_EQ(last(), R"({"amostras":[120],"servidor":[1050],"indireto":false})");

    // Every 3 s from the first kept sample; a failure or a non-success status is
    // "no answer".
    vt.advanceTo(900 + 3'000);
    // With no delay before the answer, a 503 wrongly counted as a sample would add 0 to the list,
    // not null.
    answerAfter(clob, 0, jsonResponse(503, "busy"));
    vt.advanceTo(900 + 6'000);
    indirect = true;
    answerAfter(clob, 2'000, noAnswer("Operation canceled"));
    EXPECT_EQ(last(), R"({"amostras":[120,null,null],"servidor":[1050],"indireto":true})");

    // The server again at 15 s.
    vt.advanceTo(15'000);
    answerAfter(server, 0, noAnswer());
    // The server list holds just the latest value, so the failure replaces 1050 instead of
    // following it.
    EXPECT_NE(last().find(R"("servidor":[null])"), std::string::npos);

    // Forty-five rounds outnumber the forty samples kept, so the early 120 and the nulls after it
    // must fall off.
    for (int i = 0; i < 45; ++i) {
        vt.advance(LatencySampler::kExchangeEveryMs);
        for (std::size_t k = 0; k < http.calls().size(); ++k)
            if (!http.calls()[k].answered && http.calls()[k].request.url == clob)
                http.answer(k, jsonResponse(200, "1"));
    }
    EXPECT_EQ(sampler.samples().size(), LatencySampler::kKept);
    EXPECT_EQ(std::count(sampler.samples().begin(), sampler.samples().end(), LatencySampler::Sample()), 0)
        << "the oldest fell off";

    // Stopped, the answers still out are dropped and nothing more is asked.
    vt.advance(LatencySampler::kExchangeEveryMs);
    const std::size_t asked = http.calls().size();
    const std::size_t seen = published.size();
    sampler.stop();
    for (std::size_t k = 0; k < http.calls().size(); ++k)
        if (!http.calls()[k].answered)
            http.answer(k, jsonResponse(200, "1"));
    // A minute has room for twenty exchange rounds and four server ones, so a timer left running
    // would show in the counts.
    vt.advance(60'000);
    EXPECT_EQ(http.calls().size(), asked);
    EXPECT_EQ(published.size(), seen);

    // Shown again, it starts from nothing.
    sampler.start();
    EXPECT_EQ(last(), R"({"amostras":[],"servidor":[],"indireto":true})");
}

} // namespace
