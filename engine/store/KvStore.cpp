/*
 * Serves a key-value store from memory on the engine thread while a writer thread copies each
 * change to SQLite. A write changes m_entries at once, then goes as a numbered Op into both
 * m_uncommitted and the writer's queue. The writer commits queued writes in batches, leaves an
 * Outcome and wakes the engine thread, where deliver tells the listeners what was stored. After a
 * failed batch the memory is rebuilt from the disk plus the writes still waiting. The two threads
 * meet only in the Writer's mutex-guarded members; entries and listeners belong to the engine
 * thread once the store is open.
 */
#include "store/KvStore.h"

#include <QAtomicInt>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace velkor {

// Counts without decoding: "é" is two bytes and one unit, an emoji of four bytes is two units.
// Continuation bytes add nothing, and malformed input is not detected.
std::int64_t utf16Length(std::string_view utf8)
{
    std::int64_t units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80)
            ++units;          // a lead byte starts one code point
        if ((c & 0xF8) == 0xF0)
            ++units;          // four-byte sequences need a surrogate pair
    }
    return units;
}

// Two bytes per UTF-16 unit, so key "ab" with value "xyz" costs (2 + 3) * 2 = 10, whatever the
// size on disk.
std::int64_t KvStore::entryBytes(std::string_view key, std::string_view value)
{
    return (utf16Length(key) + utf16Length(value)) * 2;
}

namespace {
// The length is passed explicitly because a string_view need not end in a null byte.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
} // namespace

// One write as the engine made it; shared, unchanged, by the engine's list of uncommitted writes and the
// writer's queue.
struct KvStore::Op {
    enum class Kind { Set, Remove, Clear };
    // Assigned by enqueue in the order of the calls; outcomes refer to writes by this number.
    std::uint64_t seq = 0;
    Kind kind = Kind::Set;
    std::string key;
    // Present for Set only. In the StoreChange made from it, no value means the key is gone, and a
    // Clear is told as an empty key with no value.
    std::optional<std::string> value;
    std::string origin;

    StoreChange change() const { return StoreChange{key, value, origin}; }
};

// What became of the writes up to `lastSeq`.
struct KvStore::Outcome {
    std::uint64_t lastSeq = 0;
    std::set<std::uint64_t> refused;
    // Everything stored once the batch was done, read back only when the disk refused a write.
    std::optional<std::map<std::string, std::string, std::less<>>> stored;
};

// The thread that owns the SQLite connection. It takes every queued write as one batch and commits it in
// one transaction (one fsync); when the batch fails it retries each write alone, so only the writes the
// disk refuses are lost.
class KvStore::Writer {
public:
    using Entries = std::map<std::string, std::string, std::less<>>;

    explicit Writer(std::function<void()> wake) : m_wake(std::move(wake)) {}

    // Joining waits for serve to empty the queue, so destruction can take as long as the commits
    // still to be made. The thread is not joinable if start was never called.
    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Opens the database on the writer thread and reads what it holds into `entries`.
    bool start(const QString& path, Entries* entries, QString* error)
    {
        // The promise carries the result back and also orders the threads: the writer touches
        // `entries` and `error` only before it is fulfilled, so the caller may use both without a
        // lock once get returns.
        std::promise<bool> opened;
        auto ready = opened.get_future();
        m_thread = std::thread([this, path, entries, error, opened = std::move(opened)]() mutable {
            run(path, entries, error, opened);
        });
        return ready.get();
    }

    // Waits while the queue is full.
    void push(std::shared_ptr<const Op> op)
    {
        // This is the back-pressure on the engine: past the limit the caller sleeps until the
        // writer takes the queue, which it does whole.
        std::unique_lock lock(m_mutex);
        if (m_queue.size() >= kQueueLimit) {
            ++m_fullWaits;
            m_changed.wait(lock, [this] { return m_queue.size() < kQueueLimit; });
        }
        m_queue.push_back(std::move(op));
        lock.unlock();
        // One condition variable serves the writer waiting for work, a push waiting for room and
        // waitTried, so all must wake and test their own condition.
        m_changed.notify_all();
    }

