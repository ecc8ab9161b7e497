/*
 * Holds the table of named bridge commands and checks each call against it before the command's
 * own code runs. Registration fills the table through add; dispatch then looks up the name, tests
 * the caller's window kind, walks the declared arguments in order and stops at the first refusal.
 * Refusals go through the same reply the command would have used, so the caller is answered on one
 * path either way.
 */
#include "bridge/Dispatcher.h"

#include <stdexcept>

namespace velkor {

// A label shorter than seven characters is fine: substr from position 0 returns what there is,
// which compares unequal and gives Main.
WindowKind windowKindOf(std::string_view label)
{
    return label.substr(0, 7) == "ladder-" ? WindowKind::Ladder : WindowKind::Main;
}

void Dispatcher::add(Command command)
{
    // Copied before the move below, because both the map key and the error text need the name once
    // command has been given away.
    const std::string name = command.name;
    if (!m_commands.emplace(name, std::move(command)).second)
        throw std::logic_error("bridge command registered twice: " + name);
}

std::vector<std::string> Dispatcher::names() const
{
    std::vector<std::string> out;
    for (const auto& kv : m_commands)
        out.push_back(kv.first);
    return out;
}

namespace {

const char* expected(ArgType type)
{
    switch (type) {
    case ArgType::Text: return "a string";
    case ArgType::Bool: return "a boolean";
    case ArgType::Number: return "a number";
    case ArgType::UInt16: return "an integer from 0 to 65535";
    case ArgType::TextList: return "a list of strings";
    case ArgType::Object: return "an object";
    case ArgType::Any: return "a value";
    }
    return "a value";
}

bool fits(const boost::json::value& v, ArgType type)
{
    switch (type) {
    case ArgType::Text: return v.is_string();
    case ArgType::Bool: return v.is_bool();
    case ArgType::Number: return v.is_number();
    case ArgType::UInt16:
        // Integer kinds alone pass: 80 is accepted, while 80.0 is held as a double and falls
        // through to false.
        if (v.is_int64())
            return v.get_int64() >= 0 && v.get_int64() <= 65535;
        if (v.is_uint64())
            return v.get_uint64() <= 65535;
        return false;
    case ArgType::TextList:
        if (!v.is_array())
            return false;
        // An empty list passes; a command that needs at least one item has to check that itself.
        for (const auto& item : v.get_array())
            if (!item.is_string())
                return false;
        return true;
    case ArgType::Object: return v.is_object();
    case ArgType::Any: return true;
    }
    return false;
}

} // namespace

void Dispatcher::dispatch(const Caller& caller, std::string_view name, const boost::json::value& args, Reply reply) const
{
    const auto it = m_commands.find(name);
    if (it == m_commands.end()) {
        reply(BridgeError::literal("command " + std::string(name) + " not found"));
        return;
    }
    const Command& command = it->second;
    // kinds is a bit mask: a Ladder caller (2) against a main-only command (1) gives 0 and is
    // refused.
    if ((command.kinds & static_cast<unsigned>(caller.kind)) == 0) {
        reply(BridgeError::literal("command " + command.name + " not allowed in this window"));
        return;
    }
    static const boost::json::object kNoArgs;
    const boost::json::object* object = args.if_object();
    if (!object && !args.is_null()) {
        reply(BridgeError::literal("invalid args for command `" + command.name + "`: expected an object"));
        return;
    }
    // Null args count as no arguments, so a command with required keys still reports the first one
    // as missing.
    if (!object)
        object = &kNoArgs;
    for (const ArgSpec& spec : command.args) {
        const boost::json::value* v = object->if_contains(spec.key);
        const std::string prefix = "invalid args `" + spec.key + "` for command `" + command.name + "`: ";
        if (!v || v->is_null()) {
            if (spec.optional)
                continue;
            reply(BridgeError::literal(prefix + (v ? "expected " + std::string(expected(spec.type)) + ", got null"
                                                    : "missing required key " + spec.key)));
            return;
        }
        if (!fits(*v, spec.type)) {
            reply(BridgeError::literal(prefix + "expected " + expected(spec.type)));
            return;
        }
    }
    // The reply is moved here and nowhere earlier, since each refusal above still has to call it.
    command.run(caller, *object, std::move(reply));
}

} // namespace velkor
