#pragma once

#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

class LocalStorage;
class VelkorServer;

// Where market data comes from: the exchange (`direct`) or the Velkor server's relay (`indirect`).
enum class DataSource { Direct, Indirect };

// The data-source setting, `velkor_dados` in the store ("direto" or "servidor"; anything else reads as
// direct), re-read on every use and refreshed from the Velkor server's /servidor/dados. Governs market
// data only, never orders or account reads.
class DataSourceSetting {
public:
    static constexpr Millis kRefreshPeriodMs = 300'000;

    DataSourceSetting(const VelkorServer& velkor, LocalStorage& storage, Timers& timers);
    ~DataSourceSetting();
    DataSourceSetting(const DataSourceSetting&) = delete;
    DataSourceSetting& operator=(const DataSourceSetting&) = delete;

    static DataSource parse(std::optional<std::string_view> stored);
    DataSource dataSource() const;

    // Stores the server's `dados` when it is exactly "direto" or "servidor"; any failure or other value
    // changes nothing. `done` runs once either way.
    void refreshDataSource(std::function<void()> done = {});
    // Refreshes now and every 5 minutes until stopped or destroyed.
    void startRefreshing();
    void stopRefreshing() { m_timer.cancel(); }

private:
    const VelkorServer& m_velkor;
    LocalStorage& m_storage;
    TimerSlot m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
