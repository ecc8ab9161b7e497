#include "store/KvStore.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace velkor {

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

std::int64_t KvStore::entryBytes(std::string_view key, std::string_view value)
{
    return (utf16Length(key) + utf16Length(value)) * 2;
}

namespace {
QByteArray bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
} // namespace

std::unique_ptr<KvStore> KvStore::open(const QString& path, std::int64_t quotaBytes, QString* error)
{
    static QAtomicInt counter;
    std::unique_ptr<KvStore> store(new KvStore);
    store->m_quotaBytes = quotaBytes;
    store->m_connection = QStringLiteral("velkor-store-%1").arg(counter.fetchAndAddRelaxed(1));
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), store->m_connection);
    db.setDatabaseName(path);
    const auto fail = [&](const QString& what) -> std::unique_ptr<KvStore> {
        if (error)
            *error = what;
        return nullptr;
    };
    if (!db.open())
        return fail(QStringLiteral("cannot open the store %1: %2").arg(path, db.lastError().text()));
    if (path != QLatin1String(":memory:") && !store->exec("PRAGMA journal_mode=WAL"))
        return fail(QStringLiteral("cannot switch the store to WAL: %1").arg(path));
    if (!store->exec("PRAGMA synchronous=FULL")
        || !store->exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID"))
        return fail(QStringLiteral("cannot prepare the store %1: %2").arg(path, db.lastError().text()));

    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT key, value FROM kv")))
        return fail(QStringLiteral("cannot read the store %1: %2").arg(path, q.lastError().text()));
    while (q.next()) {
        std::string key = q.value(0).toByteArray().toStdString();
        std::string value = q.value(1).toByteArray().toStdString();
        store->m_sizeBytes += entryBytes(key, value);
        store->m_entries.emplace(std::move(key), std::move(value));
    }
    return store;
}

KvStore::~KvStore()
{
    {
        auto db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool KvStore::exec(const char* sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(QString::fromLatin1(sql));
}

std::optional<std::string> KvStore::get(std::string_view key) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

bool KvStore::set(std::string_view key, std::string_view value, std::string_view origin)
{
    const auto it = m_entries.find(key);
    const std::int64_t before = it == m_entries.end() ? 0 : entryBytes(key, it->second);
    const std::int64_t after = m_sizeBytes - before + entryBytes(key, value);
    if (after > m_quotaBytes)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)"));
    q.addBindValue(QString::fromUtf8(bytes(key)));
    q.addBindValue(QString::fromUtf8(bytes(value)));
    if (!q.exec())
        return false;
    if (it == m_entries.end())
        m_entries.emplace(std::string(key), std::string(value));
    else
        it->second.assign(value);
    m_sizeBytes = after;
    notify(StoreChange{std::string(key), std::string(value), std::string(origin)});
    return true;
}

bool KvStore::remove(std::string_view key, std::string_view origin)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return true;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
    q.addBindValue(QString::fromUtf8(bytes(key)));
    if (!q.exec())
        return false;
    m_sizeBytes -= entryBytes(key, it->second);
    m_entries.erase(it);
    notify(StoreChange{std::string(key), std::nullopt, std::string(origin)});
    return true;
}

bool KvStore::clear(std::string_view origin)
{
    if (!exec("DELETE FROM kv"))
        return false;
    m_entries.clear();
    m_sizeBytes = 0;
    notify(StoreChange{std::string(), std::nullopt, std::string(origin)});
    return true;
}

std::vector<std::string> KvStore::keys() const
{
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const auto& kv : m_entries)
        out.push_back(kv.first);
    return out;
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
