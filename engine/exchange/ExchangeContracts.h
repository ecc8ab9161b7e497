#pragma once

#include "crypto/Address.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace velkor {

inline constexpr std::uint64_t kPolygonChainId = 137;

inline constexpr std::string_view kExchangeDomainName = "Polymarket CTF Exchange";
inline constexpr std::string_view kOrderTypeText =
    "Order(uint256 salt,address maker,address signer,uint256 tokenId,uint256 makerAmount,uint256 takerAmount,"
    "uint8 side,uint8 signatureType,uint256 timestamp,bytes32 metadata,bytes32 builder)";

// The exchange contract that verifies an order of this version: version 2 has a separate neg-risk
// exchange, version 3 one exchange for every market.
const crypto::Address& exchangeContract(int orderVersion, bool negRisk);

// The contracts a deposit-wallet batch may touch, as the exchange publishes them in its own clients: each
// address a prepare answer names is checked against its role here before anything is signed.
enum class ContractRole {
    Factory,           // the deposit-wallet factory the batch is submitted to
    Collateral,        // the collateral token (target of `approve`)
    ConditionalTokens, // target of the adapter approval
    MergeTarget,       // target of `mergePositions` (version-1 markets)
    Router,            // target of `merge` (version-2 markets)
    PositionManager,   // target of the positions approval (version-2 markets)
    Operator,          // operator of an adapter approval
    Spender,           // spender / operator of the version-2 approvals: an exchange contract
};

std::string_view contractRoleName(ContractRole role);
std::span<const crypto::Address> pinnedContracts(ContractRole role);
bool isPinnedContract(ContractRole role, const crypto::Address& address);

} // namespace velkor
