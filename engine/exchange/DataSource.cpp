#include "exchange/DataSource.h"

#include "runtime/Http.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <memory>

namespace velkor {

DataSourceSetting::DataSourceSetting(Http& http, LocalStorage& storage, Timers& timers, std::string velkorBase)
    : m_http(http), m_storage(storage), m_velkorBase(std::move(velkorBase)), m_timer(timers)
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
    return parse(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

void DataSourceSetting::refreshDataSource(std::function<void()> done)
{
    HttpRequest request;
    request.url = m_velkorBase + "/servidor/dados";
    request.headers.push_back({"Content-Type", "application/json"});
    std::weak_ptr<bool> alive = m_alive;
    m_http.send(std::move(request), [this, alive, done = std::move(done)](HttpResponse response) {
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
    refreshDataSource();
    m_timer.startRepeating(kRefreshPeriodMs, [this]() { refreshDataSource(); });
}

} // namespace velkor
