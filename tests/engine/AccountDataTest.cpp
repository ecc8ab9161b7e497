/*
 * Checks how market fees are fetched and cached, how position rows become entries with totals, and
 * how order, cancel and fill answers are read from JSON. The fee tests run a real MarketFeeCache
 * over an in-memory store, scripted HTTP answers and a virtual clock, then look at the callback's
 * value, the number of requests and the stored record. The other tests pass literal JSON straight
 * to the reader functions and need no fixture.
 */
#include "exchange/AnswerReaders.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketFeeCache.h"
#include "exchange/PositionEntries.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "support/FakeHttp.h"

#include <gtest/gtest.h>

using namespace velkor;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;

namespace {

const std::string kCondition = "0x" + std::string(64, 'c');
// Tests read and write the store directly under this key, so it must equal the key MarketFeeCache
// uses.
const std::string kFeeKey = "velkor_marketfee_" + kCondition;
constexpr Millis kDay = 86'400'000;

using FeeRead = std::optional<std::optional<FeeDescriptor>>;
// The outer optional is set and the inner one empty: the callback ran and reported no descriptor.
// A default FeeRead means that the callback never ran.
const FeeRead kNone = std::optional<FeeDescriptor>();

// Members are built in declaration order, so vt exists before http takes it, and http before
// client. Destruction runs in reverse, so the cache goes before the storage, client and clock it
// was given.
struct FeeWorld {
    FeeWorld()
    {
        QString error;
        store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
        storage = std::make_unique<LocalStorage>(*store, vt);
        cache = std::make_unique<MarketFeeCache>(client, *storage, vt);
    }
    std::optional<std::optional<FeeDescriptor>> read(const std::string& condition)
    {
        // Stays unset unless the callback runs, either inside readMarketFee() or in runDue(), so a
        // lost answer cannot pass for kNone.
        std::optional<std::optional<FeeDescriptor>> got;
        cache->readMarketFee(condition, [&](std::optional<FeeDescriptor> fd) { got = fd; });
        vt.runDue();
        return got;
    }
    VirtualTime vt;
    FakeHttp http{vt};
    ExchangeClient client{http, "https://clob", "https://data"};
    std::unique_ptr<KvStore> store;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<MarketFeeCache> cache;
};

} // namespace

struct FeeCase {
    const char* name;
    std::string answer;
    std::optional<FeeDescriptor> fd;
};
// googletest finds this by argument-dependent lookup, so it has to stay in FeeCase's namespace;
// failures then show the case name instead of raw bytes.
void PrintTo(const FeeCase& c, std::ostream* os) { *os << c.name; }

class AccountMarketFee : public ::testing::TestWithParam<FeeCase> {};

