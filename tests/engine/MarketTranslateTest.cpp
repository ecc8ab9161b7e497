/*
 * Checks how market messages become events and how those events change an order book. A frame's
 * JSON is parsed and translated into a batch for one token; the table tests turn that batch into a
 * short string, while the apply tests feed it to a BookState and look at both the state and the
 * BookChange it fills in. The silence tests stand apart: one step takes its times as input and
 * returns the next state, so no clock has to run.
 */
#include "market/BookState.h"
#include "market/MarketEvent.h"
#include "market/SilenceStep.h"
#include "runtime/Json.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace velkor;
using namespace velkor::market;
namespace bj = boost::json;

namespace {

// Frames naming "222" are dropped, while a frame or change with no asset_id is taken as this
// token's own.
const std::string kToken = "111";

MarketBatch translate(const std::string& text)
{
    MarketBatch out;
    translateMarketMessage(bj::parse(text), kToken, out);
    return out;
}

// A compact picture of a batch: one letter per event, then the levels or the trade.
std::string describe(const MarketBatch& batch)
{
    std::string s;
    // NaN never equals itself, but its name does, so a bad number can be compared as text like the
    // others.
    auto num = [](double x) { return std::isnan(x) ? std::string("NaN") : json::formatDecimal(x); };
    for (const auto& e : batch) {
        switch (e.tipo) {
        case MarketEvent::Tipo::Snapshot: s += "S"; break;
        case MarketEvent::Tipo::Delta: s += "D"; break;
        case MarketEvent::Tipo::Trade: s += "T" + num(e.price) + "x" + (e.size ? num(*e.size) : "-"); break;
        case MarketEvent::Tipo::TickSizeChange: s += "K" + num(*e.tickSize); break;
        case MarketEvent::Tipo::Error: s += "E:" + e.message; break;
        }
        if (e.tipo == MarketEvent::Tipo::Snapshot || e.tipo == MarketEvent::Tipo::Delta) {
            s += "[";
            // A side prints only when its flag is set. A flagged but empty list looks the same as
            // an absent one, so this picture can't tell the two apart.
            if (e.temBids)
                for (const auto& l : e.bids)
                    s += "b" + num(l.price) + "=" + num(l.size) + " ";
            if (e.temAsks)
                for (const auto& l : e.asks)
                    s += "a" + num(l.price) + "=" + num(l.size) + " ";
            s += "]";
        }
        s += ";";
    }
    return s;
}

struct TranslateCase {
    const char* name;
    const char* frame;
    const char* expected;
};

class TranslateTable : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateTable, Translates)
{
    EXPECT_EQ(describe(translate(GetParam().frame)), GetParam().expected) << GetParam().name;
}

