// A user-channel trade event on its way to the window's position slice: the message read into events, the
// trade applied to the window's accounting, and the `conta` slice value built and handed to the window's
// SliceHub — beside a bare Boost.JSON parse of the same frame (baseline). The argument is the virtual time
// between events: at 1 s the live-fills list holds two minutes of one fill a second (120 fills, every one in
// the slice), at 20 s it holds six.
#include "diag/DiagLog.h"
#include "bridge/SliceHub.h"
#include "exchange/PositionAccounting.h"
#include "exchange/UserChannel.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <boost/json/parse.hpp>

#include <benchmark/benchmark.h>

#include <QString>

#include <memory>
#include <string>

namespace {

using namespace velkor;

const std::string kMain = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
const std::string kOpp = "52114319501245915516055106046884209969926127482827954674443846427813813222426";

// A taker trade of the account as the exchange's user channel sends it (about 1 KB), two maker legs.
std::string tradeFrame(int n)
{
    const bool buy = n % 2 == 0;
    return R"({"event_type":"trade","type":"TRADE","id":"trade-)" + std::to_string(n)
        + R"(","status":"MATCHED","trader_side":"TAKER","taker_order_id":"0x)" + std::string(63, 'a') + std::to_string(n % 10)
        + R"(","market":"0x5f65177b394277fd294cd75650044e32ba009a95022d88a0c1d565897d72f8f1","asset_id":")" + kMain
        + R"(","side":")" + (buy ? "BUY" : "SELL") + R"(","size":"10","price":"0.42","outcome":"Yes","owner":"k","fee_rate_bps":"0",)"
        + R"("transaction_hash":"0x)" + std::string(64, 'b') + R"(","matchtime":"1767225600","maker_orders":[)"
        + R"({"order_id":"0x)" + std::string(64, 'c') + R"(","asset_id":")" + kMain + R"(","side":")" + (buy ? "SELL" : "BUY")
        + R"(","matched_amount":"6","price":"0.42","owner":"m1","outcome":"Yes"},)"
        + R"({"order_id":"0x)" + std::string(64, 'd') + R"(","asset_id":")" + kOpp + R"(","side":")" + (buy ? "BUY" : "SELL")
        + R"(","matched_amount":"4","price":"0.58","owner":"m2","outcome":"No"}]})";
}

void BM_BareParse(benchmark::State& state)
{
    const std::string frame = tradeFrame(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::json::parse(frame));
}
BENCHMARK(BM_BareParse);

// Stage 0: read and apply only; 1: also build the slice value; 2: also hand it to the SliceHub.
void run(benchmark::State& state, int stages)
{
    VirtualTime vt;
    DiagLog diag(vt);
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
    LocalStorage storage(*store, vt);
    std::uint64_t sent = 0;
    SliceHub slices(vt, vt, [&sent](std::string) { ++sent; });
    slices.subscribe("conta");
    PositionAccounting::Effects fx;
    PositionAccounting accounting(vt, vt, diag, storage, PositionAccounting::Market{kMain, kOpp, {}, "0xabc"}, std::move(fx));
    int n = 0;
    std::string frame = tradeFrame(n);
    for (auto _ : state) {
        for (const auto& e : readUserMessage(frame))
            if (e.concerns(kMain, kOpp, {}) && accounting.applyTradeEvent(e.payload) && stages > 0) {
                auto value = accounting.toJson();
                if (stages > 1)
                    slices.set("conta", std::move(value));
                else
                    benchmark::DoNotOptimize(value);
            }
        state.PauseTiming();
        frame = tradeFrame(++n); // every trade is new
        vt.advance(state.range(0));
        state.ResumeTiming();
    }
    state.counters["slices"] = static_cast<double>(sent);
}
void BM_TradeEventToPositionSlice(benchmark::State& state) { run(state, 2); }
void BM_TradeEventApplied(benchmark::State& state) { run(state, 0); }
void BM_TradeEventSliceValue(benchmark::State& state) { run(state, 1); }
BENCHMARK(BM_TradeEventToPositionSlice)->Arg(1'000)->Arg(20'000);
BENCHMARK(BM_TradeEventApplied)->Arg(1'000)->Arg(20'000);
BENCHMARK(BM_TradeEventSliceValue)->Arg(1'000)->Arg(20'000);

} // namespace

BENCHMARK_MAIN();
