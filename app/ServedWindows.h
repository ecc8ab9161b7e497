#pragma once

#include "bridge/WindowHost.h"

namespace velkor {

class BridgeHost;

// Windows in `--serve` are browser tabs: the engine cannot move or size them, so it asks the pages.
// A window to open is announced to the main tab as event `window:open` ({route, label}); the others
// reach the tab itself as `window:request` ({op}). Engine thread.
class ServedWindows final : public WindowHost {
public:
    explicit ServedWindows(BridgeHost& bridge) : m_bridge(bridge) {}

    void open(const WindowSpec& spec) override;
    void focus(const std::string& label) override { request(label, "focus"); }
    void close(const std::string& label) override { request(label, "close"); }
    void minimize(const std::string&) override {}
    void setTitle(const std::string& label, const std::string& title) override;
    void setSize(const std::string&, int, int) override {}
    void setMinSize(const std::string&, int, int) override {}
    void setAlwaysOnTop(const std::string&, bool) override {}
    void startDrag(const std::string&) override {}
    void startResize(const std::string&, const std::string&) override {}
    void geometry(const std::string& label, std::function<void(boost::json::value)> done) override;
    void list(std::function<void(boost::json::value)> done) override;

private:
    void request(const std::string& label, const char* op, boost::json::object extra = {});
    BridgeHost& m_bridge;
};

} // namespace velkor
