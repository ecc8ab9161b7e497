#include "bridge/WindowSession.h"

#include "bridge/PageLink.h"
#include "runtime/Json.h"

namespace velkor {

WindowSession::WindowSession(std::string label, std::uint64_t id, Runtime runtime, KvStore& store, PageLink& link)
    : m_caller{label, windowKindOf(label)}
    , m_id(id)
    , m_link(link)
    , m_diag(runtime.clock)
    , m_storage(store, runtime.clock, label)
    , m_slices(runtime.clock, runtime.timers, [this](std::string text) { m_link.deliver(std::move(text)); })
{
}

WindowSession::~WindowSession()
{
    // Parts go first, newest first: a part may use an older one while shutting down, and may still publish
    // or record.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
        m_parts.erase(*it);
    m_parts.clear();
}

void WindowSession::send(std::string text) { m_link.deliver(std::move(text)); }

void WindowSession::emit(std::string_view event, const boost::json::value& payload)
{
    std::string text = "{\"t\":\"event\",\"name\":";
    json::writeString(text, event);
    text += ",\"payload\":";
    json::writeTo(text, payload);
    text += '}';
    m_link.deliver(std::move(text));
}

} // namespace velkor
