// Store writes and reads: the durable file (WAL, full sync) against the in-memory store as baseline; the
// engine thread's share of one write beside the commit (fsync) that the writer thread does for it.
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "runtime/VirtualTime.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

const std::string kRecord = R"({"fontSize":11,"oddBoost":0,"rowHeight":18,"fontFamily":"tahoma","colors":{}})";

void writes(benchmark::State& state, const QString& path)
{
    QString error;
    auto store = velkor::KvStore::open(path, velkor::KvStore::kDefaultQuotaBytes, &error);
    if (!store) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->set("velkor_ladder_skin", kRecord + std::to_string(i++ % 64)));
}

void BM_WriteDurableFile(benchmark::State& state)
{
    QTemporaryDir dir;
    writes(state, dir.filePath(QStringLiteral("store.sqlite")));
}
BENCHMARK(BM_WriteDurableFile)->Unit(benchmark::kMicrosecond);

void BM_WriteInMemoryBaseline(benchmark::State& state) { writes(state, QStringLiteral(":memory:")); }
BENCHMARK(BM_WriteInMemoryBaseline)->Unit(benchmark::kMicrosecond);

// One write at a time, as the engine makes them: only the call is timed; its commit is waited for
// untimed, so every write finds the writer idle.
void BM_EngineThreadPerWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    QString error;
    auto store = velkor::KvStore::open(dir.filePath(QStringLiteral("store.sqlite")), velkor::KvStore::kDefaultQuotaBytes, &error);
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store->set("velkor_ladder_skin", kRecord + std::to_string(i++ % 64));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        store->flush();
    }
}
// A fixed count: each untimed commit costs an fsync, which the timed part would otherwise multiply.
BENCHMARK(BM_EngineThreadPerWrite)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One write until it is committed to the file (the fsync the writer thread does).
void BM_CommitLatency(benchmark::State& state)
{
    QTemporaryDir dir;
    QString error;
    auto store = velkor::KvStore::open(dir.filePath(QStringLiteral("store.sqlite")), velkor::KvStore::kDefaultQuotaBytes, &error);
    int i = 0;
    for (auto _ : state) {
        store->set("velkor_ladder_skin", kRecord + std::to_string(i++ % 64));
        store->flush();
    }
}
BENCHMARK(BM_CommitLatency)->Unit(benchmark::kMicrosecond);

void BM_Read(benchmark::State& state)
{
    QTemporaryDir dir;
    QString error;
    auto store = velkor::KvStore::open(dir.filePath(QStringLiteral("s.sqlite")), velkor::KvStore::kDefaultQuotaBytes, &error);
    for (int i = 0; i < 1000; ++i)
        store->set("velkor_vol_" + std::to_string(i), kRecord);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->get("velkor_vol_" + std::to_string(i++ % 1000)));
}
BENCHMARK(BM_Read);

void BM_SweepThousandCaches(benchmark::State& state)
{
    QString error;
    auto store = velkor::KvStore::open(QStringLiteral(":memory:"), velkor::KvStore::kDefaultQuotaBytes, &error);
    for (int i = 0; i < 1000; ++i)
        store->set("velkor_vol_" + std::to_string(i), R"({"ts":1800000000000,"v":[]})");
    velkor::VirtualTime vt;
    velkor::LocalStorage storage(*store, vt);
    for (auto _ : state)
        benchmark::DoNotOptimize(storage.sweepExpiredCaches(1'800'000'000'001)); // nothing expires
}
BENCHMARK(BM_SweepThousandCaches)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
