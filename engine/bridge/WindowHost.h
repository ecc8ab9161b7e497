#pragma once

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>

namespace velkor {

struct WindowSpec {
    std::string label;
    std::string route;        // path and query of the page, e.g. "/ladder?token=…"
    std::string title;
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    bool frameless = false;
    bool alwaysOnTop = false;
    std::optional<int> x; // screen position of the window's top-left corner; absent: the platform's choice
    std::optional<int> y;
};

// The shell's window service as the engine uses it. Calls return at once; an answer, where there is one,
// arrives later on the engine thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Opens a window, or focuses the one that already has this label.
    virtual void open(const WindowSpec& spec) = 0;
    virtual void focus(const std::string& label) = 0;
    virtual void close(const std::string& label) = 0;
    virtual void minimize(const std::string& label) = 0;
    virtual void setTitle(const std::string& label, const std::string& title) = 0;
    virtual void setSize(const std::string& label, int width, int height) = 0;
    virtual void setMinSize(const std::string& label, int width, int height) = 0;
    virtual void setAlwaysOnTop(const std::string& label, bool on) = 0;
    virtual void startDrag(const std::string& label) = 0;
    // Edges: "left", "right", "top", "bottom" or two of them joined by '-' ("top-left").
    virtual void startResize(const std::string& label, const std::string& edges) = 0;
    // {x, y, width, height}, or null when there is no such window.
    virtual void geometry(const std::string& label, std::function<void(boost::json::value)> done) = 0;
    // The labels of the open windows.
    virtual void list(std::function<void(boost::json::value)> done) = 0;
};

} // namespace velkor
