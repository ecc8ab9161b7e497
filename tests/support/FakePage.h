#pragma once

#include "bridge/BridgeHost.h"
#include "bridge/PageLink.h"
#include "bridge/MergePatch.h"

#include <boost/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velkor::testing {

// A page as the engine sees it: says hello, calls commands, keeps the slices it receives the way a page does.
class FakePage {
public:
    FakePage(BridgeHost& host, std::string shellLabel, std::string route = "/markets");
    ~FakePage();

    void hello(const std::string& route = "/markets", const std::string& label = {});
    // Sends a call and returns its id; the reply lands in replies().
    int call(const std::string& command, boost::json::value args = boost::json::object());
    void sendRaw(const std::string& text);
    void subscribe(const std::string& slice);
    void reloading();
    void close();

    const std::vector<boost::json::value>& received() const { return m_link->messages; }
    // The reply to a call, or nothing yet.
    const boost::json::object* reply(int id) const;
    std::vector<boost::json::value> events(const std::string& name) const;
    std::string label() const;
    // The page's copy of a slice after applying every full and patch in order; counts gaps it saw.
    boost::json::value sliceValue(const std::string& slice) const;
    int sliceMessages(const std::string& slice) const;

private:
    struct Link : PageLink {
        void deliver(std::string text) override;
        std::vector<boost::json::value> messages;
        std::map<int, std::size_t> replies; // call id → its reply's place in messages
    };
    BridgeHost& m_host;
    std::shared_ptr<Link> m_link;
    BridgeHost::LinkId m_id = 0;
    int m_nextId = 1;
    bool m_open = true;
};

} // namespace velkor::testing
