#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <string>

using namespace velkor;

namespace {

constexpr Millis kNow = 1'800'000'000'000;
constexpr Millis kMinute = 60'000;

std::unique_ptr<KvStore> memoryStore(std::int64_t quota = KvStore::kDefaultQuotaBytes)
{
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), quota, &error);
    EXPECT_TRUE(store) << error.toStdString();
    return store;
}

std::string stamped(const char* field, Millis t) { return std::string("{\"") + field + "\":" + std::to_string(t) + ",\"v\":[]}"; }

} // namespace

struct SweepCase {
    const char* name;
    std::string key;
    std::string value;
    bool removed;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepTest, ExpiresByRule)
{
    auto store = memoryStore();
    VirtualTime vt;
    LocalStorage storage(*store, vt);
    const auto& c = GetParam();
    ASSERT_TRUE(store->set(c.key, c.value));
    ASSERT_TRUE(store->set("velkor_theme", "elegant"));
    const auto result = storage.sweepExpiredCaches(kNow);
    EXPECT_EQ(result.removidas, c.removed ? 1 : 0);
    EXPECT_EQ(store->get(c.key).has_value(), !c.removed);
    EXPECT_EQ(store->get("velkor_theme"), "elegant");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SweepTest,
    ::testing::Values(
        SweepCase{"VolOlderThanTtl", "velkor_vol_1", stamped("ts", kNow - 721 * kMinute), true},
        SweepCase{"VolExactlyTtlIsExpired", "velkor_vol_2", stamped("ts", kNow - 720 * kMinute), true},
        SweepCase{"VolJustInside", "velkor_vol_3", stamped("ts", kNow - 720 * kMinute + 1), false},
        SweepCase{"VolWithoutTs", "velkor_vol_4", "{\"v\":[[0.5,10]]}", true},
        SweepCase{"VolTsNotNumeric", "velkor_vol_5", "{\"ts\":\"1800000000000\"}", true},
        SweepCase{"VolNotJson", "velkor_vol_6", "not json{", true},
        SweepCase{"VolEmpty", "velkor_vol_7", "", true},
        SweepCase{"FeeUsesAtAndSevenDays", "velkor_marketfee_c1", stamped("at", kNow - 10079 * kMinute), false},
        SweepCase{"FeeExpired", "velkor_marketfee_c2", stamped("at", kNow - 10080 * kMinute), true},
        SweepCase{"FeeWithTsOnlyIsExpired", "velkor_marketfee_c3", stamped("ts", kNow), true},
        SweepCase{"UnknownPrefixUntouched", "velkor_volume_x", "not json", false},
        SweepCase{"PnlNotSwept", "velkor_pnl_c1", "garbage", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LocalStorage, SweepReportsFreedKilobytesAndSize)
{
    auto store = memoryStore();
    VirtualTime vt;
    LocalStorage storage(*store, vt);
    const std::string big(1000, 'x'); // (11 + 1000 + ...) chars
    ASSERT_TRUE(store->set("velkor_vol_9", "{\"ts\":0,\"p\":\"" + big + "\"}"));
    ASSERT_TRUE(store->set("velkor_lang", "{\"lang\":\"en\"}"));
    const auto bytesVol = KvStore::entryBytes("velkor_vol_9", *store->get("velkor_vol_9"));
    EXPECT_EQ(storage.storageSizeKB(), static_cast<std::int64_t>((store->sizeBytes() + 512) / 1024));
    const auto result = storage.sweepExpiredCaches(kNow);
    EXPECT_EQ(result.removidas, 1);
    EXPECT_EQ(result.kbLiberados, (bytesVol + 512) / 1024);
    EXPECT_EQ(storage.lastSweepMs(), kNow);
}

TEST(LocalStorage, FullStoreSweepsOnceThenBacksOff)
{
    // Room for about two small records: the expired cache must go before a new one fits.
    auto store = memoryStore(400);
    VirtualTime vt;
    LocalStorage storage(*store, vt);
    const std::string expired = stamped("ts", kNow - 800 * kMinute);
    ASSERT_TRUE(store->set("velkor_vol_1", expired + std::string(60, ' ')));
    ASSERT_TRUE(store->set("velkor_lang", std::string(60, 'a')));
    const std::string record(70, 'b');

    EXPECT_TRUE(storage.safeWrite("velkor_ladder_skin", record, kNow)); // swept, retried, stored
    EXPECT_FALSE(store->get("velkor_vol_1"));
    EXPECT_EQ(store->get("velkor_ladder_skin"), record);

    ASSERT_TRUE(store->set("velkor_vol_2", expired));
    EXPECT_FALSE(storage.safeWrite("velkor_ladder_layout", std::string(120, 'c'), kNow + 59'999));
    EXPECT_TRUE(store->get("velkor_vol_2")) << "no second sweep within the back-off";
    EXPECT_EQ(storage.lastSweepMs(), kNow);

    EXPECT_TRUE(storage.safeWrite("velkor_ladder_layout", std::string(20, 'c'), kNow + 60'000));
    EXPECT_FALSE(store->get("velkor_vol_2"));
}

TEST(KvStore, QuotaCountsTwoBytesPerUtf16UnitAndRefusalChangesNothing)
{
    auto store = memoryStore(2 * (3 + 4));
    EXPECT_EQ(utf16Length("aé€😀"), 5);        // the emoji is a surrogate pair
    EXPECT_TRUE(store->set("key", "abcd"));      // exactly the quota
    EXPECT_FALSE(store->set("key", "abcde"));
    EXPECT_FALSE(store->set("k2", ""));
    EXPECT_EQ(store->get("key"), "abcd");
    EXPECT_EQ(store->sizeBytes(), 14);
}

TEST(KvStore, NotifiesCommittedChangesWithTheirOrigin)
{
    auto store = memoryStore();
    std::vector<StoreChange> seen;
    const int id = store->subscribe([&](const StoreChange& c) { seen.push_back(c); });
    store->set("velkor_lang", "{\"lang\":\"en\"}", "main");
    store->remove("velkor_lang", "ladder-1");
    store->remove("absent");
    store->clear();
    store->unsubscribe(id);
    store->set("x", "y");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].origin, "main");
    EXPECT_EQ(seen[0].value, "{\"lang\":\"en\"}");
    EXPECT_EQ(seen[1].key, "velkor_lang");
    EXPECT_FALSE(seen[1].value);
    EXPECT_EQ(seen[1].origin, "ladder-1");
    EXPECT_TRUE(seen[2].key.empty());
}

TEST(KvStore, ReopenedFileKeepsEntriesAndSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    std::int64_t size = 0;
    {
        QString error;
        auto store = KvStore::open(path, KvStore::kDefaultQuotaBytes, &error);
        ASSERT_TRUE(store) << error.toStdString();
        store->set("velkor_theme", "elegant");
        store->set("velkor_lang", "{\"lang\":\"ção\"}");
        store->remove("velkor_theme");
        size = store->sizeBytes();
    }
    QString error;
    auto store = KvStore::open(path, KvStore::kDefaultQuotaBytes, &error);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->keys(), std::vector<std::string>{"velkor_lang"});
    EXPECT_EQ(store->get("velkor_lang"), "{\"lang\":\"ção\"}");
    EXPECT_EQ(store->sizeBytes(), size);
}

TEST(KvStore, OpenRefusesAnUnusablePath)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(KvStore::open(dir.filePath(QStringLiteral("missing/dir/store.sqlite")), 1000, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(KvStore, EveryAcknowledgedWriteSurvivesAKill)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    QProcess writer;
    writer.start(QStringLiteral(STORE_CRASH_WRITER), {path});
    ASSERT_TRUE(writer.waitForStarted(10'000));
    long lastAck = -1;
    QByteArray pending;
    // Bounded wait for enough acknowledgements, then kill mid-stream.
    for (int round = 0; round < 300 && lastAck < 150; ++round) {
        if (!writer.waitForReadyRead(100))
            continue;
        pending += writer.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.startsWith("ack "))
                lastAck = line.mid(4).toLong();
        }
    }
    writer.kill();
    writer.waitForFinished(10'000);
    pending += writer.readAllStandardOutput();
    for (const QByteArray& line : pending.split('\n'))
        if (line.startsWith("ack "))
            lastAck = line.mid(4).toLong();
    ASSERT_GE(lastAck, 150) << "the writer did not get far enough";

    QString error;
    auto store = KvStore::open(path, 1LL << 40, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const std::string payload(200, 'x');
    for (long i = 0; i <= lastAck; ++i)
        ASSERT_EQ(store->get("k" + std::to_string(i)), payload + std::to_string(i)) << "lost acknowledged write " << i;
}