    // Tried, not stored: a refused write counts too. The outcome is in m_outcomes by the time this
    // returns, because serve sets both under one lock.
    void waitTried(std::uint64_t seq)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_triedThrough >= seq; });
    }

    std::vector<Outcome> takeOutcomes()
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the lock that takes the outcomes, so one added just afterwards sends a new
        // wake instead of being left unnoticed.
        m_wakePending = false;
        return std::exchange(m_outcomes, {});
    }

    std::uint64_t fullWaits() const
    {
        std::lock_guard lock(m_mutex);
        return m_fullWaits;
    }

private:
    void run(const QString& path, Entries* entries, QString* error, std::promise<bool>& opened)
    {
        static QAtomicInt counter;
        // Qt keeps connections in a process-wide table by name, so every store opened needs its
        // own.
        const QString connection = QStringLiteral("velkor-store-%1").arg(counter.fetchAndAddRelaxed(1));
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path);
            if (openDatabase(db, path, entries, error)) {
                // Fulfilled before serve, which returns only at shutdown; start would otherwise
                // block until then.
                opened.set_value(true);
                serve(db);
            } else {
                opened.set_value(false);
            }
            db.close();
        }
        // The inner block ends first so that no QSqlDatabase handle is left; Qt requires this
        // before a connection is removed.
        QSqlDatabase::removeDatabase(connection);
    }

    static bool openDatabase(QSqlDatabase& db, const QString& path, Entries* entries, QString* error)
    {
        const auto fail = [&](const QString& what) {
            if (error)
                *error = what;
            return false;
        };
        if (!db.open())
            return fail(QStringLiteral("cannot open the store %1: %2").arg(path, db.lastError().text()));
        QSqlQuery q(db);
        // An in-memory database cannot use WAL, so the switch is skipped for it.
        if (path != QLatin1String(":memory:") && !q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return fail(QStringLiteral("cannot switch the store to WAL: %1").arg(path));
        // With WAL, FULL syncs the log at every commit, so a write reported as stored also
        // outlasts a power cut.
        if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL"))
            || !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID")))
            return fail(QStringLiteral("cannot prepare the store %1: %2").arg(path, db.lastError().text()));
        if (!readAll(db, entries))
            return fail(QStringLiteral("cannot read the store %1: %2").arg(path, db.lastError().text()));
        return true;
    }

    static bool readAll(QSqlDatabase& db, Entries* entries)
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT key, value FROM kv")))
            return false;
        while (q.next())
            entries->emplace(q.value(0).toByteArray().toStdString(), q.value(1).toByteArray().toStdString());
        return true;
    }

    void serve(QSqlDatabase& db)
    {
        for (;;) {
            std::deque<std::shared_ptr<const Op>> batch;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                // Stopping alone does not end the loop; it ends only with an empty queue, so
                // writes queued before the destructor still get their attempt.
                if (m_queue.empty())
                    return; // stopping, and everything queued is committed
                // Taking the whole queue in one swap keeps the lock short: the engine can go on
                // pushing during the slow commit.
                batch.swap(m_queue);
            }
            m_changed.notify_all(); // room in the queue
            Outcome outcome = commit(db, batch);
            bool wake = false;
            {
                std::lock_guard lock(m_mutex);
                m_triedThrough = outcome.lastSeq;
                m_outcomes.push_back(std::move(outcome));
                // Only the first outcome since the last takeOutcomes wakes the engine; later ones
                // are collected by the same call.
                wake = !std::exchange(m_wakePending, true);
            }
            m_changed.notify_all();
            if (wake)
                m_wake();
        }
    }

    static bool apply(QSqlDatabase& db, const Op& op)
    {
        QSqlQuery q(db);
        switch (op.kind) {
        case Op::Kind::Set:
            q.prepare(QStringLiteral("INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)"));
            q.addBindValue(text(op.key));
            q.addBindValue(text(*op.value));
            break;
        case Op::Kind::Remove:
            q.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
            q.addBindValue(text(op.key));
            break;
        case Op::Kind::Clear:
            q.prepare(QStringLiteral("DELETE FROM kv"));
            break;
        }
        return q.exec();
    }

    static bool inTransaction(QSqlDatabase& db, const std::function<bool()>& work)
    {
        if (!db.transaction())
            return false;
        if (work() && db.commit())
            return true;
        // Also reached when the commit itself fails; without the rollback the open transaction
        // would stop the next one from starting.
        db.rollback();
        return false;
    }

    // The batch must not be empty; serve guarantees that. Its last write has the highest number
    // because the queue keeps the order of the calls.
    static Outcome commit(QSqlDatabase& db, const std::deque<std::shared_ptr<const Op>>& batch)
    {
        Outcome outcome;
        outcome.lastSeq = batch.back()->seq;
        const bool all = inTransaction(db, [&] {
            for (const auto& op : batch)
                if (!apply(db, *op))
                    return false;
            return true;
        });
        if (all)
            return outcome;
        // The failed batch was rolled back whole, so each write is tried again in the original
        // order, which keeps the last write to a key on top. With writes 5, 6 and 7 where only 6
        // fails, `refused` is {6} and `lastSeq` is 7.
        for (const auto& op : batch)
            if (!inTransaction(db, [&] { return apply(db, *op); }))
                outcome.refused.insert(op->seq);
        // Done after any failed batch, even when every single retry then succeeded.
        Entries stored;
        if (readAll(db, &stored))
            outcome.stored = std::move(stored);
        else
            qWarning("store: cannot read back the store after a refused write");
        return outcome;
    }

    std::function<void()> m_wake;
    std::thread m_thread;
    // Guards the members from m_queue down; mutable so that fullWaits can lock while const.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<const Op>> m_queue;
    std::vector<Outcome> m_outcomes;
    std::uint64_t m_triedThrough = 0;
    std::uint64_t m_fullWaits = 0;
    bool m_wakePending = false;
    bool m_stopping = false;
};