// In the price_changes row the first entry stays with size 0, the second names token 222 and goes,
// the third stays despite bare numbers and no asset_id, and the fourth goes for want of a size,
// leaving D[b0.4=0 a0.61=2 ]. A price_change with nothing kept yields no event, whereas a book
// with no readable lists still yields S[].
INSTANTIATE_TEST_SUITE_P(
    Market, TranslateTable,
    ::testing::Values(
        TranslateCase{"book", R"({"event_type":"book","asset_id":"111","bids":[{"price":"0.40","size":"10"}],"asks":[{"price":"0.5","size":"3"}],"tick_size":"0.01"})",
                      "S[b0.4=10 a0.5=3 ];"},
        TranslateCase{"book of another token", R"({"event_type":"book","asset_id":"222","bids":[]})", ""},
        TranslateCase{"book without lists", R"({"event_type":"book","bids":"x"})", "S[];"},
        TranslateCase{"price_changes keeps own token, needs side price size",
                      R"({"event_type":"price_change","price_changes":[{"asset_id":"111","side":"BUY","price":"0.4","size":"0"},{"asset_id":"222","side":"SELL","price":"0.6","size":"1"},{"side":"SELL","price":0.61,"size":2},{"side":"BUY","price":"0.3"}]})",
                      "D[b0.4=0 a0.61=2 ];"},
        TranslateCase{"changes when price_changes absent", R"({"event_type":"price_change","changes":[{"side":"SELL","price":"0.7","size":"5"}]})",
                      "D[a0.7=5 ];"},
        TranslateCase{"price_change with nothing kept", R"({"event_type":"price_change","price_changes":[{"side":"HOLD","price":"0.7","size":"5"}]})", ""},
        TranslateCase{"trade without size", R"({"event_type":"last_trade_price","price":"0.45","side":"BUY"})", "T0.45x-;"},
        TranslateCase{"tick from new_tick_size", R"({"event_type":"tick_size_change","new_tick_size":"0.001","tick_size":"0.01"})", "K0.001;"},
        TranslateCase{"tick from tick_size", R"({"event_type":"tick_size_change","tick_size":"0.01"})", "K0.01;"},
        TranslateCase{"tick absent", R"({"event_type":"tick_size_change"})", ""},
        TranslateCase{"list with junk", R"([1,"x",{"event_type":"last_trade_price","price":"0.5","size":"2"},{"event_type":"other"}])", "T0.5x2;"},
        TranslateCase{"numeric asset id", R"({"event_type":"last_trade_price","asset_id":111,"price":"0.5"})", "T0.5x-;"},
        TranslateCase{"not an object", R"("book")", ""}));

TEST(MarketDecimal, SameTextSameKeyAndJunkIsNotANumber)
{
    // Prices serve as exact map keys in the book, so two spellings of one price have to parse to
    // the same double.
    EXPECT_EQ(parseDecimal("0.5"), parseDecimal("0.50"));
    EXPECT_EQ(parseDecimal(" 0.5 "), 0.5);
    // strtod would accept several of these: "0x1p-1" is 0.5 in hexadecimal, and inf and nan are
    // valid words to it. 1e999 is beyond the range of a double.
    for (const char* bad : {"", "abc", "0.5x", "inf", "nan", "0x1p-1", "1e999", "."})
        EXPECT_TRUE(std::isnan(parseDecimal(bad))) << bad;
}

TEST(MarketRelay, ReadsEventsInTheInternalForm)
{
    MarketBatch out;
    // The snapshot flag separates S from D, and a null size counts as missing. The
    // last_trade_price inside the first event adds no trade of its own and the unknown type is
    // skipped, so five entries give four events.
    readRelayEvents(bj::parse(R"({"events":[{"type":"orderbook_update","snapshot":true,"bids":[{"price":"0.1","size":"1"}],"last_trade_price":"0.1"},{"type":"orderbook_update","asks":[{"price":"0.2","size":"0"}]},{"type":"price_update","price":"0.3","size":null},{"type":"error","message":"mercado pausado"},{"type":"zzz"}]})"),
                    out);
    EXPECT_EQ(describe(out), "S[b0.1=1 ];D[a0.2=0 ];T0.3x-;E:mercado pausado;");
    MarketBatch none;
    readRelayEvents(bj::parse(R"({"type":"pong"})"), none);
    EXPECT_TRUE(none.empty());
}

// ---- batch application ----

BookState bookWith(const std::string& frame)
{
    BookState s;
    BookChange c;
    s.apply(translate(frame), c);
    return s;
}

