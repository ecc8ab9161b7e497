#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace velkor {

// One committed change, told to every subscriber. `origin` names the writer (a window label, or empty
// for the engine) so that a window is not told of its own writes.
struct StoreChange {
    std::string key;                  // empty when the whole store was cleared
    std::optional<std::string> value; // nothing when removed or cleared
    std::string origin;
};

// The durable key-value store behind every local-storage key: SQLite in WAL mode with full sync. The
// engine's view changes at once; the commit (and its fsync) runs on the store's own writer thread, and
// subscribers hear of a change only once it is committed, so nothing reported committed is lost by a
// crash. At most kQueueLimit writes wait for the writer besides the batch it is committing; a write that
// finds the queue full waits for room. Sizes are counted as two bytes per UTF-16 unit of key and value
// against a quota, and a write that would pass the quota is refused at once. Engine thread only: create
// it on the thread that uses it, whose Qt event loop delivers the commit notices.
class KvStore {
public:
    static constexpr std::int64_t kDefaultQuotaBytes = 5 * 1024 * 1024;
    static constexpr std::size_t kQueueLimit = 256;

    // Opens (creating when needed) the store file; ":memory:" gives a private in-memory store.
    static std::unique_ptr<KvStore> open(const QString& path, std::int64_t quotaBytes, QString* error);
    // Commits what is still queued, then closes; subscribers are not told of those last commits.
    ~KvStore();
    KvStore(const KvStore&) = delete;
    KvStore& operator=(const KvStore&) = delete;

    std::optional<std::string> get(std::string_view key) const;
    // False when the quota refused it; the value is then unchanged.
    bool set(std::string_view key, std::string_view value, std::string_view origin = {});
    bool remove(std::string_view key, std::string_view origin = {});
    bool clear(std::string_view origin = {});
    std::vector<std::string> keys() const;
    const std::map<std::string, std::string, std::less<>>& entries() const { return m_entries; }

    std::int64_t sizeBytes() const { return m_sizeBytes; }
    std::int64_t quotaBytes() const { return m_quotaBytes; }
    void setQuotaBytes(std::int64_t bytes) { m_quotaBytes = bytes; }

    // Told on the engine thread, in write order, after each change is committed. A change the disk
    // refused is not told; the view falls back to what is stored and every subscriber hears of each key
    // that changed by that, with an empty origin.
    using Listener = std::function<void(const StoreChange&)>;
    int subscribe(Listener listener);
    void unsubscribe(int id);

    // Waits until every write made so far is committed (or refused by the disk) and tells the
    // subscribers now, without waiting for the event loop.
    void flush();
    // Writes made and not yet committed.
    std::size_t uncommitted() const { return m_uncommitted.size(); }
    // How many writes had to wait for room in the writer's queue. Any thread.
    std::uint64_t fullQueueWaits() const;

    // Storage size of one entry as counted against the quota.
    static std::int64_t entryBytes(std::string_view key, std::string_view value);

private:
    class Writer;
    struct Op;
    struct Outcome;

    KvStore();
    void enqueue(Op op);
    void deliver();
    void restore(std::map<std::string, std::string, std::less<>> stored);
    void notify(const StoreChange& change);

    std::int64_t m_quotaBytes = kDefaultQuotaBytes;
    std::int64_t m_sizeBytes = 0;
    std::map<std::string, std::string, std::less<>> m_entries;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
    std::uint64_t m_nextSeq = 1;
    std::deque<std::shared_ptr<const Op>> m_uncommitted;
    bool m_delivering = false;
    std::unique_ptr<QObject> m_context; // commit notices are posted to the engine thread through it
    std::unique_ptr<Writer> m_writer;
};

// Number of UTF-16 code units of UTF-8 text, the unit in which page storage counts characters.
std::int64_t utf16Length(std::string_view utf8);

} // namespace velkor