KvStore::KvStore() = default;

std::unique_ptr<KvStore> KvStore::open(const QString& path, std::int64_t quotaBytes, QString* error)
{
    std::unique_ptr<KvStore> store(new KvStore);
    store->m_quotaBytes = quotaBytes;
    // The context belongs to the thread that calls open, and queued notices run there, so open
    // must be called on the engine thread.
    store->m_context = std::make_unique<QObject>();
    QObject* context = store->m_context.get();
    KvStore* raw = store.get();
    // Runs on the writer thread: the notice is queued to the engine thread, and dropped with the context.
    store->m_writer = std::make_unique<Writer>([context, raw] {
        QMetaObject::invokeMethod(context, [raw] { raw->deliver(); }, Qt::QueuedConnection);
    });
    if (!store->m_writer->start(path, &store->m_entries, error))
        return nullptr;
    // The quota is not applied to what was loaded; it only limits later calls to set.
    for (const auto& [key, value] : store->m_entries)
        store->m_sizeBytes += entryBytes(key, value);
    return store;
}

KvStore::~KvStore()
{
    // The writer goes first because its thread posts to the context until it is joined. Notices
    // still queued then vanish with the context, so these last commits are not announced.
    m_writer.reset(); // commits what is queued
    m_context.reset();
}

// Sees the engine's own writes at once, whether or not they are on disk yet.
std::optional<std::string> KvStore::get(std::string_view key) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

void KvStore::enqueue(Op op)
{
    op.seq = m_nextSeq++;
    auto shared = std::make_shared<const Op>(std::move(op));
    // Listed here before the push, so the write is already known when its outcome is delivered,
    // and both lists run in the same order.
    m_uncommitted.push_back(shared);
    m_writer->push(std::move(shared));
}

bool KvStore::set(std::string_view key, std::string_view value, std::string_view origin)
{
    const auto it = m_entries.find(key);
    const std::int64_t before = it == m_entries.end() ? 0 : entryBytes(key, it->second);
    // The old entry's cost is taken off first: at 90 of 100 bytes, replacing a 20-byte entry with
    // a 26-byte one gives 96 and passes, while a new 26-byte entry gives 116 and is refused with
    // nothing changed. False therefore means quota; a disk failure shows up later through restore.
    const std::int64_t after = m_sizeBytes - before + entryBytes(key, value);
    if (after > m_quotaBytes)
        return false;
    if (it == m_entries.end())
        m_entries.emplace(std::string(key), std::string(value));
    else
        it->second.assign(value);
    m_sizeBytes = after;
    enqueue(Op{0, Op::Kind::Set, std::string(key), std::string(value), std::string(origin)});
    return true;
}

