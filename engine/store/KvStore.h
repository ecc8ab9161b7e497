#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// One committed change, told to every subscriber. `origin` names the writer (a window label, or empty
// for the engine) so that a window is not told of its own writes.
struct StoreChange {
    std::string key;                  // empty when the whole store was cleared
    std::optional<std::string> value; // nothing when removed or cleared
    std::string origin;
};

// The durable key-value store behind every local-storage key: SQLite in WAL mode with full sync, so an
// acknowledged write survives a crash. Its size is counted as two bytes per UTF-16 unit of key and value
// against a quota, and a write that would pass the quota is refused. Engine thread only.
class KvStore {
public:
    static constexpr std::int64_t kDefaultQuotaBytes = 5 * 1024 * 1024;

    // Opens (creating when needed) the store file; ":memory:" gives a private in-memory store.
    static std::unique_ptr<KvStore> open(const QString& path, std::int64_t quotaBytes, QString* error);
    ~KvStore();
    KvStore(const KvStore&) = delete;
    KvStore& operator=(const KvStore&) = delete;

    std::optional<std::string> get(std::string_view key) const;
    // False when the quota or the disk refused it; the stored value is then unchanged.
    bool set(std::string_view key, std::string_view value, std::string_view origin = {});
    bool remove(std::string_view key, std::string_view origin = {});
    bool clear(std::string_view origin = {});
    std::vector<std::string> keys() const;
    const std::map<std::string, std::string, std::less<>>& entries() const { return m_entries; }

    std::int64_t sizeBytes() const { return m_sizeBytes; }
    std::int64_t quotaBytes() const { return m_quotaBytes; }
    void setQuotaBytes(std::int64_t bytes) { m_quotaBytes = bytes; }

    using Listener = std::function<void(const StoreChange&)>;
    int subscribe(Listener listener);
    void unsubscribe(int id);

    // Storage size of one entry as counted against the quota.
    static std::int64_t entryBytes(std::string_view key, std::string_view value);

private:
    KvStore() = default;
    bool exec(const char* sql);
    void notify(const StoreChange& change);

    QString m_connection;
    std::int64_t m_quotaBytes = kDefaultQuotaBytes;
    std::int64_t m_sizeBytes = 0;
    std::map<std::string, std::string, std::less<>> m_entries;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
};

// Number of UTF-16 code units of UTF-8 text, the unit in which page storage counts characters.
std::int64_t utf16Length(std::string_view utf8);

} // namespace velkor
