#pragma once

#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

// One window's named slices of published state. Each slice is sent only while the page subscribes, at most
// once per frame (16 ms): the first change goes out at once, later ones are coalesced into one patch. A page
// that subscribes or reports a gap gets the whole value.
class SliceHub {
public:
    static constexpr Millis kFrameMs = 16;
    using Send = std::function<void(std::string text)>;

    SliceHub(const Clock& clock, Timers& timers, Send send);

    // Replaces the slice's value.
    void set(std::string_view name, boost::json::value value);
    // Applies a JSON Merge Patch to the slice's value.
    void update(std::string_view name, const boost::json::value& patch);
    // Applies a patch without sending: a change given in several patches goes out as one, with the last `update`.
    void stage(std::string_view name, const boost::json::value& patch);
    // The slice's current value, or nothing when never set.
    const boost::json::value* value(std::string_view name) const;

    void subscribe(std::string_view name);
    void unsubscribe(std::string_view name);
    void resync(std::string_view name);

    std::uint64_t messagesSent() const { return m_sent; }

private:
    struct Slice {
        explicit Slice(Timers& timers) : flushTimer(timers) {}
        boost::json::value current;
        boost::json::value sent;
        bool subscribed = false;
        bool needFull = false;
        bool dirty = false;
        std::uint64_t seq = 0;
        Millis lastSentAt = 0;
        bool everSent = false;
        TimerSlot flushTimer;
    };
    Slice& slice(std::string_view name);
    void changed(const std::string& name, Slice& s);
    void flush(const std::string& name, Slice& s);

    const Clock& m_clock;
    Timers& m_timers;
    Send m_send;
    std::map<std::string, std::unique_ptr<Slice>, std::less<>> m_slices;
    std::uint64_t m_sent = 0;
};

} // namespace velkor
