/*
 * Arms one timer at a time by cancelling the held handle first.
 */
#include "runtime/Timers.h"

namespace velkor {

void TimerSlot::start(Millis delayMs, std::function<void()> fn)
{
    cancel();
    m_handle = m_timers->start(delayMs, [this, fn = std::move(fn)] {
        // Cleared before the call, so fn may re-arm the slot without its new handle being lost.
        m_handle = 0;
        fn();
    });
}

void TimerSlot::startRepeating(Millis intervalMs, std::function<void()> fn)
{
    cancel();
    m_handle = m_timers->startRepeating(intervalMs, std::move(fn));
}

void TimerSlot::cancel()
{
    if (m_handle != 0) {
        m_timers->cancel(m_handle);
        m_handle = 0;
    }
}

} // namespace velkor
