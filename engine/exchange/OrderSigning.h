#pragma once

#include "crypto/Signer.h"
#include "exchange/OrderTypes.h"

namespace velkor {

// EIP-712 pieces of the exchange's order.
crypto::Bytes32 exchangeDomainSeparator(int orderVersion, const crypto::Address& contract);
crypto::Bytes32 orderStructHash(const SignedOrder& order);
// The digest a plain (types 0, 1, 2) order signature signs.
crypto::Bytes32 orderDigest(const SignedOrder& order, const crypto::Address& contract);
// The digest the key signs for a deposit wallet (type 3): ERC-7739 TypedDataSign wrapping the order,
// under the exchange's domain, naming the wallet ("DepositWallet", "1") as the verifier.
crypto::Bytes32 depositWalletDigest(const SignedOrder& order, const crypto::Address& contract);

// The order's `signature` as 0x-hex: 65 bytes for types 0–2; for type 3 the nested signature
// 65-byte signature ‖ domain separator ‖ order struct hash ‖ Order type text ‖ its length (2 bytes).
std::string signOrder(const crypto::Signer& signer, const SignedOrder& order, const crypto::Address& contract);

} // namespace velkor
