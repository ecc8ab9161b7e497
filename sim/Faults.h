#pragma once

#include "HttpTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace velkor::sim {

// Armed HTTP faults, consumed one request at a time. Socket faults (drop, freeze) act at once on the feed.
class Faults {
public:
    enum class SnapshotMode { Delay, Fail, Cross };
    struct Snapshot {
        SnapshotMode mode = SnapshotMode::Fail;
        Millis delayMs = 0;
        int status = 500;
        int remaining = 1;
    };
    struct Http {
        int status = 500; // 0: never answer
        std::string pathPrefix; // empty: any route but the admin's
        int remaining = 1;
    };

    void arm(Snapshot fault) { m_snapshots.push_back(fault); }
    void arm(Http fault) { m_http.push_back(std::move(fault)); }
    void clear()
    {
        m_snapshots.clear();
        m_http.clear();
    }

    // The fault this request meets, if any; each use counts down its fault.
    std::optional<Reply> takeHttp(const std::string& path);
    std::optional<Snapshot> takeSnapshot();
    std::size_t armed() const { return m_snapshots.size() + m_http.size(); }

private:
    std::vector<Snapshot> m_snapshots;
    std::vector<Http> m_http;
};

} // namespace velkor::sim
