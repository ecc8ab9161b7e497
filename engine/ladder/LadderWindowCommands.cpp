/*
 * Puts four commands on the host's dispatcher that open, retarget, register and recentre ladder
 * windows. An open request passes its argument checks, waits for the shell's list of window
 * labels, then looks the token up in the registry and either focuses the window found or records a
 * fresh label and opens it. Switching and registering write the caller's token to the same
 * registry, which is what later opens search. The registry and the signal counter sit in one block
 * shared by the handlers.
 */
#include "ladder/LadderWindowCommands.h"

#include "book/BookProtocol.h"
#include "bridge/BridgeHost.h"
#include "bridge/WindowHost.h"
#include "ladder/LadderSessionSize.h"
#include "ladder/LadderTarget.h"
#include "ladder/LadderWindowRegistry.h"
#include "runtime/Json.h"
#include "store/StorageKeys.h"

#include <cmath>
#include <memory>
#include <set>

namespace velkor {

namespace bj = boost::json;
using ladder::LadderTarget;

namespace {

constexpr const char* kDefaultTitle = "Velkor — Ladder";
constexpr double kMaxCoordinate = 100000;

// The handlers outlive the call that registers them, so they hold this through a shared_ptr; it
// goes when the last holder does.
struct Shared {
    explicit Shared(const Clock& clock) : registry(clock) {}
    ladder::LadderWindowRegistry registry;
    std::uint64_t nextSignal = 1;
};

std::vector<ArgSpec> targetArgs()
{
    return {{"tokenId", ArgType::Text},
            {"title", ArgType::Text, true},
            {"oppTokenId", ArgType::Text, true},
            {"oppLabel", ArgType::Text, true},
            {"conditionId", ArgType::Text, true},
            {"eventId", ArgType::Text, true}};
}

// A coordinate given as an argument: absent, or a finite number within reach of any screen.
bool readCoordinate(const bj::object& args, const char* key, std::optional<int>& out)
{
    const auto* v = args.if_contains(key);
    if (!v || v->is_null())
        return true;
    const double d = v->to_number<double>();
    // The range is checked before rounding so the result fits an int: 100000 passes, 100001 is
    // refused. Halves round away from zero, so -12.5 becomes -13.
    if (!std::isfinite(d) || std::fabs(d) > kMaxCoordinate)
        return false;
    out = static_cast<int>(std::lround(d));
    return true;
}

} // namespace

void registerLadderWindowCommands(BridgeHost& host, WindowHost& windows)
{
    // host and windows are captured by reference below, so both must outlive the registered
    // commands.
    auto shared = std::make_shared<Shared>(host.runtime().clock);
    auto& d = host.dispatcher();

    std::vector<ArgSpec> openArgs = targetArgs();
    openArgs.push_back({"x", ArgType::Number, true});
    openArgs.push_back({"y", ArgType::Number, true});
    d.add(Command{"open_ladder_window", openArgs, kMainOnly | kLadderOnly,
                  [&host, &windows, shared](const Caller&, const bj::object& args, Reply reply) {
                      auto read = ladder::readLadderTarget(args);
                      if (auto* error = std::get_if<BridgeError>(&read)) {
                          reply(*error);
                          return;
                      }
                      LadderTarget target = std::get<LadderTarget>(std::move(read));
                      std::optional<int> x, y;
                      // Checked before the empty token, so a bad position is refused even when
                      // there would be nothing to open.
                      if (!readCoordinate(args, "x", x) || !readCoordinate(args, "y", y)) {
                          reply(BridgeError::literal("posição inválida"));
                          return;
                      }
                      // An empty token is answered with null, not an error, and opens nothing;
                      // switch_ladder_window refuses the same input.
                      if (target.tokenId.empty()) {
                          reply(bj::value(nullptr));
                          return;
                      }
                      // The lookup waits for the shell's list; answers are serialised on the engine thread,
                      // so a second open for the token finds the first one's fresh entry.
                      windows.list([&host, &windows, shared, target = std::move(target), x, y, reply](bj::value listed) {
                          // If the shell's answer is not an array this stays empty, and the
                          // registry then counts just the entries written within the last
                          // kAliveMs.
                          std::set<std::string> existing;
                          if (const auto* labels = listed.if_array())
                              for (const auto& l : *labels)
                                  if (l.is_string())
                                      existing.insert(std::string(l.get_string()));
                          if (auto label = shared->registry.janelaDoToken(target.tokenId, existing)) {
                              windows.focus(*label);
                              reply(bj::object{{"label", *label}, {"opened", false}});
                              return;
                          }
                          const std::string label = shared->registry.novoRotulo();
                          // Recorded before the window is opened: the shell may not list the label
                          // yet, and a second open arriving within kAliveMs must find this entry
                          // to focus it.
                          shared->registry.registrar(label, target.tokenId);
                          const auto size = ladder::ladderSessionSize(host.store().get(keys::kLadderSession));
                          WindowSpec spec;
                          spec.label = label;
                          spec.route = ladder::ladderRoute(target);
                          spec.title = target.title.empty() ? kDefaultTitle : target.title;
                          spec.width = size.width;
                          spec.height = size.height;
                          spec.minWidth = 150;
                          spec.minHeight = 40;
                          spec.frameless = true;
                          spec.x = x;
                          spec.y = y;
                          windows.open(spec);
                          reply(bj::object{{"label", label}, {"opened", true}});
                      });
                  }});

    d.add(Command{"switch_ladder_window", targetArgs(), kLadderOnly,
                  [shared](const Caller& caller, const bj::object& args, Reply reply) {
                      auto read = ladder::readLadderTarget(args);
                      if (auto* error = std::get_if<BridgeError>(&read)) {
                          reply(*error);
                          return;
                      }
                      const LadderTarget& target = std::get<LadderTarget>(read);
                      if (target.tokenId.empty()) {
                          reply(BridgeError::literal("token inválido"));
                          return;
                      }
                      // The label stays and its token is replaced, so a later open for the old
                      // token no longer finds this window and one for the new token does. The
                      // caller gets the route back; nothing is navigated here.
                      shared->registry.registrar(caller.label, target.tokenId);
                      reply(bj::value(ladder::ladderRoute(target)));
                  }});

    d.add(Command{"register_ladder_window", {{"token", ArgType::Text}}, kLadderOnly,
                  [shared](const Caller& caller, const bj::object& args, Reply reply) {
                      const std::string token(args.at("token").get_string());
                      if (!book::tokenValido(token)) {
                          reply(BridgeError::literal("token inválido"));
                          return;
                      }
                      // The label comes from the caller, not from an argument, so a window can
                      // register itself alone. Repeating the same token changes nothing, not even
                      // the entry's time.
                      shared->registry.registrar(caller.label, token);
                      reply(bj::value(nullptr));
                  }});

    d.add(Command{"ladder_center_all", {}, kLadderOnly, [&host, shared](const Caller&, const bj::object&, Reply reply) {
                      // Built once before the loop, so the ladder windows reached by one request
                      // get the same id, and the next request a higher one: 1, then 2.
                      const bj::object signal{{"id", shared->nextSignal++}};
                      for (WindowSession* s : host.sessions())
                          if (s->kind() == WindowKind::Ladder)
                              s->emit("ladder:centerAll", signal);
                      reply(bj::value(nullptr));
                  }});
}

} // namespace velkor
