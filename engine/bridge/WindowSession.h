#pragma once

#include "bridge/Dispatcher.h"
#include "bridge/SliceHub.h"
#include "diag/DiagLog.h"
#include "runtime/Runtime.h"
#include "store/LocalStorage.h"

#include <boost/json/value.hpp>

#include <map>
#include <vector>
#include <memory>
#include <string>
#include <typeindex>

namespace velkor {

class PageLink;

// A part of a window session owned by one feature (a ladder session, the markets session…); destroyed with it.
class SessionPart {
public:
    virtual ~SessionPart() = default;
    // Adds what this part knows to the window's diagnostics header; the engine's own fields are set after.
    virtual void describe(boost::json::object& context) const { (void)context; }
};

// What the engine keeps for one window while its page lives: created when the page says hello, ended by a
// reload, a new hello or the window going away. Per-window rules (counters, caches, the diagnostic ring,
// the sweep's back-off) hold because each window has its own session.
class WindowSession {
public:
    WindowSession(std::string label, std::uint64_t id, Runtime runtime, KvStore& store, PageLink& link);
    ~WindowSession();

    const std::string& label() const { return m_caller.label; }
    const Caller& caller() const { return m_caller; }
    WindowKind kind() const { return m_caller.kind; }
    // Unique for the life of the process: a stale answer compares it to drop itself.
    std::uint64_t id() const { return m_id; }

    DiagLog& diag() { return m_diag; }
    LocalStorage& storage() { return m_storage; }
    SliceHub& slices() { return m_slices; }

    void emit(std::string_view event, const boost::json::value& payload);
    void send(std::string text);

    void describe(boost::json::object& context) const
    {
        for (const auto& [type, part] : m_parts)
            part->describe(context);
    }

    template <class T> T* part() const
    {
        const auto it = m_parts.find(std::type_index(typeid(T)));
        return it == m_parts.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T> T& attach(std::unique_ptr<T> part)
    {
        T& ref = *part;
        const std::type_index type(typeid(T));
        if (!m_parts.contains(type))
            m_order.push_back(type);
        m_parts[type] = std::move(part);
        return ref;
    }

private:
    Caller m_caller;
    std::uint64_t m_id;
    PageLink& m_link;
    DiagLog m_diag;
    LocalStorage m_storage;
    SliceHub m_slices;
    std::map<std::type_index, std::unique_ptr<SessionPart>> m_parts;
    std::vector<std::type_index> m_order; // attach order
};

} // namespace velkor
