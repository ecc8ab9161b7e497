/*
 * Plays the page's side of the bridge for a test. Outgoing calls become JSON texts handed to the
 * host under this page's link id, and whatever the host delivers is parsed and kept in arrival
 * order. The reading methods search that record again on each use, so they reflect what has
 * arrived so far.
 */
#include "support/FakePage.h"

#include "runtime/Json.h"

namespace velkor::testing {

namespace {
boost::json::value bj_string(const std::string& s) { return boost::json::value(s); }
} // namespace

FakePage::FakePage(BridgeHost& host, std::string shellLabel, std::string route)
    : m_host(host), m_link(std::make_shared<Link>())
{
    // The id must be known before hello(), which sends under it.
    m_id = m_host.openLink(m_link, std::move(shellLabel));
    hello(route);
}

FakePage::~FakePage() { close(); }

void FakePage::hello(const std::string& route, const std::string& label)
{
    boost::json::object m{{"t", "hello"}, {"route", route}};
    if (!label.empty())
        m["label"] = label;
    sendRaw(json::write(m));
}

int FakePage::call(const std::string& command, boost::json::value args)
{
    const int id = m_nextId++;
    sendRaw(json::write(boost::json::object{{"t", "call"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}}));
    return id;
}

void FakePage::sendRaw(const std::string& text) { m_host.receive(m_id, text); }

void FakePage::subscribe(const std::string& slice)
{
    sendRaw(json::write(boost::json::object{{"t", "sub"}, {"slice", slice}}));
}

void FakePage::reloading() { m_host.pageReloading(m_id); }

void FakePage::close()
{
    // Makes a second close harmless, since the destructor calls close() again after a test has
    // done so.
    if (m_open)
        m_host.closeLink(m_id);
    m_open = false;
}

void FakePage::Link::deliver(std::string text)
{
    messages.push_back(boost::json::parse(text));
    const auto& o = messages.back().as_object();
    // Stores a position rather than a pointer, because the vector may move its elements as it
    // grows. A second reply with the same id would not replace the first.
    if (o.at("t") == "reply")
        replies.emplace(o.at("id").to_number<int>(), messages.size() - 1);
}

// The pointer leads into the message list and may dangle once another message arrives, so read it
// before running the host further.
const boost::json::object* FakePage::reply(int id) const
{
    const auto it = m_link->replies.find(id);
    return it == m_link->replies.end() ? nullptr : &m_link->messages[it->second].as_object();
}

std::vector<boost::json::value> FakePage::events(const std::string& name) const
{
    std::vector<boost::json::value> out;
    for (const auto& m : m_link->messages) {
        const auto& o = m.as_object();
        if (o.at("t") == "event" && o.at("name") == bj_string(name))
            out.push_back(o.at("payload"));
    }
    return out;
}

std::string FakePage::label() const
{
    // Searches from the newest message, so after a second hello the latest welcome counts.
    for (auto it = m_link->messages.rbegin(); it != m_link->messages.rend(); ++it)
        if (it->as_object().at("t") == "welcome")
            return std::string(it->as_object().at("label").as_string());
    return {};
}

boost::json::value FakePage::sliceValue(const std::string& slice) const
{
    // Starts as null. A full message replaces everything gathered before it, and a patch changes
    // the value built so far, so the order of arrival matters.
    boost::json::value value;
    for (const auto& m : m_link->messages) {
        const auto& o = m.as_object();
        if (o.at("t") != "slice" || o.at("slice") != bj_string(slice))
            continue;
        if (const auto* full = o.if_contains("full"))
            value = *full;
        else
            mergepatch::apply(value, o.at("patch"));
    }
    return value;
}

int FakePage::sliceMessages(const std::string& slice) const
{
    int n = 0;
    for (const auto& m : m_link->messages)
        n += (m.as_object().at("t") == "slice" && m.as_object().at("slice") == bj_string(slice)) ? 1 : 0;
    return n;
}

} // namespace velkor::testing
