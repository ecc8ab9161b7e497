/*
 * Simulates a clock with a queue of timers sorted by due time and sequence number. Starting a
 * timer only queues it; advanceTo steps the time to each due entry and runs its callback. An index
 * from handle to queue key changes together with the queue, so cancel can find its entry.
 */
#include "runtime/VirtualTime.h"

#include <algorithm>

namespace velkor {

VirtualTime::VirtualTime(Millis wallAtZero) : m_wallAtZero(wallAtZero) {}

Timers::Handle VirtualTime::schedule(Millis due, Millis interval, Handle handle, std::function<void()> fn)
{
    const Key key{due, m_seq++};
    m_queue.emplace(key, Entry{handle, interval, std::move(fn)});
    m_index[handle] = key;
    return handle;
}

Timers::Handle VirtualTime::start(Millis delayMs, std::function<void()> fn)
{
    return schedule(m_now + std::max<Millis>(0, delayMs), 0, m_nextHandle++, std::move(fn));
}

Timers::Handle VirtualTime::startRepeating(Millis intervalMs, std::function<void()> fn)
{
    const Millis interval = std::max<Millis>(1, intervalMs);
    return schedule(m_now + interval, interval, m_nextHandle++, std::move(fn));
}

void VirtualTime::cancel(Handle handle)
{
    const auto it = m_index.find(handle);
    if (it == m_index.end())
        return;
    m_queue.erase(it->second);
    m_index.erase(it);
}

void VirtualTime::advanceTo(Millis target)
{
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        auto node = m_queue.extract(m_queue.begin());
        Entry entry = std::move(node.mapped());
        m_now = std::max(m_now, node.key().first);
        m_index.erase(entry.handle);
        if (entry.interval > 0) {
            // Re-armed before the call so the callback may cancel its own repeating timer.
            auto fn = entry.fn;
            // The next firing counts from the current one: a 10 ms timer started at 0 and advanced
            // to 25 fires at 10 and 20, then waits for 30.
            schedule(m_now + entry.interval, entry.interval, entry.handle, std::move(entry.fn));
            fn();
        } else {
            entry.fn();
        }
    }
    m_now = std::max(m_now, target);
}

} // namespace velkor
