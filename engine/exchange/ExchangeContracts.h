#pragma once

#include "crypto/Address.h"

#include <cstdint>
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

} // namespace velkor
