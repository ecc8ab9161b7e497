/*
 * Checks the simulator's HTTP answers, the generated world behind them and the traders that move
 * it. A route test sends a request through f.call and reads the Reply; some change the exchange
 * between two calls to see how the next answer differs. The seed tests build two instances from
 * the same seed and compare them, which works only if generation and trading take nothing from
 * outside the seed and the given time. Timers and timestamps follow the fixture's clock, f.time,
 * which a test moves forward itself.
 */
#include "SimFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <climits>
#include <set>

using namespace velkor;
using namespace velkor::sim;
using velkor::sim::testing::SimFixture;

TEST(Routes, BadOrdersGetAnExchangeErrorAndChangeNothing)
{
    SimFixture f;
    const MarketInfo& m = f.exchange().market(f.plainMarket("politics"));
    const std::string t = m.tokenIds[0];
    struct Case {
        const char* name;
        std::string body;
        const char* error; // start of the error text
    };
    // The last three rows are well-formed orders and get the refusal texts of OrderBook::check.
    // The rows before them fail earlier, while the payload is read: 0.50001, for example, is finer
    // than one pip and cannot be turned into a price. Sizes appear both as strings and as JSON
    // numbers, since each form has to be refused properly.
    const Case cases[] = {
        {"malformed JSON", R"({"token_id":)", "Invalid order payload: body is not a JSON object"},
        {"not an object", R"(["BUY"])", "Invalid order payload: body is not a JSON object"},
        {"missing size", R"({"token_id":")" + t + R"(","side":"BUY","price":"0.5"})", "Invalid order payload: token_id, side"},
        {"missing token", R"({"side":"BUY","price":"0.5","size":"10"})", "Invalid order payload: token_id, side"},
        {"unknown token", R"({"token_id":"42","side":"BUY","price":"0.5","size":"10"})", "Invalid order payload: unknown token_id"},
        {"bad side", R"({"token_id":")" + t + R"(","side":"HOLD","price":"0.5","size":"10"})", "Invalid order payload: side"},
        {"price with 5 decimals", R"({"token_id":")" + t + R"(","side":"BUY","price":"0.50001","size":"10"})", "invalid price"},
        {"negative size", R"({"token_id":")" + t + R"(","side":"BUY","price":"0.5","size":-10})", "invalid size"},
        {"absurd size", R"({"token_id":")" + t + R"(","side":"BUY","price":"0.5","size":1e30})", "invalid size"},
        {"size in words", R"({"token_id":")" + t + R"(","side":"BUY","price":"0.5","size":"lots"})", "invalid size"},
        {"too big for the book", R"({"token_id":")" + t + R"(","side":"BUY","price":"0.5","size":"50000000"})", "Size (50000000) higher"},
        {"under the minimum", R"({"token_id":")" + t + R"(","side":"BUY","price":"0.5","size":"4"})", "Size (4) lower than the minimum: 5"},
        {"off tick", R"({"token_id":")" + t + R"(","side":"SELL","price":"0.505","size":"10"})", "invalid price (0.505)"},
    };
    // Both tokens are recorded, because an order on one of them also shows in the other's book.
    const std::string before0 = f.bookText(m.tokenIds[0]);
    const std::string before1 = f.bookText(m.tokenIds[1]);
    // The next sequence number moves with each trade, so an unchanged value proves that none of
    // the bad orders was filled.
    const auto trades = f.exchange().nextTradeSeq();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = f.call("POST", "/admin/order", {}, c.body);
        EXPECT_EQ(r.status, 400);
        const auto v = json::parse(r.body);
        ASSERT_TRUE(v);
        const auto error = json::stringOf(*v, "error");
        ASSERT_TRUE(error);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // The rest of the message may vary.
        EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
    }
    EXPECT_EQ(f.bookText(m.tokenIds[0]), before0);
    EXPECT_EQ(f.bookText(m.tokenIds[1]), before1);
    EXPECT_EQ(f.exchange().nextTradeSeq(), trades);
    EXPECT_TRUE(f.sink.frames.empty());
}

