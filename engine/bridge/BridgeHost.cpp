/*
 * Connects pages to the engine: each link carries JSON messages tagged by `t` and holds at most
 * one session, which `hello` creates and a reload, another `hello` or closing the link ends.
 * `receive` drops other messages until a session exists, then passes them to the session's slices
 * or, for a call, to the dispatcher, whose reply returns over the same link. Store changes flow
 * the other way, to the sessions and to a mirror listener, limited to the keys that `isMirrored`
 * accepts or a clearing of the whole store.
 */
#include "bridge/BridgeHost.h"

#include "bridge/PageLink.h"
#include "runtime/Json.h"
#include "store/StorageKeys.h"

#include <QDebug>

#include <algorithm>
#include <cctype>


namespace velkor {

BridgeHost::BridgeHost(Runtime runtime, KvStore& store) : m_runtime(runtime), m_store(store)
{
    // The callback captures `this`, so the subscription is kept for the destructor to cancel.
    m_storeSubscription = m_store.subscribe([this](const StoreChange& change) { storeChanged(change); });
    registerStoreCommands();
}

BridgeHost::~BridgeHost()
{
    // Sessions end while the links and the store subscription still exist; the link-closed hooks
    // do not run here.
    for (auto& [id, link] : m_links)
        endSession(link);
    m_store.unsubscribe(m_storeSubscription);
}

BridgeHost::LinkId BridgeHost::openLink(std::shared_ptr<PageLink> link, std::string shellLabel)
{
    const LinkId id = m_nextLink++;
    // The session stays null until the page says hello.
    m_links.emplace(id, Link{std::move(link), std::move(shellLabel), nullptr, {}});
    return id;
}

// Ends the session but keeps the link, so the reloaded page can say hello again under the same
// link id.
void BridgeHost::pageReloading(LinkId id)
{
    if (const auto it = m_links.find(id); it != m_links.end())
        endSession(it->second);
}

void BridgeHost::closeLink(LinkId id)
{
    const auto it = m_links.find(id);
    if (it == m_links.end())
        return;
    endSession(it->second);
    // Copied because erasing the link destroys the string. It is empty when the page never said
    // hello, and then no hook runs.
    const std::string label = it->second.lastLabel;
    m_links.erase(it);
    if (!label.empty())
        for (const auto& hook : m_linkClosed)
            hook(label);
}

// The hooks see the session still alive, and it is destroyed after them. A second call finds no
// session and returns, so a reload followed by a close runs the hooks once.
void BridgeHost::endSession(Link& link)
{
    if (!link.session)
        return;
    for (const auto& hook : m_ending)
        hook(*link.session);
    link.session.reset();
}

void BridgeHost::receive(LinkId id, std::string_view text)
{
    const auto it = m_links.find(id);
    if (it == m_links.end())
        return;
    const auto message = json::parse(text);
    const auto type = message ? json::stringOf(*message, "t") : std::nullopt;
    if (!type) {
        qWarning("bridge: ignored a malformed message");
        return;
    }
    Link& link = it->second;
    if (*type == "hello") {
        hello(link, *message);
        return;
    }
    if (!link.session) {
        qWarning("bridge: ignored a message before hello");
        return;
    }
    // Optional here because a call has no need of it; a sub, unsub or resync without a text slice
    // ends in the unknown-message warning.
    const auto slice = json::stringOf(*message, "slice");
    if (*type == "call")
        call(id, link, *message);
    else if (*type == "sub" && slice)
        link.session->slices().subscribe(*slice);
    else if (*type == "unsub" && slice)
        link.session->slices().unsubscribe(*slice);
    else if (*type == "resync" && slice)
        link.session->slices().resync(*slice);
    else
        qWarning("bridge: ignored an unknown message");
}

std::string BridgeHost::assignLabel(const Link& link, const boost::json::value& message) const
{
    // A label given by the shell wins over the page's wishes and is not checked against the labels
    // in use.
    if (!link.shellLabel.empty())
        return link.shellLabel;
    const auto taken = [this](const std::string& label) {
        for (const auto& [id, l] : m_links)
            if (l.session && l.session->label() == label)
                return true;
        return false;
    };
    // A tab the engine asked to open names its ladder label: "ladder-" and 1 to 64 of [A-Za-z0-9_-].
    const auto ladderLabel = [](const std::string& l) {
        // The prefix takes 7 characters, so valid lengths run from 8 to 71: "ladder-a" passes and
        // "ladder-" alone does not.
        if (l.size() < 8 || l.size() > 7 + 64 || l.compare(0, 7, "ladder-") != 0)
            return false;
        return std::all_of(l.begin() + 7, l.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
    };
    if (const auto wanted = json::stringOf(message, "label"); wanted && ladderLabel(*wanted) && !taken(*wanted))
        return *wanted;
    const auto route = json::stringOf(message, "route").value_or("/");
    const bool ladder = route.rfind("/ladder", 0) == 0;
    if (!ladder && !taken("main"))
        return "main";
    // Numbering starts at 2: with "main" in use the next page becomes "main-2", while the first
    // unnamed ladder tab is already "ladder-tab-2". A number is free again once its session ends.
    for (std::uint64_t n = 2;; ++n) {
        std::string label = (ladder ? "ladder-tab-" : "main-") + std::to_string(n);
        if (!taken(label))
            return label;
    }
}

void BridgeHost::hello(Link& link, const boost::json::value& message)
{
    // Must come before the label is chosen: a page saying hello again would otherwise find its own
    // "main" taken and become "main-2".
    endSession(link);
    const std::string label = assignLabel(link, message);
    link.session = std::make_unique<WindowSession>(label, m_nextSession++, m_runtime, m_store, *link.page);
    link.lastLabel = label;
    boost::json::object welcome;
    welcome["t"] = "welcome";
    welcome["label"] = label;
    welcome["kind"] = link.session->kind() == WindowKind::Ladder ? "ladder" : "main";
    welcome["store"] = mirror();
    // Handed over before the started hooks run, so whatever they emit to this session follows the
    // welcome.
    link.page->deliver(json::write(welcome));
    for (const auto& hook : m_started)
        hook(*link.session);
}

void BridgeHost::call(LinkId linkId, Link& link, const boost::json::value& message)
{
    const auto* idValue = json::member(message, "id");
    const auto name = json::stringOf(message, "cmd");
    if (!idValue || !idValue->is_number() || !name) {
        qWarning("bridge: ignored a call without id or command");
        return;
    }
    // Copied because the parsed message is gone once `receive` returns, while the reply may come
    // later.
    const boost::json::value id = *idValue;
    const boost::json::value* args = json::member(message, "args");
    static const boost::json::value kNull;
    // The answer goes to the session that asked; if that page has reloaded since, it is dropped.
    std::weak_ptr<PageLink> page = link.page;
    const std::uint64_t sessionId = link.session->id();
    // Looks the link up again by id, since the `Link` reference may be dead by the time a command
    // answers. The session id catches a page that said hello again on the same link.
    Reply reply = [this, page, sessionId, linkId, id](CommandResult result) {
        const auto it = m_links.find(linkId);
        if (it == m_links.end() || !it->second.session || it->second.session->id() != sessionId)
            return;
        const auto target = page.lock();
        if (!target)
            return;
        boost::json::object out;
        out["t"] = "reply";
        out["id"] = id;
        if (auto* value = std::get_if<boost::json::value>(&result)) {
            out["ok"] = true;
            out["value"] = std::move(*value);
        } else {
            out["ok"] = false;
            out["error"] = std::get<BridgeError>(result).toJson();
        }
        target->deliver(json::write(out));
    };
    m_dispatcher.dispatch(link.session->caller(), *name, args ? *args : kNull, std::move(reply));
}

// The pointer is owned by the link and dies with the session, so it must not be kept; null when no
// live session has the label.
WindowSession* BridgeHost::session(std::string_view label)
{
    for (auto& [id, link] : m_links)
        if (link.session && link.session->label() == label)
            return link.session.get();
    return nullptr;
}

std::vector<WindowSession*> BridgeHost::sessions()
{
    std::vector<WindowSession*> out;
    for (auto& [id, link] : m_links)
        if (link.session)
            out.push_back(link.session.get());
    return out;
}

void BridgeHost::emitTo(std::string_view label, std::string_view event, const boost::json::value& payload)
{
    if (auto* s = session(label))
        s->emit(event, payload);
}

// Pages also see the stake mode key, though `store_set` and `store_remove` go by `isPageWritable`
// alone.
bool BridgeHost::isMirrored(std::string_view key) { return keys::isPageWritable(key) || key == keys::kStakeMode; }

boost::json::object BridgeHost::mirror() const
{
    boost::json::object out;
    for (const auto& [key, value] : m_store.entries())
        if (isMirrored(key))
            out[key] = value;
    return out;
}

void BridgeHost::setMirrorListener(std::function<void(std::string)> listener)
{
    // The new listener is called at once with the current mirror, so it need not wait for a
    // change.
    m_mirrorListener = std::move(listener);
    mirrorChanged();
}

void BridgeHost::mirrorChanged()
{
    if (m_mirrorListener)
        m_mirrorListener(json::write(mirror()));
}

void BridgeHost::storeChanged(const StoreChange& change)
{
    // An empty key stands for the whole store being cleared; pages receive it as a null key with
    // the change's value, or null if there is none.
    const bool cleared = change.key.empty();
    if (!cleared && !isMirrored(change.key))
        return;
    boost::json::object payload;
    payload["key"] = cleared ? boost::json::value(nullptr) : boost::json::value(change.key);
    payload["value"] = change.value ? boost::json::value(*change.value) : boost::json::value(nullptr);
    for (auto* s : sessions())
        if (s->label() != change.origin)
            s->emit("store:changed", payload);
    mirrorChanged();
}

void BridgeHost::registerStoreCommands()
{
    // Reads `key` without checking it is there, so a command using this must declare it as a text
    // argument.
    const auto writable = [](const boost::json::object& args) -> std::optional<BridgeError> {
        const std::string key(args.at("key").get_string());
        if (!keys::isPageWritable(key))
            return BridgeError::literal("key " + key + " is not writable from a page");
        return std::nullopt;
    };
    m_dispatcher.add(Command{"store_set", {{"key", ArgType::Text}, {"value", ArgType::Text}}, kMainOnly | kLadderOnly,
                             [this, writable](const Caller& caller, const boost::json::object& args, Reply reply) {
                                 if (auto refusal = writable(args))
                                     return reply(*refusal);
                                 // The write goes through the caller's own session storage; if
                                 // that session has ended, the answer is false and nothing is
                                 // written.
                                 auto* s = session(caller.label);
                                 const bool ok = s && s->storage().safeWrite(args.at("key").get_string(),
                                                                             args.at("value").get_string());
                                 if (ok)
                                     mirrorChanged();
                                 reply(boost::json::value(ok));
                             }});
    m_dispatcher.add(Command{"store_remove", {{"key", ArgType::Text}}, kMainOnly | kLadderOnly,
                             [this, writable](const Caller& caller, const boost::json::object& args, Reply reply) {
                                 if (auto refusal = writable(args))
                                     return reply(*refusal);
                                 // Goes straight to the store, with the caller's label as the
                                 // origin that `storeChanged` compares. The mirror is sent again
                                 // even when the removal fails.
                                 const bool ok = m_store.remove(args.at("key").get_string(), caller.label);
                                 mirrorChanged();
                                 reply(boost::json::value(ok));
                             }});
    // Has no key to test with `writable`, and is the one store command not open to ladder windows.
    m_dispatcher.add(Command{"store_clear", {}, kMainOnly,
                             [this](const Caller& caller, const boost::json::object&, Reply reply) {
                                 const bool ok = m_store.clear(caller.label);
                                 mirrorChanged();
                                 reply(boost::json::value(ok));
                             }});
}

} // namespace velkor
