#pragma once

#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace velkor {

// Clock and timers that move only when told to. Due timers fire in order of due time, then of start.
class VirtualTime final : public Clock, public Timers {
public:
    explicit VirtualTime(Millis wallAtZero = 1'767'225'600'000); // 2026-01-01T00:00:00Z

    Millis monotonicMs() const override { return m_now; }
    Millis wallMs() const override { return m_wallAtZero + m_now; }

    Handle start(Millis delayMs, std::function<void()> fn) override;
    Handle startRepeating(Millis intervalMs, std::function<void()> fn) override;
    void cancel(Handle handle) override;

    // Moves time forward by ms, firing every timer that falls due on the way (also timers set by callbacks).
    void advance(Millis ms) { advanceTo(m_now + ms); }
    void advanceTo(Millis monotonic);
    // Fires the timers already due now (for example those started with delay 0).
    void runDue() { advanceTo(m_now); }
    // Jumps the wall clock without moving monotonic time or firing timers.
    void setWallMs(Millis wall) { m_wallAtZero = wall - m_now; }
    std::size_t pending() const { return m_queue.size(); }

private:
    using Key = std::pair<Millis, std::uint64_t>; // due time, start order
    struct Entry {
        Handle handle;
        Millis interval; // 0 for one-shot
        std::function<void()> fn;
    };
    Handle schedule(Millis due, Millis interval, Handle handle, std::function<void()> fn);

    Millis m_now = 0;
    Millis m_wallAtZero;
    std::uint64_t m_seq = 0;
    Handle m_nextHandle = 1;
    std::map<Key, Entry> m_queue;
    std::unordered_map<Handle, Key> m_index;
};

} // namespace velkor
