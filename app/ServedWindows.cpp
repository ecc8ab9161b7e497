/*
 * Turns window calls into events for browser pages. A label that already has a session gets a
 * request on its own page, while a new window is announced to a main session; without one, the
 * call does nothing.
 */
#include "ServedWindows.h"

#include "bridge/BridgeHost.h"

namespace velkor {

void ServedWindows::open(const WindowSpec& spec)
{
    if (auto* existing = m_bridge.session(spec.label)) {
        existing->emit("window:request", boost::json::object{{"op", "focus"}});
        return;
    }
    const boost::json::object payload{{"route", spec.route}, {"label", spec.label}};
    // Only the first main session is told, so two main tabs do not both open the window.
    for (auto* s : m_bridge.sessions())
        if (s->kind() == WindowKind::Main) {
            s->emit("window:open", payload);
            return;
        }
}

void ServedWindows::setTitle(const std::string& label, const std::string& title)
{
    request(label, "title", {{"title", title}});
}

void ServedWindows::request(const std::string& label, const char* op, boost::json::object extra)
{
    extra["op"] = op;
    m_bridge.emitTo(label, "window:request", extra);
}

void ServedWindows::geometry(const std::string&, std::function<void(boost::json::value)> done)
{
    // The callback runs before this method returns, with null for "no geometry".
    done(boost::json::value(nullptr));
}

void ServedWindows::list(std::function<void(boost::json::value)> done)
{
    boost::json::array labels;
    for (auto* s : m_bridge.sessions())
        labels.emplace_back(s->label());
    done(labels);
}

} // namespace velkor
