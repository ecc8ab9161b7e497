#pragma once

#include "runtime/Clock.h"

#include <cstdint>
#include <functional>

namespace velkor {

// Timers of the engine thread. Callbacks run on that thread, never inside start().
class Timers {
public:
    using Handle = std::uint64_t; // 0 is never a live timer

    virtual ~Timers() = default;
    virtual Handle start(Millis delayMs, std::function<void()> fn) = 0;
    // Fires every intervalMs (at least 1 ms) until cancelled.
    virtual Handle startRepeating(Millis intervalMs, std::function<void()> fn) = 0;
    // Cancelling an unknown, fired or already cancelled handle does nothing.
    virtual void cancel(Handle handle) = 0;
};

// One timer owned by an object: re-arming replaces it, destruction cancels it.
class TimerSlot {
public:
    explicit TimerSlot(Timers& timers) : m_timers(&timers) {}
    ~TimerSlot() { cancel(); }
    TimerSlot(const TimerSlot&) = delete;
    TimerSlot& operator=(const TimerSlot&) = delete;

    void start(Millis delayMs, std::function<void()> fn);
    void startRepeating(Millis intervalMs, std::function<void()> fn);
    void cancel();
    bool active() const { return m_handle != 0; }

private:
    Timers* m_timers;
    Timers::Handle m_handle = 0;
};

} // namespace velkor
