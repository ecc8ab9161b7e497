/*
 * Holds the fixed contract addresses used for orders and deposit-wallet batches.
 * `exchangeContract` picks the exchange for an order version, while `isPinnedContract` tells
 * whether an address is listed for a given role. The role lists live in one table, built on first
 * use, which draws its exchange entries for versions 2 and 3 from `exchangeContract`, so both
 * lookups share the same constants.
 */
#include "exchange/ExchangeContracts.h"

#include "crypto/WalletAddresses.h"

#include <algorithm>
#include <vector>

namespace velkor {

const crypto::Address& exchangeContract(int orderVersion, bool negRisk)
{
    // The dereference relies on each literal being a well-formed address; there is no path for one
    // that does not parse.
    static const auto kExchangeV2 = *crypto::Address::parse("0xE111180000d2663C0091e4f400237545B87B996B");
    static const auto kNegRiskExchangeV2 = *crypto::Address::parse("0xe2222d279d744050d28e00520010520000310F59");
    static const auto kExchangeV3 = *crypto::Address::parse("0xe3333700cA9d93003F00f0F71f8515005F6c00Aa");
    // Version 3 is tested first because it ignores `negRisk`. Every other version number, not just
    // 2, falls through to the version-2 pair.
    if (orderVersion == 3)
        return kExchangeV3;
    return negRisk ? kNegRiskExchangeV2 : kExchangeV2;
}

namespace {

crypto::Address pinned(std::string_view text) { return *crypto::Address::parse(text); }

// Polygon addresses from the exchange's published clients (@polymarket/clob-client-v2 contract config,
// @polymarket/builder-relayer-client deposit-wallet config, whose factory the wallet derivation holds).
struct Pinned {
    crypto::Address exchangeV1 = pinned("0x4bFb41d5B3570DeFd03C39a9A4D8dE6Bd8B8982E");
    crypto::Address negRiskExchangeV1 = pinned("0xC5d563A36AE78145C45a50134d48A1215220f80a");
    crypto::Address negRiskAdapter = pinned("0xd91E80cF2E7be2e162c6513ceD06f1dD0dA35296");
    crypto::Address collateral = pinned("0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB");
    crypto::Address conditionalTokens = pinned("0x4D97DCd97eC945f40cF65F87097ACe5EA0476045");
    // Not carried by the published clients at the pinned versions: stand-ins until the exchange's own
    // addresses are confirmed, so that a real answer naming another router or position manager is refused.
    crypto::Address routerV2 = pinned("0x0000000000000000000000000000000000005e11");
    crypto::Address positionManagerV2 = pinned("0x0000000000000000000000000000000000005e12");

    // Members are initialised in declaration order, so these lists must stay below the single
    // addresses they copy; moved above, they would read members not yet constructed.
    std::vector<crypto::Address> factory{crypto::depositWalletFactory()};
    std::vector<crypto::Address> collaterals{collateral};
    std::vector<crypto::Address> ctf{conditionalTokens};
    std::vector<crypto::Address> mergeTargets{negRiskAdapter, conditionalTokens};
    std::vector<crypto::Address> routers{routerV2};
    std::vector<crypto::Address> positionManagers{positionManagerV2};
    // An address may hold several roles: `negRiskAdapter` is both a merge target and an operator,
    // while `conditionalTokens` is a merge target but not an operator.
    std::vector<crypto::Address> operators{negRiskAdapter, routerV2};
    std::vector<crypto::Address> spenders{exchangeV1, negRiskExchangeV1, exchangeContract(2, false), exchangeContract(2, true),
                                          exchangeContract(3, false)};
};

// The table is a function-local static that lasts until the program ends, which keeps the spans
// handed out by `pinnedContracts` valid after the call.
const Pinned& pinnedTable()
{
    static const Pinned table;
    return table;
}

} // namespace

std::string_view contractRoleName(ContractRole role)
{
    switch (role) {
    case ContractRole::Factory: return "factory";
    case ContractRole::Collateral: return "collateral";
    case ContractRole::ConditionalTokens: return "conditionalTokens";
    case ContractRole::MergeTarget: return "adapter";
    case ContractRole::Router: return "router";
    case ContractRole::PositionManager: return "positionManager";
    case ContractRole::Operator: return "operator";
    case ContractRole::Spender: return "exchange";
    }
    // Reached for a value outside the enumerators. The switch has no default, so compilers that
    // warn about unhandled enumerators can point out a newly added role.
    return "?";
}

std::span<const crypto::Address> pinnedContracts(ContractRole role)
{
    const Pinned& t = pinnedTable();
    switch (role) {
    case ContractRole::Factory: return t.factory;
    case ContractRole::Collateral: return t.collaterals;
    case ContractRole::ConditionalTokens: return t.ctf;
    case ContractRole::MergeTarget: return t.mergeTargets;
    case ContractRole::Router: return t.routers;
    case ContractRole::PositionManager: return t.positionManagers;
    case ContractRole::Operator: return t.operators;
    case ContractRole::Spender: return t.spenders;
    }
    // An unknown role gets an empty list, which makes `isPinnedContract` answer false for whatever
    // address is asked.
    return {};
}

bool isPinnedContract(ContractRole role, const crypto::Address& address)
{
    const auto all = pinnedContracts(role);
    return std::find(all.begin(), all.end(), address) != all.end();
}

} // namespace velkor