TEST(Routes, PublicReadsRefuseMissingAndUnknownTokens)
{
    SimFixture f;
    struct Case {
        std::string path;
        std::vector<std::pair<std::string, std::string>> query;
        int status;
    };
    // 400 is for a parameter that is missing or unreadable, 404 for a readable one that names
    // nothing. An empty token_id counts as missing, while 0x12 is taken as an id that does not
    // exist. Part 9 lies beyond the catalogue's three parts, which are numbered from 0.
    const Case cases[] = {
        {"/clob/book", {}, 400},
        {"/clob/book", {{"token_id", "77"}}, 404},
        {"/clob/tick-size", {{"token_id", ""}}, 400},
        {"/clob/neg-risk", {{"token_id", "0x12"}}, 404},
        {"/clob/markets-by-token/5", {}, 404},
        {"/clob/clob-markets/0xdead", {}, 404},
        {"/velkor/api/order/book/12", {}, 404},
        {"/data-api/v2/trades", {{"cursor", "!!"}}, 400},
        {"/data-api/v2/trades", {{"limit", "-1"}}, 400},
        {"/gamma-api/events", {{"limit", "ten"}}, 400},
        {"/gamma-api/events", {{"start_time_min", "yesterday"}}, 400},
        {"/gamma-api/public-search", {}, 400},
        {"/velkor/api/gamma/catalogo", {{"fuso", "abc"}, {"parte", "0"}}, 400},
        {"/velkor/api/gamma/catalogo", {{"parte", "9"}}, 404},
        {"/nowhere", {}, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply r = f.call("GET", c.path, c.query);
        EXPECT_EQ(r.status, c.status);
        const auto v = json::parse(r.body);
        // Even an unknown path has to answer with a JSON object, so a client can parse each
        // refusal in the same way.
        ASSERT_TRUE(v && v->is_object());
        // Some routes put the message under error and others under detail; either one is accepted
        // here.
        EXPECT_TRUE(json::stringOf(*v, "error") || json::stringOf(*v, "detail"));
    }
}

TEST(Routes, MarketRecordsNameTheFieldsClientsRead)
{
    SimFixture f;
    const auto& markets = f.exchange().world().markets();
    const auto v2 = std::find_if(markets.begin(), markets.end(), [](const MarketInfo& m) { return m.version == "v2"; });
    // Stops the test before the end iterator could be dereferenced below.
    ASSERT_NE(v2, markets.end());
    // Asks by the second token, which must lead to the same condition as the market it belongs to.
    const auto byToken = json::parse(f.call("GET", "/clob/markets-by-token/" + v2->tokenIds[1]).body);
    EXPECT_EQ(json::stringOf(*byToken, "condition_id"), v2->conditionId);
    const auto record = json::parse(f.call("GET", "/clob/clob-markets/" + v2->conditionId).body);
    EXPECT_EQ(json::stringOf(*record, "v"), "v2");
    const auto* fd = json::member(*record, "fd");
    ASSERT_TRUE(fd);
    // value_or(0) makes an absent number fail the check just as a zero would.
    EXPECT_GT(json::numberOf(*fd, "r").value_or(0), 0);
    const auto tick = json::parse(f.call("GET", "/clob/tick-size", {{"token_id", v2->tokenIds[0]}}).body);
    EXPECT_EQ(json::numberOf(*tick, "minimum_tick_size"), 0.01);
    // The body is a bare number of whole seconds, so the milliseconds are cut off: 1999 ms would
    // read 1.
    EXPECT_EQ(f.call("GET", "/clob/time").body, std::to_string(f.time.wallMs() / 1000));
}

TEST(Routes, TradeCursorsWalkEveryRowOnceAndEndWithoutNextCursor)
{
    SimFixture f;
    // Runs 400 trader actions in one go, so there is a trade history to page through without
    // waiting for a timer.
    f.sim->traders().act(400);
    // Trade numbers start at 1, so the next number less one is the count of trades so far.
    const std::uint64_t total = f.exchange().nextTradeSeq() - 1;
    // More than 40 rows in pages of 17 need at least three pages (17, 17 and 7 for 41 rows), so a
    // cursor is handed on at least twice.
    ASSERT_GT(total, 40u);
    for (const char* takerOnly : {"true", "false"}) {
        SCOPED_TRACE(takerOnly);
        // The fills of one taker order share a transaction, so rows are compared with the whole list in one page.
        const auto whole = json::parse(f.call("GET", "/data-api/v2/trades", {{"limit", "1000"}, {"taker_only", takerOnly}}).body);
        ASSERT_TRUE(whole);
        // A next_cursor here would mean that the limit of 1000 cut the list short, and the
        // comparison below would rest on an incomplete list.
        EXPECT_FALSE(json::stringOf(*json::member(*whole, "pagination"), "next_cursor"));
        std::vector<std::string> expected;
        for (const auto& row : json::member(*whole, "data")->as_array())
            expected.push_back(json::write(row));
        std::vector<std::string> walked;
        std::optional<std::string> cursor;
        std::size_t pages = 0;
        // The largest long lets the first row pass the comparison, whatever its time.
        long lastTime = LONG_MAX;
        do {
            std::vector<std::pair<std::string, std::string>> q = {{"limit", "17"}, {"taker_only", takerOnly}};
            if (cursor)
                q.emplace_back("cursor", *cursor);
            const auto page = json::parse(f.call("GET", "/data-api/v2/trades", q).body);
            ASSERT_TRUE(page);
            for (const auto& row : json::member(*page, "data")->as_array()) {
                walked.push_back(json::write(row));
                // Rows run from newest to oldest, across page borders too. Equal times are
                // allowed, because several trades can fall within the same second.
                EXPECT_LE(*json::integerOf(row, "timestamp"), lastTime);
                lastTime = *json::integerOf(row, "timestamp");
            }
            cursor = json::stringOf(*json::member(*page, "pagination"), "next_cursor");
            // The page count bounds the loop, so a cursor that never ends fails the comparison
            // below instead of hanging the test.
            ++pages;
        } while (cursor && pages < 1000);
        // Comparing the written rows in order catches a row that was skipped, repeated or moved at
        // a page border.
        EXPECT_EQ(walked, expected);
        // With taker_only each trade gives one row; without it the maker's side is listed as well,
        // which doubles the count.
        EXPECT_EQ(walked.size(), std::string(takerOnly) == "true" ? total : 2 * total);
    }
}

TEST(Routes, CatalogueAnswers304ForAnUnchangedPartAcrossGenerations)
{
    SimFixture f;
    const Reply first = f.call("GET", "/velkor/api/gamma/catalogo", {{"fuso", "180"}, {"parte", "1"}});
    ASSERT_EQ(first.status, 200);
    std::map<std::string, std::string> h;
    // Collects the headers by name, since the reply holds them as a list of pairs. Indexing a name
    // that was not sent gives an empty string, which the ETag check relies on.
    for (const auto& x : first.headers)
        h[x.name] = x.value;
    EXPECT_EQ(h["X-Catalogo-Partes"], "3");
    ASSERT_FALSE(h["ETag"].empty());
    // The header name is in lower case here and in mixed case in the next request, so the route
    // has to find it regardless of case.
    const Reply again = f.call("GET", "/velkor/api/gamma/catalogo", {{"fuso", "180"}, {"parte", "1"}}, {},
                               {{"if-none-match", h["ETag"]}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());

    f.call("POST", "/admin/catalogue/rebuild");
    // Still names the generation of the first answer, although the rebuild has made a newer one.
    const Reply later = f.call("GET", "/velkor/api/gamma/catalogo", {{"parte", "1"}, {"geracao", h["X-Catalogo-Geracao"]}}, {},
                               {{"If-None-Match", h["ETag"]}});
    EXPECT_EQ(later.status, 304); // nothing moved: same tag in a new generation
    // Reads the generation header by its position, so this line depends on the order in which the
    // route adds its headers.
    EXPECT_NE(later.headers[1].value, h["X-Catalogo-Geracao"]);

    const std::size_t m = f.exchange().world().events()[0].markets[0];
    // A buy and a sell of equal size at one price change the market's data, so the next rebuild
    // has something new to pick up.
    f.exchange().place(TokenRef{m, 0}, Side::Buy, f.exchange().market(m).fair, 10 * kMicrosPerUnit, 0);
    f.exchange().place(TokenRef{m, 0}, Side::Sell, f.exchange().market(m).fair, 10 * kMicrosPerUnit, 0);
    f.call("POST", "/admin/catalogue/rebuild");
    const Reply moved = f.call("GET", "/velkor/api/gamma/catalogo", {{"parte", "0"}});
    // A tag that matches nothing must bring the full part with 200, not an empty 304.
    const Reply stale = f.call("GET", "/velkor/api/gamma/catalogo", {{"parte", "0"}}, {}, {{"If-None-Match", "\"old\""}});
    EXPECT_EQ(stale.status, 200);
    const auto list = json::parse(moved.body);
    ASSERT_TRUE(list && list->is_array());
    // Part 2 is the last of the three. Its entries are summaries: they carry resumo and leave out
    // the markets list.
    const auto last = json::parse(f.call("GET", "/velkor/api/gamma/catalogo", {{"parte", "2"}}).body);
    const auto& summary = last->as_array().at(0);
    EXPECT_TRUE(json::member(summary, "resumo"));
    EXPECT_FALSE(json::member(summary, "markets"));
}

TEST(Routes, EventQueriesFilterAsTheFallbackQueriesExpect)
{
    SimFixture f;
    // Runs one query and returns the event ids in the order of the answer. It expects an array, so
    // use it only for queries that the route accepts.
    auto ids = [&](std::vector<std::pair<std::string, std::string>> q) {
        std::vector<std::string> out;
        const auto v = json::parse(f.call("GET", "/gamma-api/events", std::move(q)).body);
        for (const auto& e : v->as_array())
            out.push_back(*json::stringOf(e, "id"));
        return out;
    };
    const auto live = ids({{"active", "true"}, {"closed", "false"}, {"live", "true"}});
    ASSERT_FALSE(live.empty());
    const auto politics = ids({{"tag_slug", "politics"}, {"order", "volume24hr"}, {"ascending", "false"}});
    EXPECT_EQ(politics.size(), 3u);
    // Skips one event and takes the next two, so both parameters have to work together.
    EXPECT_EQ(ids({{"limit", "2"}, {"offset", "1"}}).size(), 2u);
    EXPECT_TRUE(ids({{"closed", "true"}}).empty());
    // The same key is given twice, which is why a query is a list of pairs and not a map. Both ids
    // must be honoured; keeping only the last would return one event.
    const auto one = ids({{"id", politics[1]}, {"id", politics[2]}});
    EXPECT_EQ(one.size(), 2u);
    const auto v = json::parse(f.call("GET", "/gamma-api/events", {{"id", live[0]}}).body);
    const auto game = *json::stringOf(v->as_array()[0], "gameId");
    EXPECT_GE(ids({{"game_id", game}, {"limit", "100"}}).size(), 2u); // the main event and its more-markets event
    const Millis now = f.time.wallMs();
    // Writes UTC time in ISO form without milliseconds, the text form that the start time filters
    // are given.
    const auto iso = [](Millis ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate).toStdString(); };
    // The window reaches six hours to each side of the fixture's present, so it takes in games
    // under way as well as those about to start.
    const auto soon = ids({{"tag_slug", "sports"}, {"order", "startTime"}, {"ascending", "true"},
                           {"start_time_min", iso(now - 6 * 3'600'000)}, {"start_time_max", iso(now + 6 * 3'600'000)}});
    // Strictly more than the live events, so the window must also have let through games that have
    // not started yet.
    EXPECT_GT(soon.size(), live.size());
    const auto search = json::parse(f.call("GET", "/gamma-api/public-search", {{"q", "bitcoin above"}, {"limit_per_type", "10"}}).body);
    EXPECT_EQ(json::member(*search, "events")->as_array().size(), 1u);
}

TEST(Routes, ServerAssignmentIsScriptedAndEachServerIsCountedApart)
{
    SimFixture f;
    const std::string origin = "http://127.0.0.1:9";
    // base selects which server's path the request goes to; the wallet is the same each time.
    const auto atribuir = [&](const std::string& base) {
        return f.call("GET", base + "/servidor/atribuir", {{"wallet", "0xabc"}});
    };
    struct Case {
        std::string body;
        int status;
        std::string answer;
    };
    // Each row posts a script and then asks for an assignment. The first three modes differ in the
    // name and path they hand out, falha makes the assignment itself fail with 503, and api
    // returns the given address, name and flag unchanged, special characters included.
    const Case cases[] = {
        {R"({"modo":"central"})", 200, R"({"nome":"sim","api":")" + origin + R"(/velkor/api","fixo":false})"},
        {R"({"modo":"segundo"})", 200, R"({"nome":"sim-2","api":")" + origin + R"(/velkor2/api","fixo":false})"},
        {R"({"modo":"morto"})", 200, R"({"nome":"sim-morto","api":")" + origin + R"(/velkor-morto/api","fixo":false})"},
        {R"({"modo":"falha"})", 503, R"({"detail":"atribuição indisponível"})"},
        {R"({"modo":"api","api":"https://x@y/api?z","nome":"n","fixo":true})", 200, R"({"nome":"n","api":"https://x@y/api?z","fixo":true})"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(f.call("POST", "/admin/servidor", {}, c.body).status, 200) << c.body;
        const Reply r = atribuir("/velkor/api");
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    // Bad scripts are refused and change nothing.
    for (const char* bad : {R"({"modo":"outro"})", R"({"modo":"api"})", R"({"modo":"api","api":5})", "[]", "{"})
        EXPECT_EQ(f.call("POST", "/admin/servidor", {}, bad).status, 400) << bad;
    // The last good script is still in force after the five refused ones, so the answer is that of
    // the final row.
    EXPECT_EQ(atribuir("/velkor/api").body, cases[4].answer);
    EXPECT_EQ(f.call("GET", "/velkor/api/servidor/atribuir").status, 400) << "no wallet";

    const std::string token = f.exchange().tokenId(TokenRef{0, 0});
    EXPECT_EQ(f.call("GET", "/velkor2/api/order/book/" + token).status, 200);
    EXPECT_EQ(f.call("GET", "/velkor2/api/auth/time").status, 200);
    // The dead server still answers, but with 503 and a JSON detail, and the request is counted
    // for it below.
    const Reply dead = f.call("GET", "/velkor-morto/api/auth/time");
    EXPECT_EQ(dead.status, 503);
    EXPECT_EQ(dead.body, R"({"detail":"servidor fora do ar"})");
    // Maps a relay socket's path to the name of the server it belongs to. The dead server has no
    // relay, so its path gives an empty result.
    EXPECT_EQ(Router::relayServer("/velkor/ws/orderbook"), "central");
    EXPECT_EQ(Router::relayServer("/velkor2/ws/orderbook"), "segundo");
    EXPECT_FALSE(Router::relayServer("/velkor-morto/ws/orderbook"));
    // Reports an open relay directly, with no socket involved; it accounts for the single relay
    // counted under segundo.
    f.sim->router().relayOpened("segundo");
    const auto state = json::parse(f.call("GET", "/admin/servidor").body);
    ASSERT_TRUE(state);
    // Five requests from the table, one after the bad scripts and one without a wallet make 7. The
    // one scripted to fail and the one refused with 400 count as well.
    EXPECT_EQ(json::integerOf(*state, "atribuicoes"), 7);
    EXPECT_EQ(json::stringOf(*state, "carteira"), "");
    // The same seven requests went to central. segundo had two, of which one was a book, and morto
    // had the one that got 503. The admin calls are not counted for any server.
    EXPECT_EQ(json::write(*json::member(*state, "servidores")),
              R"({"central":{"pedidos":7,"livros":0,"relays":0},"morto":{"pedidos":1,"livros":0,"relays":0},)"
              R"("segundo":{"pedidos":2,"livros":1,"relays":1}})");
}

TEST(World, SameSeedSameWorldAndEveryKindOfMarketIsThere)
{
    // a and b share seed and time, while c differs in the seed alone. So a match between a and b
    // shows repeatability, and a difference from c shows that the seed is really used.
    const World a = World::generate(5, 1'767'225'600'000);
    const World b = World::generate(5, 1'767'225'600'000);
    const World c = World::generate(6, 1'767'225'600'000);
    ASSERT_EQ(a.markets().size(), b.markets().size());
    for (std::size_t i = 0; i < a.markets().size(); ++i) {
        EXPECT_EQ(a.markets()[i].tokenIds, b.markets()[i].tokenIds);
        EXPECT_EQ(a.markets()[i].fair, b.markets()[i].fair);
    }
    EXPECT_NE(a.markets()[0].tokenIds, c.markets()[0].tokenIds);

    const auto& ev = a.events();
    const auto& mk = a.markets();
    const auto anyEvent = [&](auto pred) { return std::any_of(ev.begin(), ev.end(), pred); };
    const auto anyMarket = [&](auto pred) { return std::any_of(mk.begin(), mk.end(), pred); };
    // Must equal the time given to generate, because the start windows below are measured from it.
    const Millis now = 1'767'225'600'000;
    EXPECT_TRUE(anyEvent([](const EventInfo& e) { return e.live; }));
    EXPECT_TRUE(anyEvent([&](const EventInfo& e) { return e.sports() && !e.live && e.startMs > now && e.startMs < now + 4 * 3'600'000; }));
    EXPECT_TRUE(anyEvent([&](const EventInfo& e) { return e.sports() && e.startMs > now + 24 * 3'600'000 && e.startMs < now + 30 * 3'600'000; }));
    for (const char* tag : {"soccer", "tennis", "basketball", "politics", "crypto", "pop-culture", "business", "science"})
        EXPECT_TRUE(anyEvent([&](const EventInfo& e) {
            // Tags are pairs, and the comparison uses the first half of each.
            return std::any_of(e.tags.begin(), e.tags.end(), [&](const auto& t) { return t.first == tag; });
        })) << tag;
    EXPECT_TRUE(anyEvent([](const EventInfo& e) { return e.negRisk && !e.sports(); }));
    EXPECT_TRUE(anyMarket([](const MarketInfo& m) { return m.tick == 10; }));
    EXPECT_EQ(std::count_if(mk.begin(), mk.end(), [](const MarketInfo& m) { return m.version == "v2"; }), 1);
    EXPECT_TRUE(anyMarket([](const MarketInfo& m) { return m.sportsMarketType.rfind("first_half", 0) == 0; }));
    // Looks in the event right after the one that owns the first market, so it relies on the order
    // in which events are generated. At least three totals markets are expected there.
    EXPECT_GE(std::count_if(mk.begin(), mk.end(), [&](const MarketInfo& m) { return m.sportsMarketType == "totals" && m.event == mk[0].event + 1; }), 3);
    std::set<std::string> tokens;
    for (const auto& m : mk) {
        EXPECT_EQ(m.conditionId.size(), 66u);
        tokens.insert(m.tokenIds[0]);
        tokens.insert(m.tokenIds[1]);
        EXPECT_EQ(m.tokenIds[0].size(), 77u);
    }
    // A set drops duplicates, so reaching twice the number of markets proves that no token id
    // occurs twice, neither within a market nor between markets.
    EXPECT_EQ(tokens.size(), 2 * mk.size());
}

TEST(Traders, SameSeedSameTrading)
{
    SimFixture a(3);
    SimFixture b(3);
    // Both sides must take the same number of steps, because each action moves the trading on from
    // the state before it.
    a.sim->traders().act(300);
    b.sim->traders().act(300);
    // Guards against an empty success: two worlds without any trade would also compare equal.
    EXPECT_GT(a.exchange().nextTradeSeq(), 1u);
    EXPECT_EQ(a.exchange().nextTradeSeq(), b.exchange().nextTradeSeq());
    // Samples every seventh market, comparing the book text of its first token.
    for (std::size_t m = 0; m < a.exchange().marketCount(); m += 7)
        EXPECT_EQ(a.bookText(a.exchange().market(m).tokenIds[0]), b.bookText(b.exchange().market(m).tokenIds[0]));
}

TEST(Traders, RunOnTheirTimerAndChangeTicks)
{
    SimFixture f;
    // Both settings are made before start. At a rate of 100, the 3000 ms below come to about 300
    // actions, and the bound of 290 leaves a little room at the edges.
    f.sim->traders().setRate(100);
    f.sim->traders().setTickChangeEveryMs(1000);
    std::vector<Pips> before;
    for (std::size_t m = 0; m < f.exchange().marketCount(); ++m)
        before.push_back(f.exchange().book(m).tick());
    f.sim->traders().start();
    // Moves the fixture's clock, so three seconds of trading pass without a real wait.
    f.time.advance(3000);
    EXPECT_GE(f.sim->traders().actions(), 290u);
    std::size_t changed = 0;
    for (std::size_t m = 0; m < f.exchange().marketCount(); ++m)
        changed += f.exchange().book(m).tick() != before[m] ? 1 : 0;
    // The count is of markets whose tick differs at the end, so several changes to one market
    // count once at most. One is therefore enough, although about three changes are due in the
    // window.
    EXPECT_GE(changed, 1u);
    f.sim->traders().stop();
    // Taken after stop. A timer still running would add some 300 actions during the next 3000 ms.
    const auto actions = f.sim->traders().actions();
    f.time.advance(3000);
    EXPECT_EQ(f.sim->traders().actions(), actions);
}