bool KvStore::remove(std::string_view key, std::string_view origin)
{
    const auto it = m_entries.find(key);
    // Removing an absent key succeeds without queuing anything, so no listener hears of it.
    if (it == m_entries.end())
        return true;
    m_sizeBytes -= entryBytes(key, it->second);
    m_entries.erase(it);
    enqueue(Op{0, Op::Kind::Remove, std::string(key), std::nullopt, std::string(origin)});
    return true;
}

bool KvStore::clear(std::string_view origin)
{
    m_entries.clear();
    m_sizeBytes = 0;
    enqueue(Op{0, Op::Kind::Clear, std::string(), std::nullopt, std::string(origin)});
    return true;
}

// Sorted by key, since the entries live in an ordered map.
std::vector<std::string> KvStore::keys() const
{
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const auto& kv : m_entries)
        out.push_back(kv.first);
    return out;
}

void KvStore::flush()
{
    // The last number given out. Delivering right after the wait means listeners are told before
    // flush returns, without needing the event loop, unless a delivery is already running.
    m_writer->waitTried(m_nextSeq - 1);
    deliver();
}

std::uint64_t KvStore::fullQueueWaits() const { return m_writer->fullWaits(); }

void KvStore::deliver()
{
    // A subscriber that flushes while being told leaves the rest to this loop.
    if (m_delivering)
        return;
    m_delivering = true;
    // Asked again until nothing is left, so outcomes that arrive while listeners run are handled
    // in this pass.
    for (auto outcomes = m_writer->takeOutcomes(); !outcomes.empty(); outcomes = m_writer->takeOutcomes()) {
        for (auto& outcome : outcomes) {
            while (!m_uncommitted.empty() && m_uncommitted.front()->seq <= outcome.lastSeq) {
                const auto op = std::move(m_uncommitted.front());
                // Popped before the listeners are told, since they may write and so append to this
                // same list.
                m_uncommitted.pop_front();
                if (!outcome.refused.count(op->seq))
                    notify(op->change());
            }
            // Comes after the batch's writes have left m_uncommitted; otherwise restore would
            // replay them, refused ones included, over what the disk holds.
            if (outcome.stored)
                restore(std::move(*outcome.stored));
        }
    }
    m_delivering = false;
}

// Example: the disk holds a=1, a=2 was refused and b=3 is still queued. Memory has a=2 and b=3,
// the new view has a=1 and b=3, so listeners hear only a=1, with an empty origin; b is told when
// its own outcome arrives.
void KvStore::restore(std::map<std::string, std::string, std::less<>> stored)
{
    qWarning("store: the disk refused a write; the store goes back to what it holds");
    // What the engine sees: what is stored, then the writes still waiting for the writer.
    auto view = std::move(stored);
    for (const auto& op : m_uncommitted) {
        if (op->kind == Op::Kind::Set)
            view[op->key] = *op->value;
        else if (op->kind == Op::Kind::Remove)
            view.erase(op->key);
        else
            view.clear();
    }
    // Differences are gathered against the old entries and told only after m_entries and the size
    // are replaced, so a listener that calls get sees the restored state.
    std::vector<StoreChange> changes;
    for (const auto& [key, value] : m_entries)
        if (const auto it = view.find(key); it == view.end())
            changes.push_back(StoreChange{key, std::nullopt, {}});
    for (const auto& [key, value] : view)
        if (const auto it = m_entries.find(key); it == m_entries.end() || it->second != value)
            changes.push_back(StoreChange{key, value, {}});
    m_entries = std::move(view);
    m_sizeBytes = 0;
    for (const auto& [key, value] : m_entries)
        m_sizeBytes += entryBytes(key, value);
    for (const auto& change : changes)
        notify(change);
}

int KvStore::subscribe(Listener listener)
{
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void KvStore::unsubscribe(int id) { m_listeners.erase(id); }

void KvStore::notify(const StoreChange& change)
{
    // A listener may unsubscribe itself or others while being told.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners)
        if (m_listeners.count(id))
            listener(change);
}

} // namespace velkor
