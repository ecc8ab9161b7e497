#include "ladder/RelayerCommands.h"

#include "bridge/BridgeHost.h"
#include "ladder/LadderTrading.h"

#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

// More pairs than this in one merge is no click anyone meant.
constexpr double kMaxPairs = 1e9;

using Run = std::function<void(LadderTrading&, const bj::object&, LadderTrading::RelayerDone)>;

} // namespace

void registerLadderRelayerCommands(BridgeHost& host)
{
    auto& d = host.dispatcher();
    const auto add = [&host, &d](const char* name, std::vector<ArgSpec> args,
                         std::function<std::optional<BridgeError>(const bj::object&)> check, Run run) {
        d.add(Command{name, std::move(args), kLadderOnly,
            [&host, check, run](const Caller& caller, const bj::object& a, Reply reply) {
                if (check)
                    if (auto refused = check(a)) {
                        reply(*refused);
                        return;
                    }
                WindowSession* session = host.session(caller.label);
                LadderTrading* trading = session ? session->part<LadderTrading>() : nullptr;
                if (!trading) {
                    reply(BridgeError::literal("janela sem mercado"));
                    return;
                }
                run(*trading, a, [reply](std::optional<std::string> refusal, bj::value outcome) {
                    if (refusal)
                        reply(BridgeError::literal(*refusal));
                    else
                        reply(std::move(outcome));
                });
            }});
    };
    add(
        "ladder_merge_pairs", {{"maxPairs", ArgType::Number}},
        [](const bj::object& a) -> std::optional<BridgeError> {
            const double max = a.at("maxPairs").to_number<double>();
            if (!std::isfinite(max) || max <= 0 || max > kMaxPairs)
                return BridgeError::literal("quantidade de pares inválida");
            return std::nullopt;
        },
        [](LadderTrading& t, const bj::object& a, LadderTrading::RelayerDone done) {
            t.mergeIntent(a.at("maxPairs").to_number<double>(), std::move(done));
        });
    add("ladder_v2_check", {}, nullptr,
        [](LadderTrading& t, const bj::object&, LadderTrading::RelayerDone done) { t.v2Check(std::move(done)); });
    add("ladder_v2_approve", {}, nullptr,
        [](LadderTrading& t, const bj::object&, LadderTrading::RelayerDone done) { t.v2Approve(std::move(done)); });
}

} // namespace velkor
