#pragma once

#include "crypto/Abi.h"
#include "crypto/Signer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// One call of a deposit-wallet batch (its `value` is always 0).
struct BatchCall {
    crypto::Address target;
    crypto::Bytes data;
};

// A condition id as bytes31: "0x" and 64 hex digits ending in "00", cut to its
// first 31 bytes (the ABI word keeps them left-aligned); nothing for any other
// text.
std::optional<crypto::Bytes32> conditionIdBytes31(std::string_view conditionId);

// `merge(bytes31 conditionId, uint256 amount)` on the version-2 router.
BatchCall routerMergeCall(const crypto::Address& router, const crypto::Bytes32& conditionId31, std::uint64_t amount);
// `mergePositions(collateral, 0, conditionId, [1, 2], amount)` on the adapter.
BatchCall mergePositionsCall(const crypto::Address& adapter, const crypto::Address& collateral,
    const crypto::Bytes32& conditionId, std::uint64_t amount);
// `setApprovalForAll(operator, true)` on an ERC-1155 contract.
BatchCall approvalForAllCall(const crypto::Address& contract, const crypto::Address& operatorAddress);
// `approve(spender, 2^256 − 1)` on an ERC-20 token.
BatchCall unlimitedApproveCall(const crypto::Address& token, const crypto::Address& spender);

// A batch of calls the wallet's owner signs as EIP-712 typed data (domain
// "DepositWallet" "1", the wallet as verifying contract).
struct DepositBatch {
    crypto::Address wallet;
    std::uint64_t chainId = 0;
    crypto::Uint256 nonce;
    std::uint64_t deadline = 0;
    std::vector<BatchCall> calls;

    crypto::Bytes32 digest() const;
    // The relayer's submit body: type WALLET, from the signer, to the factory,
    // the nonce in decimal, the signature, the label, and the wallet, deadline
    // and calls.
    std::string submitBody(const crypto::Address& from, const crypto::Address& factory,
        const crypto::Signature& signature, std::string_view label) const;
};

} // namespace velkor
