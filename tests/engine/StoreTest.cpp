/*
 * Checks the key-value store and the storage layer above it: cache expiry, the quota, change
 * notices, a full write queue, and what is left after a reopen or a kill. In-memory stores serve
 * the rules, while a temporary SQLite file serves the tests that need a second connection or a
 * later reopen. A write shows in get and sizeBytes at once, but subscribers hear of it after its
 * commit, so tests flush or run the event loop before they look at the notices. Sweep times are
 * passed in as arguments, which lets the expiry limits be tested to the millisecond.
 */
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <gtest/gtest.h>

#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <string>
#include <thread>

using namespace velkor;
using velkor::testing::waitFor;

namespace {

constexpr Millis kNow = 1'800'000'000'000;
constexpr Millis kMinute = 60'000;

// Uses EXPECT because ASSERT works only in functions that return void; after a failed open the
// caller gets null.
std::unique_ptr<KvStore> memoryStore(std::int64_t quota = KvStore::kDefaultQuotaBytes)
{
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), quota, &error);
    EXPECT_TRUE(store) << error.toStdString();
    return store;
}

std::unique_ptr<KvStore> fileStore(const QString& path)
{
    QString error;
    auto store = KvStore::open(path, KvStore::kDefaultQuotaBytes, &error);
    EXPECT_TRUE(store) << error.toStdString();
    return store;
}

// The value under `key` as a separate connection to the file reads it.
std::optional<std::string> readBack(const QString& path, const std::string& key)
{
    std::optional<std::string> out;
    {
        // The connection has its own name so that it stays apart from the store's. The inner block
        // ends the query and the handle before removeDatabase, which Qt requires to be called with
        // no copy in use. A failed open or query gives the same empty result as an absent key.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT value FROM kv WHERE key = ?"));
            q.addBindValue(QString::fromStdString(key));
            if (q.exec() && q.next())
                out = q.value(0).toString().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return out;
}

std::string stamped(const char* field, Millis t) { return std::string("{\"") + field + "\":" + std::to_string(t) + ",\"v\":[]}"; }

} // namespace

struct SweepCase {
    const char* name;
    std::string key;
    std::string value;
    bool removed;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// SweepCase.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepTest, ExpiresByRule)
{
    auto store = memoryStore();
    VirtualTime vt;
    LocalStorage storage(*store, vt);
    const auto& c = GetParam();
    ASSERT_TRUE(store->set(c.key, c.value));
    // A key outside the swept prefixes goes along as a control: it must survive whatever happens
    // to the entry under test.
    ASSERT_TRUE(store->set("velkor_theme", "elegant"));
    const auto result = storage.sweepExpiredCaches(kNow);
    EXPECT_EQ(result.removidas, c.removed ? 1 : 0);
    EXPECT_EQ(store->get(c.key).has_value(), !c.removed);
    EXPECT_EQ(store->get("velkor_theme"), "elegant");
}

// Entries under velkor_vol_ expire by "ts" after 720 minutes, those under velkor_marketfee_ by
// "at" after 10,080 minutes, which is seven days. An age equal to the limit is already expired;
// one millisecond less is kept. A swept entry whose stamp is absent, not a number or unreadable is
// removed as well. The velkor_volume_x case shows that the whole prefix, underscore included, has
// to match.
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
    // Measured before the sweep, since the entry is gone afterwards. Key and value are 12 + 1,015
    // characters, so 2,054 bytes, and adding 512 before dividing by 1,024 rounds to the nearest
    // kilobyte: 2.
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
    // In bytes, the padded cache entry takes 198 and velkor_lang 142, so 340 of the 400 are used.
    // The 176 of the skin record do not fit until the sweep frees the 198, which leaves 318 in
    // use.
    ASSERT_TRUE(store->set("velkor_vol_1", expired + std::string(60, ' ')));
    ASSERT_TRUE(store->set("velkor_lang", std::string(60, 'a')));
    const std::string record(70, 'b');

    EXPECT_TRUE(storage.safeWrite("velkor_ladder_skin", record, kNow)); // swept, retried, stored
    EXPECT_FALSE(store->get("velkor_vol_1"));
    EXPECT_EQ(store->get("velkor_ladder_skin"), record);

