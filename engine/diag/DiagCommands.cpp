/*
 * Connects pages to the DiagLog of their own window's session, found through the caller's label.
 * The handlers hold the host by reference and look the session up on each call, so a window that
 * has since lost its session is noticed. Each path through a handler sends one reply.
 */
#include "diag/DiagCommands.h"

#include "bridge/BridgeHost.h"

#include <cctype>

namespace velkor {

namespace {

// Dotted words: a lower-case letter first, then letters and digits, up to seven parts and 64 characters.
bool validTag(const std::string& tag)
{
    // The cast matters: std::islower is undefined for a negative char, which a UTF-8 byte can be.
    if (tag.empty() || tag.size() > 64 || !std::islower(static_cast<unsigned char>(tag.front())))
        return false;
    int parts = 1;
    char previous = '.';
    for (const char c : tag) {
        if (c == '.') {
            // A dot right after a dot is an empty part, so "a..b" fails here. The count starts at
            // one, so six dots make seven parts and a seventh dot is refused.
            if (previous == '.' || ++parts > 7)
                return false;
        } else if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
        previous = c;
    }
    return previous != '.';
}

} // namespace

void registerDiagCommands(BridgeHost& host)
{
    auto& d = host.dispatcher();
    d.add(Command{"diag_record", {{"tag", ArgType::Text}, {"data", ArgType::Any, true}}, kMainOnly | kLadderOnly,
                  [&host](const Caller& caller, const boost::json::object& args, Reply reply) {
                      // Relies on the argument list above: at() throws on a missing name and
                      // get_string() needs an actual string.
                      const std::string tag(args.at("tag").get_string());
                      if (!validTag(tag))
                          return reply(BridgeError::literal("invalid diagnostic tag: " + tag.substr(0, 64)));
                      auto* s = host.session(caller.label);
                      // Recording without a session still replies null, as a success does, whereas
                      // diag_report answers with an error.
                      if (!s)
                          return reply(boost::json::value(nullptr));
                      const auto* data = args.if_contains("data");
                      // An explicit null counts as no data, so the event is stored without a data
                      // part.
                      if (data && !data->is_null())
                          s->diag().record(tag, *data);
                      else
                          s->diag().record(tag);
                      reply(boost::json::value(nullptr));
                  }});
    d.add(Command{"diag_report", {{"context", ArgType::Object, true}}, kMainOnly | kLadderOnly,
                  [&host](const Caller& caller, const boost::json::object& args, Reply reply) {
                      auto* s = host.session(caller.label);
                      if (!s)
                          return reply(BridgeError::literal("no session for this window"));
                      boost::json::object context;
                      if (const auto* given = args.if_contains("context"); given && given->is_object())
                          context = given->get_object();
                      s->describe(context);
                      // Assignment through [] replaces a page's field of the same name, so the
                      // engine's value wins. renderReport also picks "versao" out of this object
                      // for its title line.
                      context["build"] = DiagLog::kBuildTag;
                      context["versao"] = VELKOR_VERSION;
                      if (const auto kb = s->storage().storageSizeKB())
                          context["armazenamentoKB"] = *kb;
                      const boost::json::value value(std::move(context));
                      reply(boost::json::value(s->diag().renderReport(&value)));
                  }});
}

} // namespace velkor