TEST_P(AccountMarketFee, ReadsTheDescriptorAndKeepsItSevenDays)
{
    const auto& c = GetParam();
    FeeWorld w;
    w.http.script("GET", "https://clob/clob-markets/" + kCondition, jsonResponse(200, c.answer));
    EXPECT_EQ(w.read(kCondition), FeeRead(c.fd));
    // The answer, also an absent descriptor, is reused from memory, then from the store after a restart.
    EXPECT_EQ(w.read(kCondition), FeeRead(c.fd));
    // A new cache starts with empty memory while store and storage live on, which imitates a
    // restart. The next read can avoid a request only by using the stored record.
    w.cache = std::make_unique<MarketFeeCache>(w.client, *w.storage, w.vt);
    w.vt.advance(7 * kDay - 1);
    EXPECT_EQ(w.read(kCondition), FeeRead(c.fd));
    EXPECT_EQ(w.http.calls().size(), 1u);
    const auto record = json::parse(*w.store->get(kFeeKey));
    // This is the clock's time at the first read, before the advance, so reading a record does not
    // extend its seven days.
    EXPECT_EQ(json::integerOf(*record, "at"), 1'767'225'600'000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountMarketFee,
    ::testing::Values(FeeCase{"Full", R"({"fd":{"r":0.02,"e":2,"to":false}})", FeeDescriptor{0.02, 2, false}},
                      FeeCase{"Defaults", R"({"fd":{"r":"0.03"}})", FeeDescriptor{0.03, 1, true}},
                      FeeCase{"ZeroRateIsNone", R"({"fd":{"r":0,"e":1}})", std::nullopt},
                      FeeCase{"Absent", R"({"condition_id":"x"})", std::nullopt},
                      FeeCase{"NotAnObject", R"({"fd":[1]})", std::nullopt}),
    [](const ::testing::TestParamInfo<FeeCase>& p) { return std::string(p.param.name); });

TEST(AccountMarketFeeCache, ExpiredRecordsAreRemovedAndFailuresAreNotStored)
{
    FeeWorld w;
    // The age is exactly seven days, which already counts as expired; the test above still accepts
    // one millisecond less. Were this record used, the read would give rate 0.5.
    w.store->set(kFeeKey, R"({"at":)" + std::to_string(w.vt.wallMs() - 7 * kDay) + R"(,"fd":{"r":0.5}})");
    w.http.script("GET", "https://clob/clob-markets/", jsonResponse(503, ""));
    // A failed request still calls back, with no descriptor. Unlike an answer without "fd", it is
    // not remembered, so the next read sends a second request.
    EXPECT_EQ(w.read(kCondition), kNone);
    EXPECT_FALSE(w.store->get(kFeeKey)); // expired: removed; failed: nothing stored
    w.http.script("GET", "https://clob/clob-markets/", jsonResponse(200, R"({"fd":{"r":0.01}})"));
    EXPECT_EQ(w.read(kCondition), FeeRead(FeeDescriptor{0.01, 1, true}));
    EXPECT_EQ(w.http.calls().size(), 2u);

    // A bad condition id asks nothing and stores nothing.
    const auto before = w.store->keys().size();
    // The last two ids have the full 66 characters, so a length check alone would let them
    // through: one ends in a non-hex character, the other lacks the 0x prefix.
    for (const std::string& bad : std::vector<std::string>{"", "0x12", "0x" + std::string(63, 'c') + "/", "../" + std::string(63, 'c')})
        EXPECT_EQ(w.read(bad), kNone) << bad;
    EXPECT_EQ(w.http.calls().size(), 2u);
    EXPECT_EQ(w.store->keys().size(), before);
}

TEST(AccountMarketFeeCache, AStoredTimeOutOfRangeIsRefused)
{
    FeeWorld w;
    const std::string now = std::to_string(w.vt.wallMs());
    // Each "at" is pasted into the record as raw JSON. 9.3e18 lies just above the largest signed
    // 64-bit integer, about 9.22e18, and its negative just below the smallest. One millisecond
    // ahead of the clock is refused, while an age of zero is accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1e300", false}, {"-1e300", false}, {"\"NaN\"", false}, {"9.3e18", false}, {"-9.3e18", false},
        {std::to_string(w.vt.wallMs() + 1), false}, // written in the future
        {now, true},
    };
    for (const auto& [at, usable] : cases) {
        SCOPED_TRACE(at);
        // Without a fresh cache, the descriptor remembered from the previous case would answer and
        // the stored record would go unread.
        w.cache = std::make_unique<MarketFeeCache>(w.client, *w.storage, w.vt);
        w.store->set(kFeeKey, R"({"at":)" + at + R"(,"fd":{"r":0.5}})");
        const auto calls = w.http.calls().size();
        if (!usable)
            w.http.script("GET", "https://clob/clob-markets/", jsonResponse(200, R"({"fd":{"r":0.01}})"));
        // The rate shows the source: 0.5 comes from the stored record, 0.01 from the scripted
        // answer.
        EXPECT_EQ(w.read(kCondition), FeeRead(FeeDescriptor{usable ? 0.5 : 0.01, 1, true}));
        EXPECT_EQ(w.http.calls().size(), calls + (usable ? 0 : 1));
        EXPECT_EQ(json::numberOf(*json::parse(*w.store->get(kFeeKey)), "at"), static_cast<double>(w.vt.wallMs()))
            << "a refused record is replaced by the fresh answer";
    }
}