TEST(MarketApply, EdgeCases)
{
    const std::string base = R"({"event_type":"book","bids":[{"price":"0.40","size":"10"}],"asks":[{"price":"0.42","size":"5"}]})";
    {   // size 0 for a price not in the book changes nothing
        BookState s = bookWith(base);
        BookChange c;
        s.apply(translate(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.3","size":"0"}]})"), c);
        EXPECT_TRUE(c.bids.empty());
        EXPECT_FALSE(c.best);
        EXPECT_EQ(s.bids.size(), 1u);
    }
    {   // the same tick changes nothing; a new one empties both sides
        BookState s = bookWith(base);
        BookChange same;
        // The base frame has no tick_size, so this counts as unchanged only because a new
        // BookState already holds a tick of 0.01, which "0.010" also parses to.
        s.apply(translate(R"({"event_type":"tick_size_change","new_tick_size":"0.010"})"), same);
        EXPECT_FALSE(same.tick);
        EXPECT_EQ(s.bids.size(), 1u);
        BookChange fresh;
        s.apply(translate(R"({"event_type":"tick_size_change","new_tick_size":"0.001"})"), fresh);
        EXPECT_TRUE(fresh.tick);
        EXPECT_TRUE(s.bids.empty());
        EXPECT_TRUE(s.asks.empty());
        // Empty sides read as bid 0 and ask 1 instead of keeping the old 0.40 and 0.42.
        EXPECT_EQ(s.bestBid, 0);
        EXPECT_EQ(s.bestAsk, 1);
        EXPECT_FALSE(s.crossed());
    }
    {   // a trade without size moves price, history and direction, adds no volume
        BookState s;
        BookChange c;
        // The move from 0.40 to 0.45 gives direction 1. Both trades enter the history, but only
        // the one with a size appears in the change's trades.
        s.apply(translate(R"([{"event_type":"last_trade_price","price":"0.40","size":"3"},{"event_type":"last_trade_price","price":"0.45"}])"), c);
        EXPECT_EQ(s.lastTradePrice, 0.45);
        EXPECT_EQ(s.tradeHistory.size(), 2u);
        EXPECT_EQ(s.tradeDirByPrice.at(0.45), 1);
        EXPECT_EQ(s.volumeByPrice.size(), 1u);
        EXPECT_EQ(c.trades.size(), 1u);
    }
    {   // two trades at one price: the second has direction 0, the first one's mark stays
        BookState s;
        BookChange c;
        // Each trade is compared with the one before: 0.5 after 0.40 is up, 0.50 after 0.5 is
        // level. A level trade does not overwrite the direction stored for its price.
        s.apply(translate(R"([{"event_type":"last_trade_price","price":"0.40"},{"event_type":"last_trade_price","price":"0.5"},{"event_type":"last_trade_price","price":"0.50"}])"), c);
        EXPECT_EQ(s.tradeHistory.back().dir, 0);
        EXPECT_EQ(s.tradeHistory[1].dir, 1);
        EXPECT_EQ(s.tradeDirByPrice.at(0.5), 1);
    }
    {   // "0.5" and "0.50" are one level; a later delta for it sets its size
        BookState s = bookWith(R"({"event_type":"book","bids":[{"price":"0.5","size":"1"}]})");
        BookChange c;
        s.apply(translate(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"0.50","size":"9"}]})"), c);
        EXPECT_EQ(s.bids.size(), 1u);
        EXPECT_EQ(s.bids.at(0.5), 9);
    }
}

TEST(MarketApply, BadLevelsChangeNothingAndNeverLeaveASizeAtOrBelowZero)
{
    BookState s = bookWith(R"({"event_type":"book","bids":[{"price":"0.40","size":"10"},{"price":"x","size":"1"},{"price":"0.3","size":"-2"},{"price":"0.2","size":"0"}],"asks":[{"price":"0.6"}]})");
    EXPECT_EQ(s.bids.size(), 1u);
    EXPECT_TRUE(s.asks.empty());
    BookChange c;
    // The first two changes are ignored, as "abc" is no price and "x" no size, so 0.41 never
    // enters the book. The last one takes away the only bid.
    s.apply(translate(R"({"event_type":"price_change","changes":[{"side":"BUY","price":"abc","size":"3"},{"side":"BUY","price":"0.41","size":"x"},{"side":"BUY","price":"0.40","size":"-1"}]})"), c);
    EXPECT_TRUE(s.bids.empty()) << "a negative size removes the level rather than keeping it";
    EXPECT_EQ(s.bestBid, 0);
}

