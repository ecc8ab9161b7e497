/*
 * Registers three bridge commands that pass work, together with its completion callback, to the
 * window's LadderTrading. Only the merge reads an argument, so only it comes with a validator; the
 * other two pass nullptr there and ignore the object.
 */
#include "ladder/RelayerCommands.h"

#include "bridge/BridgeHost.h"
#include "ladder/LadderIntentCommands.h"
#include "ladder/LadderTrading.h"

#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

// More pairs than this in one merge is no click anyone meant.
constexpr double kMaxPairs = 1e9;

} // namespace

void registerLadderRelayerCommands(BridgeHost& host)
{
    addTradingIntent(
        host, "ladder_merge_pairs", {{"maxPairs", ArgType::Number}},
        [](const bj::object& a) -> std::optional<BridgeError> {
            const double max = a.at("maxPairs").to_number<double>();
            // NaN compares false with everything, so without the isfinite test it would slip past
            // both range checks. Exactly 1e9 is still accepted.
            if (!std::isfinite(max) || max <= 0 || max > kMaxPairs)
                return BridgeError::literal("quantidade de pares inválida");
            return std::nullopt;
        },
        [](LadderTrading& t, const bj::object& a, LadderTrading::RelayerDone done) {
            t.mergeIntent(a.at("maxPairs").to_number<double>(), std::move(done));
        });
    addTradingIntent(host, "ladder_v2_check", {}, nullptr,
        [](LadderTrading& t, const bj::object&, LadderTrading::RelayerDone done) { t.v2Check(std::move(done)); });
    addTradingIntent(host, "ladder_v2_approve", {}, nullptr,
        [](LadderTrading& t, const bj::object&, LadderTrading::RelayerDone done) { t.v2Approve(std::move(done)); });
}

} // namespace velkor
