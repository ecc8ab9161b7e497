/*
 * Keeps the current value of each named slice beside the value last sent, and sends the difference
 * when a subscribed slice changes. Setters alter the current value and call changed, which flushes
 * at once or starts a timer for the end of the frame; flush builds the message and records what
 * went out.
 */
#include "bridge/SliceHub.h"

#include "bridge/MergePatch.h"
#include "runtime/Json.h"

namespace velkor {

SliceHub::SliceHub(const Clock& clock, Timers& timers, Send send)
    : m_clock(clock), m_timers(timers), m_send(std::move(send))
{
}

SliceHub::Slice& SliceHub::slice(std::string_view name)
{
    auto it = m_slices.find(name);
    if (it == m_slices.end())
        it = m_slices.emplace(std::string(name), std::make_unique<Slice>(m_timers)).first;
    return *it->second;
}

void SliceHub::set(std::string_view name, boost::json::value value)
{
    Slice& s = slice(name);
    // Replacing the value does not force a full send: flush still compares it with the last one
    // sent.
    s.current = std::move(value);
    changed(m_slices.find(name)->first, s);
}

void SliceHub::update(std::string_view name, const boost::json::value& patch)
{
    Slice& s = slice(name);
    mergepatch::apply(s.current, patch);
    changed(m_slices.find(name)->first, s);
}

void SliceHub::stage(std::string_view name, const boost::json::value& patch)
{
    mergepatch::apply(slice(name).current, patch);
}

const boost::json::value* SliceHub::value(std::string_view name) const
{
    const auto it = m_slices.find(name);
    return it == m_slices.end() ? nullptr : &it->second->current;
}

void SliceHub::subscribe(std::string_view name)
{
    Slice& s = slice(name);
    s.subscribed = true;
    // Numbering restarts with each subscription, so the full value goes out with seq 1.
    s.seq = 0;
    s.needFull = true;
    s.flushTimer.cancel();
    flush(m_slices.find(name)->first, s); // the whole value at once: the page waits for it
}

void SliceHub::unsubscribe(std::string_view name)
{
    const auto it = m_slices.find(name);
    if (it == m_slices.end())
        return;
    it->second->subscribed = false;
    it->second->dirty = false;
    it->second->flushTimer.cancel();
}

void SliceHub::resync(std::string_view name)
{
    const auto it = m_slices.find(name);
    if (it == m_slices.end() || !it->second->subscribed)
        return;
    // The full value still respects the frame limit; if a timer is already running, that flush
    // carries it.
    it->second->needFull = true;
    changed(it->first, *it->second);
}

void SliceHub::changed(const std::string& name, Slice& s)
{
    if (!s.subscribed)
        return;
    s.dirty = true;
    // The running timer reads the current value when it fires, so this change is already covered.
    if (s.flushTimer.active())
        return;
    const Millis now = m_clock.monotonicMs();
    // With the last send at 100, a change at 105 is due at 116 and waits 11 ms; a change at 130
    // goes out at once.
    const Millis due = s.everSent ? s.lastSentAt + kFrameMs : now;
    if (due <= now) {
        flush(name, s);
        return;
    }
    // The captured name and slice stay valid because map nodes and heap-held slices do not move,
    // and entries are not erased while the hub lives.
    s.flushTimer.start(due - now, [this, name, &s] { flush(name, s); });
}

void SliceHub::flush(const std::string& name, Slice& s)
{
    std::optional<boost::json::value> patch;
    if (!s.needFull) {
        // When no patch can express the change, diff returns nothing and the full value is written
        // instead.
        patch = mergepatch::diff(s.sent, s.current);
        if (patch && patch->is_object() && patch->get_object().empty()) {
            s.dirty = false;
            return; // changed and changed back within the frame
        }
    }
    std::string text = "{\"t\":\"slice\",\"slice\":";
    json::writeString(text, name);
    // Raised after the no-change return above, so a skipped flush leaves no gap in the numbers.
    text += ",\"seq\":" + std::to_string(++s.seq);
    if (patch) {
        text += ",\"patch\":";
        json::writeTo(text, *patch);
    } else {
        text += ",\"full\":";
        json::writeTo(text, s.current);
    }
    text += '}';
    // The next diff starts from this copy, so it must match what the page was just given.
    s.sent = s.current;
    s.needFull = false;
    s.dirty = false;
    s.everSent = true;
    s.lastSentAt = m_clock.monotonicMs();
    ++m_sent;
    m_send(std::move(text));
}

} // namespace velkor