    ASSERT_TRUE(store->set("velkor_vol_2", expired));
    // This record needs 280 bytes and would not fit even after a sweep; the point is that the
    // expired entry is still there, so no sweep was tried 59,999 ms after the last one.
    EXPECT_FALSE(storage.safeWrite("velkor_ladder_layout", std::string(120, 'c'), kNow + 59'999));
    EXPECT_TRUE(store->get("velkor_vol_2")) << "no second sweep within the back-off";
    EXPECT_EQ(storage.lastSweepMs(), kNow);

    // At 60,000 ms the back-off is over. The store holds 396 bytes and the record needs 80, so it
    // fits once the sweep has freed the 78 of velkor_vol_2: 398 of 400.
    EXPECT_TRUE(storage.safeWrite("velkor_ladder_layout", std::string(20, 'c'), kNow + 60'000));
    EXPECT_FALSE(store->get("velkor_vol_2"));
}

TEST(KvStore, QuotaCountsTwoBytesPerUtf16UnitAndRefusalChangesNothing)
{
    auto store = memoryStore(2 * (3 + 4));
    EXPECT_EQ(utf16Length("aé€😀"), 5);        // the emoji is a surrogate pair
    EXPECT_TRUE(store->set("key", "abcd"));      // exactly the quota
    EXPECT_FALSE(store->set("key", "abcde"));
    // An empty value still costs its key, here 4 bytes on top of the 14 in use.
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
    // Notices follow the commit, so the flush must come before unsubscribe or the changes could go
    // unheard. Removing an absent key gives no notice, and clear gives one with an empty key.
    store->flush();
    store->unsubscribe(id);
    store->set("x", "y");
    store->flush();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].origin, "main");
    EXPECT_EQ(seen[0].value, "{\"lang\":\"en\"}");
    EXPECT_EQ(seen[1].key, "velkor_lang");
    EXPECT_FALSE(seen[1].value);
    EXPECT_EQ(seen[1].origin, "ladder-1");
    EXPECT_TRUE(seen[2].key.empty());
}

TEST(KvStore, TheViewChangesAtOnceAndSubscribersHearOnlyWhatIsOnDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    auto store = fileStore(path);
    // Each change told must already be on disk for another connection to read (or a later write to it).
    std::vector<std::string> told;
    store->subscribe([&](const StoreChange& c) {
        told.push_back(c.key);
        const auto onDisk = readBack(path, c.key);
        // The second comparison allows for several writes reaching the disk together: when the set
        // of velkor_vol_3 is told, its later removal may already be on disk, and then both the
        // file and the view have no value.
        EXPECT_TRUE(onDisk == c.value || onDisk == store->get(c.key)) << c.key;
    });
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(store->set("velkor_vol_" + std::to_string(i), std::to_string(i), "main"));
    ASSERT_TRUE(store->remove("velkor_vol_3", "main"));
    EXPECT_EQ(store->get("velkor_vol_39"), "39"); // the engine's view, before any commit is told
    EXPECT_FALSE(store->get("velkor_vol_3"));
    EXPECT_TRUE(told.empty()) << "nothing is told before its commit";
    // Forty sets and one removal make the 41 notices.
    EXPECT_TRUE(waitFor([&] { return told.size() == 41; }, 10'000)) << "the event loop delivers the commits";
    EXPECT_EQ(store->uncommitted(), 0u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(told[static_cast<std::size_t>(i)], "velkor_vol_" + std::to_string(i)) << "in write order";
}

TEST(KvStore, AFullQueueMakesTheEngineWaitForTheWriterAndLosesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    auto store = fileStore(path);
    // Another connection holds the write lock, so the writer's first commit waits and the queue fills.
    std::atomic<bool> locked = false;
    std::atomic<bool> sawWait = false;
    std::thread locker([&] {
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
            db.setDatabaseName(path);
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            locked = true;
            QElapsedTimer t;
            t.start();
            // The lock is held until the store reports a wait, and ten seconds at most, so a store
            // that does not wait fails the test instead of hanging it.
            while (store->fullQueueWaits() == 0 && t.elapsed() < 10'000)
                std::this_thread::yield();
            sawWait = store->fullQueueWaits() > 0;
            q.exec(QStringLiteral("ROLLBACK"));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    });
    // Writing must not start before the lock is held, or the writer could empty the queue and no
    // wait would occur.
    while (!locked)
        std::this_thread::yield();
    const int writes = static_cast<int>(2 * KvStore::kQueueLimit + 1); // the batch in commit, a full queue, one more
    for (int i = 0; i < writes; ++i)
        ASSERT_TRUE(store->set("k" + std::to_string(i), std::to_string(i)));
    locker.join();
    EXPECT_TRUE(sawWait) << "the engine waited for room instead of queueing without bound";
    // Closing and reopening makes the count come from the file and not from the view in memory.
    store.reset();
    store = fileStore(path);
    EXPECT_EQ(store->entries().size(), static_cast<std::size_t>(writes));
}

TEST(KvStore, AWriteTheDiskRefusesIsNeverToldAndTheViewFollowsTheDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    {
        // A failing device: the file refuses one key.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuser"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID")));
        // The table is created before the store opens the file, so the trigger can be in place for
        // the first write. ABORT undoes the one refused insert, and the writes queued before and
        // after it must still reach the disk.
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON kv WHEN NEW.key = 'velkor_refused' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuser"));
    auto store = fileStore(path);
    std::vector<StoreChange> told;
    store->subscribe([&](const StoreChange& c) { told.push_back(c); });
    ASSERT_TRUE(store->set("velkor_theme", "elegant", "main"));
    ASSERT_TRUE(store->set("velkor_refused", "x", "main"));
    ASSERT_TRUE(store->set("velkor_lang", "{}", "main"));
    // The view accepts the value first; only the flush brings out the refusal, and the entry and
    // its bytes are then taken back.
    EXPECT_EQ(store->get("velkor_refused"), "x");
    store->flush();
    EXPECT_FALSE(store->get("velkor_refused"));
    EXPECT_EQ(store->sizeBytes(), KvStore::entryBytes("velkor_theme", "elegant") + KvStore::entryBytes("velkor_lang", "{}"));
    const auto toldOf = [&](const std::string& key) {
        std::vector<StoreChange> out;
        for (const auto& c : told)
            if (c.key == key)
                out.push_back(c);
        return out;
    };
    ASSERT_EQ(toldOf("velkor_theme").size(), 1u);
    ASSERT_EQ(toldOf("velkor_lang").size(), 1u);
    EXPECT_EQ(toldOf("velkor_lang")[0].origin, "main");
    // Every window, the writer's too, hears that the refused value is gone.
    ASSERT_EQ(toldOf("velkor_refused").size(), 1u);
    EXPECT_FALSE(toldOf("velkor_refused")[0].value);
    EXPECT_EQ(toldOf("velkor_refused")[0].origin, "");
    store.reset();
    store = fileStore(path);
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"velkor_lang", "velkor_theme"}));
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
        // The store is closed without a flush, so closing must write out what is queued. The size
        // is 50 bytes, from 11 + 14 UTF-16 units; counting UTF-8 bytes on reopening would give a
        // different figure because of the accented letters.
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
    // SQLite creates a database file but not the directories above it, so this open has to fail.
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
        // Only whole lines are read here; a partial one stays in pending until the rest arrives,
        // since "ack 15" may be the start of "ack 152".
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.startsWith("ack "))
                lastAck = line.mid(4).toLong();
        }
    }
    // The kill gives the writer no chance to shut down, so its writes have to be on disk already.
    // Acknowledgements still in the pipe count as promises too and are read afterwards.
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
    // Checks each write up to the last acknowledged one. Later writes may or may not have reached
    // the disk, so nothing is asked of them.
    for (long i = 0; i <= lastAck; ++i)
        ASSERT_EQ(store->get("k" + std::to_string(i)), payload + std::to_string(i)) << "lost acknowledged write " << i;
}
