#pragma once

#include "exchange/DataSource.h"
#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velkor {
class DiagLog;
class Http;
} // namespace velkor

namespace velkor::market {

// One history trade, normalised: price and size are NaN when unreadable, timestamp 0 when absent.
struct TradeRow {
    std::string asset; // the row's `asset`, else `token_id`, as text
    double price = 0;
    double size = 0;
    double timestamp = 0; // seconds

    static TradeRow from(const boost::json::object& row);
};

using TradeRows = std::shared_ptr<const std::vector<TradeRow>>;

// A window's reads of a market's trades (condition id) from the data API or the Velkor server, and the
// trades request cache that the volume history and the chart share. Engine thread only.
class TradesFetch {
public:
    static constexpr int kMaxPages = 20;
    static constexpr Millis kCacheMs = 60'000;
    static constexpr std::size_t kMotivoMax = 80;

    struct Deps {
        const Clock& clock;
        Timers& timers;
        DiagLog& diag;
        Http& http;
        std::string dataApiBase;
        std::string velkorBase;                 // the REST base of the Velkor server this window reads
        std::function<DataSource()> dataSource; // read at each fetch
    };
    // Nothing on failure (already logged). Never runs inside the call that asked.
    using Done = std::function<void(TradeRows)>;

    explicit TradesFetch(Deps deps);
    ~TradesFetch();
    TradesFetch(const TradesFetch&) = delete;
    TradesFetch& operator=(const TradesFetch&) = delete;

    // `pages` is clamped to 1..20.
    void fetch(const std::string& conditionId, int pages, Done done);
    // 20 pages through the cache: a request younger than 60 s is shared; one that ends without rows is forgotten.
    void fetchCached(const std::string& conditionId, Done done);

    static std::string relayPath(const std::string& conditionId, int pages);

private:
    struct Pending {
        Millis em = 0;
        bool done = false;
        TradeRows rows;
        std::vector<Done> waiting;
    };
    void fetchDirect(const std::string& conditionId, int pages, Done done);
    void fetchRelay(const std::string& conditionId, int pages, Done done);
    void fail(DataSource modo, const std::string& motivo, const Done& done);
    void later(std::function<void()> fn);

    Deps m_deps;
    std::map<std::string, std::shared_ptr<Pending>> m_cache;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::market
