/*
 * Registers the window commands that pages call and forwards them to the window service. Most act
 * on the window named by the caller's label and are answered with null straight after the
 * forwarded call. The geometry and list commands instead hand the service a callback and reply
 * when it delivers the value.
 */
#include "bridge/WindowCommands.h"

#include "bridge/BridgeHost.h"
#include "bridge/WindowHost.h"

#include <algorithm>

namespace velkor {

void registerWindowCommands(BridgeHost& host, WindowHost& windows)
{
    auto& d = host.dispatcher();
    // The reference to the dispatcher is used during registration alone; the stored command keeps
    // its own copy of act.
    const auto simple = [&d](const char* name, std::vector<ArgSpec> args,
                             std::function<void(const Caller&, const boost::json::object&)> act) {
        d.add(Command{name, std::move(args), kMainOnly | kLadderOnly,
                      [act](const Caller& caller, const boost::json::object& a, Reply reply) {
                          act(caller, a);
                          reply(boost::json::value(nullptr));
                      }});
    };
    // The stored commands keep this pointer, so the window service must outlive their last call.
    WindowHost* w = &windows;
    simple("window_focus", {}, [w](const Caller& c, const auto&) { w->focus(c.label); });
    simple("window_close", {}, [w](const Caller& c, const auto&) { w->close(c.label); });
    simple("window_minimize", {}, [w](const Caller& c, const auto&) { w->minimize(c.label); });
    simple("window_start_drag", {}, [w](const Caller& c, const auto&) { w->startDrag(c.label); });
    // Reading with at and get_string relies on the dispatcher having checked that the key is
    // present and holds a string.
    simple("window_start_resize", {{"edges", ArgType::Text}}, [w](const Caller& c, const auto& a) {
        w->startResize(c.label, std::string(a.at("edges").get_string()));
    });
    simple("window_set_title", {{"title", ArgType::Text}}, [w](const Caller& c, const auto& a) {
        w->setTitle(c.label, std::string(a.at("title").get_string()));
    });
    simple("window_set_always_on_top", {{"on", ArgType::Bool}}, [w](const Caller& c, const auto& a) {
        w->setAlwaysOnTop(c.label, a.at("on").get_bool());
    });
    const auto size = [](const boost::json::object& a, const char* key) {
        // Clamping comes before the cast because converting a double outside int's range is
        // undefined. The cast drops the fraction: 800.9 gives 800, -5 gives 0 and 20000 gives
        // 16384.
        return static_cast<int>(std::clamp(a.at(key).to_number<double>(), 0.0, 16384.0));
    };
    simple("window_set_size", {{"width", ArgType::Number}, {"height", ArgType::Number}},
           [w, size](const Caller& c, const auto& a) { w->setSize(c.label, size(a, "width"), size(a, "height")); });
    simple("window_set_min_size", {{"width", ArgType::Number}, {"height", ArgType::Number}},
           [w, size](const Caller& c, const auto& a) { w->setMinSize(c.label, size(a, "width"), size(a, "height")); });
    d.add(Command{"window_geometry", {}, kMainOnly | kLadderOnly,
                  [w](const Caller& c, const boost::json::object&, Reply reply) {
                      // The callback holds its own copy of reply, since the answer arrives after
                      // this function has returned.
                      w->geometry(c.label, [reply](boost::json::value v) { reply(std::move(v)); });
                  }});
    d.add(Command{"window_list", {}, kMainOnly | kLadderOnly, [w](const Caller&, const boost::json::object&, Reply reply) {
                      // The caller is ignored here: the answer covers the open windows, not just
                      // the calling one.
                      w->list([reply](boost::json::value v) { reply(std::move(v)); });
                  }});
}

} // namespace velkor