TEST(MarketApply, HistoryKeepsTheLastSixty)
{
    BookState s;
    BookChange c;
    MarketBatch batch;
    // Prices run from 0.01 to 0.70. Keeping 60 of the 70 drops the first ten, so the oldest one
    // left is 11 / 100.0, the same double as 0.11.
    for (int i = 1; i <= 70; ++i) {
        MarketEvent e;
        e.tipo = MarketEvent::Tipo::Trade;
        e.price = i / 100.0;
        batch.push_back(e);
    }
    s.apply(batch, c);
    ASSERT_EQ(s.tradeHistory.size(), 60u);
    EXPECT_EQ(s.tradeHistory.front().price, 0.11);
}

// ---- silence watch ----

struct SilenceCase {
    const char* name;
    SilenceInput in;
    SilenceOutput out;
};

class SilenceTable : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SilenceTable, Steps)
{
    const auto& c = GetParam();
    const SilenceOutput got = silenceStep(c.in);
    EXPECT_EQ(got.proximo, c.out.proximo) << c.name;
    EXPECT_EQ(got.curar, c.out.curar) << c.name;
    // Has to be an ASSERT, because both lines are dereferenced next and one of them could be an
    // empty optional.
    ASSERT_EQ(got.linha.has_value(), c.out.linha.has_value()) << c.name;
    if (got.linha) {
        EXPECT_EQ(got.linha->tipo, c.out.linha->tipo) << c.name;
        EXPECT_EQ(got.linha->ms, c.out.linha->ms) << c.name;
    }
}

SilenceInput at(SilenceState s, bool conectado, std::optional<Millis> ultimo, Millis agora, std::optional<Millis> cura = {})
{
    SilenceInput in;
    in.estado = s;
    in.conectado = conectado;
    in.ultimoEventoEm = ultimo;
    in.agora = agora;
    in.ultimaCuraEm = cura;
    return in;
}

using L = SilenceLine;
// In the state, the first number is when the silence began and the second when it was last
// reported. An event at 50000 ends a silence from 1000 with 49000 ms, measured to the event and
// not to the current 55000. From {0, 20000}, time 45000 brings a cure but no line, 25 s after the
// last report; 80000, 60 s after it, brings the line again. A cure 100 s ago holds back another,
// one 120 s ago does not.
INSTANTIATE_TEST_SUITE_P(
    Market, SilenceTable,
    ::testing::Values(
        SilenceCase{"ended by an event", at({1000, 30000}, true, 50000, 55000), {{}, L{L::Tipo::Terminou, 49000}, false}},
        SilenceCase{"ended even when closed", at({1000, 30000}, false, 50000, 55000), {{}, L{L::Tipo::Terminou, 49000}, false}},
        SilenceCase{"not connected", at({1000, 30000}, false, 1000, 55000), {{}, std::nullopt, false}},
        SilenceCase{"no event yet", at({}, true, std::nullopt, 90000), {{}, std::nullopt, false}},
        SilenceCase{"19.999 s: quiet", at({}, true, 1, 20000), {{}, std::nullopt, false}},
        SilenceCase{"20 s: reported", at({}, true, 0, 20000), {{0, 20000}, L{L::Tipo::Comecou, 20000}, false}},
        SilenceCase{"45 s: cured", at({0, 20000}, true, 0, 45000), {{0, 20000}, std::nullopt, true}},
        SilenceCase{"45 s after a cure 100 s ago: not cured", at({0, 20000}, true, 0, 45000, -55000), {{0, 20000}, std::nullopt, false}},
        SilenceCase{"45 s after a cure 120 s ago: cured", at({0, 20000}, true, 0, 45000, -75000), {{0, 20000}, std::nullopt, true}},
        SilenceCase{"80 s: repeated", at({0, 20000}, true, 0, 80000, 45000), {{0, 80000}, L{L::Tipo::Segue, 80000}, false}},
        SilenceCase{"first line at 50 s also cures", at({}, true, 0, 50000), {{0, 50000}, L{L::Tipo::Comecou, 50000}, true}}));

} // namespace
