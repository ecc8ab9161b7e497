#pragma once

#include "bridge/BridgeError.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkor {

enum class WindowKind { Main = 1, Ladder = 2 };
WindowKind windowKindOf(std::string_view label); // "ladder-…" is a ladder window; every other label is main

struct Caller {
    std::string label; // stamped by the shell, never by the page
    WindowKind kind;
};

enum class ArgType { Text, Bool, Number, UInt16, TextList, Object, Any };

struct ArgSpec {
    std::string key;
    ArgType type;
    bool optional = false; // optional arguments may be absent or null
};

using CommandResult = std::variant<boost::json::value, BridgeError>;
using Reply = std::function<void(CommandResult)>;

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    unsigned kinds = static_cast<unsigned>(WindowKind::Main) | static_cast<unsigned>(WindowKind::Ladder);
    // Runs only after every argument passed its check; must call reply exactly once (now or later).
    std::function<void(const Caller&, const boost::json::object& args, Reply reply)> run;
};

// The one table of bridge commands, assembled from each feature's registrations.
class Dispatcher {
public:
    // Registering the same name twice is a programming error and throws.
    void add(Command command);
    // Checks the name (exact case), the caller's window kind and every argument before the command runs;
    // a refusal replies with the bridge's own error and changes nothing.
    void dispatch(const Caller& caller, std::string_view name, const boost::json::value& args, Reply reply) const;
    bool has(std::string_view name) const { return m_commands.count(name) != 0; }
    std::vector<std::string> names() const;

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

inline constexpr unsigned kMainOnly = static_cast<unsigned>(WindowKind::Main);
inline constexpr unsigned kLadderOnly = static_cast<unsigned>(WindowKind::Ladder);

} // namespace velkor