TEST(AccountMarketFeeCache, ConcurrentReadsShareOneRequest)
{
    FeeWorld w;
    // Keeps the request open until answer() is called, so all three reads overlap.
    w.http.holdUnscripted(true);
    int answers = 0;
    for (int i = 0; i < 3; ++i)
        w.cache->readMarketFee(kCondition, [&](std::optional<FeeDescriptor> fd) { answers += fd.has_value(); });
    // Has to be an ASSERT, because answer(0) below needs this call to exist.
    ASSERT_EQ(w.http.calls().size(), 1u);
    w.http.answer(0, jsonResponse(200, R"({"fd":{"r":0.02}})"));
    EXPECT_EQ(answers, 3);
}

// ---- position entries -----------------------------------------------------------------------------

TEST(AccountPositionEntries, SplitsSortsAndTotals)
{
    std::vector<boost::json::value> rows;
    for (const char* r : {
             R"({"asset":"1","size":10,"avgPrice":0.5,"curPrice":0.6,"title":"A"})",            // value 6, invested 5
             R"({"token_id":"2","size":4,"avg_price":0.25,"current_value":3,"title":"B"})",       // value 3, invested 1
             R"({"asset":"3","size":2,"avgPrice":0.5,"curPrice":0.5,"title":"C"})",               // value 1, invested 1
             R"({"asset":"4","size":3,"initialValue":2,"currentValue":3,"redeemable":true})",    // settled, worth 3
             R"({"asset":"5","size":1,"initialValue":1,"currentValue":0.001,"redeemable":true})", // settled, dust
             R"({"asset":"6","size":0,"avgPrice":0.5})",                                          // dropped: no size
             R"({"size":3})",                                                                      // dropped: no token
             R"("not a row")"}) // dropped
        rows.push_back(*json::parse(r));
    const auto e = positionEntries(rows);
    ASSERT_EQ(e.active.size(), 3u);
    // Active entries come out by falling value: 6, 3, 1.
    EXPECT_EQ(e.active[0].title, "A");
    EXPECT_EQ(e.active[1].title, "B");
    EXPECT_EQ(e.active[2].title, "C");
    // B cost 4 * 0.25 = 1 and is worth 3, a gain of 2 or 200 percent.
    EXPECT_NEAR(e.active[1].pnl, 2, 1e-12);
    EXPECT_NEAR(e.active[1].pctPnl, 200, 1e-9);
    ASSERT_EQ(e.settled.size(), 2u);
    EXPECT_EQ(e.settled[0].tokenId, "4");
    // Both settled rows are listed, but the one worth 0.001 is not counted as redeemable.
    EXPECT_EQ(e.redeemableCount, 1);
    // Totals cover the active entries only: invested 5 + 1 + 1 = 7, value 6 + 3 + 1 = 10. The
    // percentage is total gain over total invested, 3 / 7 or about 42.86, not the mean of the
    // rows' percentages.
    EXPECT_EQ(e.totals.count, 3);
    EXPECT_NEAR(e.totals.invested, 7, 1e-12);
    EXPECT_NEAR(e.totals.value, 10, 1e-12);
    EXPECT_NEAR(e.totals.pnl, 3, 1e-12);
    EXPECT_NEAR(e.totals.pctPnl, 300.0 / 7, 1e-9);
}

