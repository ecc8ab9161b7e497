#pragma once

#include "bridge/Dispatcher.h"
#include "bridge/WindowSession.h"
#include "runtime/Runtime.h"
#include "store/KvStore.h"

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

class PageLink;

// The engine's end of the bridge: page connections, the window sessions behind them, the command table,
// and the storage mirror that pages read synchronously. Engine thread only.
class BridgeHost {
public:
    using LinkId = std::uint64_t;

    BridgeHost(Runtime runtime, KvStore& store);
    ~BridgeHost();
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    Dispatcher& dispatcher() { return m_dispatcher; }
    Runtime runtime() const { return m_runtime; }
    KvStore& store() { return m_store; }

    // A page connected. `shellLabel` is the window's label when the shell knows it (desktop); empty when
    // the engine assigns one on hello (served tabs).
    LinkId openLink(std::shared_ptr<PageLink> link, std::string shellLabel = {});
    // One message from the page, as sent.
    void receive(LinkId link, std::string_view text);
    // The page is reloading: its session ends now; the next hello starts a new one.
    void pageReloading(LinkId link);
    // The window or its socket went away.
    void closeLink(LinkId link);

    WindowSession* session(std::string_view label);
    std::vector<WindowSession*> sessions();
    void emitTo(std::string_view label, std::string_view event, const boost::json::value& payload);

    using SessionHook = std::function<void(WindowSession&)>;
    void onSessionStarted(SessionHook hook) { m_started.push_back(std::move(hook)); }
    void onSessionEnding(SessionHook hook) { m_ending.push_back(std::move(hook)); }
    // Told the label of a window that went away for good (closeLink), after its session ended; a reload is
    // not a close.
    using LinkClosedHook = std::function<void(const std::string& label)>;
    void onLinkClosed(LinkClosedHook hook) { m_linkClosed.push_back(std::move(hook)); }

    // The page-visible keys and their stored texts.
    boost::json::object mirror() const;
    static bool isMirrored(std::string_view key);
    // Told (engine thread) of every change to the mirror, with the mirror's new JSON text: a page's write at
    // once (a page that loads next starts from the engine's view, as the welcome does), any other change
    // once committed.
    void setMirrorListener(std::function<void(std::string)> listener);

private:
    struct Link {
        std::shared_ptr<PageLink> page;
        std::string shellLabel;
        std::unique_ptr<WindowSession> session;
        std::string lastLabel; // the label of the latest session, kept across a reload
    };
    void hello(Link& link, const boost::json::value& message);
    void call(LinkId id, Link& link, const boost::json::value& message);
    void endSession(Link& link);
    std::string assignLabel(const Link& link, const boost::json::value& message) const;
    void storeChanged(const StoreChange& change);
    void mirrorChanged();
    void registerStoreCommands();

    Runtime m_runtime;
    KvStore& m_store;
    Dispatcher m_dispatcher;
    std::map<LinkId, Link> m_links;
    LinkId m_nextLink = 1;
    std::uint64_t m_nextSession = 1;
    int m_storeSubscription = 0;
    std::vector<SessionHook> m_started;
    std::vector<SessionHook> m_ending;
    std::vector<LinkClosedHook> m_linkClosed;
    std::function<void(std::string)> m_mirrorListener;
};

} // namespace velkor
