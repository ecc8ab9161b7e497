/*
 * Keeps the choice of market data source in the local store and refreshes it from the Velkor
 * server. Reads go to the store rather than to a cached member, so a refreshed value takes effect
 * at the next read.
 */
#include "exchange/DataSource.h"

#include "exchange/VelkorServer.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <memory>

namespace velkor {

DataSourceSetting::DataSourceSetting(const VelkorServer& velkor, LocalStorage& storage, Timers& timers)
    : m_velkor(velkor), m_storage(storage), m_timer(timers)
{
}

DataSourceSetting::~DataSourceSetting() { *m_alive = false; }

DataSource DataSourceSetting::parse(std::optional<std::string_view> stored)
{
    return stored && *stored == "servidor" ? DataSource::Indirect : DataSource::Direct;
}

DataSource DataSourceSetting::dataSource() const
{
    const auto stored = m_storage.store().get(keys::kDados);
    // The view points into stored, which lives until parse has returned.
    return parse(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

void DataSourceSetting::refreshDataSource(std::function<void()> done)
{
    std::weak_ptr<bool> alive = m_alive;
    m_velkor.padrao().get("/servidor/dados", 0, [this, alive, done = std::move(done)](VelkorAnswer response) {
        // After destruction the answer is dropped: nothing is written and done does not run.
        if (alive.expired())
            return;
        if (response.ok()) {
            const auto answer = json::parse(response.body);
            const auto dados = answer ? json::stringOf(*answer, "dados") : std::nullopt;
            if (dados && (*dados == "direto" || *dados == "servidor"))
                m_storage.safeWrite(keys::kDados, *dados);
        }
        if (done)
            done();
    });
}

void DataSourceSetting::startRefreshing()
{
    // Asks at once, so the stored choice need not wait for the timer.
    refreshDataSource();
    m_timer.startRepeating(kRefreshPeriodMs, [this]() { refreshDataSource(); });
}

} // namespace velkor