TEST(AccountPositionEntries, NothingInvestedGivesZeroPercent)
{
    // Without an average price the invested amount is 0 although the value is 2.5, so the
    // percentage must be set to 0 instead of dividing by zero. Empty input follows the same rule.
    const auto entry = positionEntry(*json::parse(R"({"asset":"1","size":5,"curPrice":0.5})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->invested, 0);
    EXPECT_EQ(entry->pctPnl, 0);
    EXPECT_EQ(positionEntries({}).totals.pctPnl, 0);
}

// ---- answer readers -------------------------------------------------------------------------------

TEST(AccountAnswerReaders, OrderAnswerTakesEveryIdSpelling)
{
    struct Case {
        const char* body;
        bool success;
        const char* id;
        const char* error;
    };
    // Only a JSON true counts as success; a missing field or "yes" does not. The id is read even
    // without success, "orderId" wins over "id", and "errorMsg" wins over "error".
    for (const auto& c : {Case{R"({"success":true,"orderID":"0x1","status":"live","tradeIDs":["t",3]})", true, "0x1", ""},
                          Case{R"({"success":true,"order_id":"0x2"})", true, "0x2", ""},
                          Case{R"({"orderId":"0x3","id":"0x9"})", false, "0x3", ""},
                          Case{R"({"success":false,"errorMsg":"not enough balance","error":"x"})", false, "", "not enough balance"},
                          Case{R"({"success":"yes","error":"refused"})", false, "", "refused"},
                          Case{R"([1,2])", false, "", ""}}) {
        const auto a = readOrderAnswer(*json::parse(c.body));
        EXPECT_EQ(a.success, c.success) << c.body;
        EXPECT_EQ(a.orderId, c.id) << c.body;
        EXPECT_EQ(a.errorText, c.error) << c.body;
    }
    // Amounts may be text or numbers, and trade ids that are not strings are dropped.
    const auto a = readOrderAnswer(*json::parse(R"({"makingAmount":"5.5","takingAmount":10,"tradeIDs":["t",3]})"));
    EXPECT_EQ(a.makingAmount, 5.5);
    EXPECT_EQ(a.takingAmount, 10.0);
    EXPECT_EQ(a.tradeIds, std::vector<std::string>{"t"});
}

TEST(AccountAnswerReaders, CancelAnswersNameTheOrderInAnyCase)
{
    using O = CancelAnswer::Outcome;
    struct Case {
        const char* body;
        O outcome;
        const char* reason;
    };
    // An order named in "not_canceled" is refused, with the reason left empty if it is not text. A
    // "canceled" list without the order leaves the outcome unconfirmed, whereas an answer with no
    // such list and no refusal of this order counts as canceled.
    for (const auto& c : {Case{R"({"canceled":["0xAB"],"not_canceled":{}})", O::Canceled, ""},
                          Case{R"({"canceled":[],"not_canceled":{}})", O::Unconfirmed, ""},
                          Case{R"({"canceled":["0xcd",7]})", O::Unconfirmed, ""},
                          Case{R"({"canceled":[],"not_canceled":{"0xAb":"order already canceled"}})", O::Refused, "order already canceled"},
                          Case{R"({"not_canceled":{"0xab":5}})", O::Refused, ""},
                          Case{R"({"not_canceled":{"0xcd":"not found"}})", O::Canceled, ""},
                          Case{R"({})", O::Canceled, ""},
                          Case{R"([])", O::Canceled, ""}}) {
        const auto a = readCancelAnswer(*json::parse(c.body), "0xab");
        EXPECT_EQ(a.outcome, c.outcome) << c.body;
        EXPECT_EQ(a.reason, c.reason) << c.body;
    }
}

TEST(AccountAnswerReaders, FillsNeedTokenSizeAndPrice)
{
    struct Case {
        const char* row;
        bool kept;
    };
    // Size and price may be numbers or numeric text, but size must be above zero. Either token
    // spelling will do.
    for (const auto& c : {Case{R"({"asset":"1","side":"buy","size":"2","price":"0.5","timestamp":1767225600})", true},
                          Case{R"({"token_id":"1","side":"SELL","size":2,"price":0.5,"time":"17"})", true},
                          Case{R"({"side":"BUY","size":2,"price":0.5})", false},
                          Case{R"({"asset":"1","size":0,"price":0.5})", false},
                          Case{R"({"asset":"1","size":-1,"price":0.5})", false},
                          Case{R"({"asset":"1","size":2,"price":"half"})", false},
                          Case{R"({"asset":"1","size":2,"price":null})", false},
                          Case{R"([])", false}})
        EXPECT_EQ(readFill(*json::parse(c.row)).has_value(), c.kept) << c.row;
    const auto fill = readFill(*json::parse(R"({"asset":"1","side":"buy","size":"2","price":"0.5","hash":"h","taker":true})"));
    EXPECT_EQ(fill->side, "BUY");
    // The side is upper-cased and both numbers get six decimals, so "2" and 2 produce the same
    // key. The taker flag is not part of it.
    EXPECT_EQ(fill->matchKey(), "h|1|BUY|2.000000|0.500000");
}
