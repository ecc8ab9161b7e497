/*
 * Encodes contract calls for a deposit wallet, hashes a batch of them for signing and writes the
 * relayer's request body. The signature passed to submitBody must be made over digest() of the
 * same batch; changing the wallet, chain, nonce, deadline or calls in between invalidates it.
 */
#include "exchange/DepositBatch.h"

#include "crypto/Eip712.h"
#include "crypto/Keccak.h"
#include "runtime/Json.h"

namespace velkor {

namespace bj = boost::json;
using namespace crypto;

namespace {

constexpr std::string_view kCallType = "Call(address target,uint256 value,bytes data)";
// EIP-712 appends the referenced struct's definition to the main type, so the tail must stay
// identical to kCallType.
constexpr std::string_view kBatchType = "Batch(address wallet,uint256 nonce,uint256 deadline,Call[] "
                                        "calls)Call(address target,uint256 value,bytes data)";

} // namespace

std::optional<Bytes32> conditionIdBytes31(std::string_view conditionId)
{
    // The length test must come first: substr(64) throws on a text shorter than 64 characters.
    if (conditionId.size() != 66 || conditionId.substr(0, 2) != "0x" || conditionId.substr(64) != "00")
        return std::nullopt;
    return bytes32FromHex(conditionId); // the last byte is zero: the left-aligned
                                        // bytes31 word as it stands
}

BatchCall routerMergeCall(const Address& router, const Bytes32& conditionId31, std::uint64_t amount)
{
    return {router, AbiCall("merge(bytes31,uint256)").word(conditionId31).uint(amount).data()};
}

BatchCall mergePositionsCall(
    const Address& adapter, const Address& collateral, const Bytes32& conditionId, std::uint64_t amount)
{
    // The zero word is the parent collection, meaning none. Index sets 1 and 2 are the bit masks
    // 01 and 10, the two outcomes of a binary condition.
    return {adapter,
        AbiCall("mergePositions(address,bytes32,bytes32,uint256[],uint256)")
            .address(collateral)
            .word(Bytes32{})
            .word(conditionId)
            .uintArray({Uint256(1), Uint256(2)})
            .uint(amount)
            .data()};
}

BatchCall approvalForAllCall(const Address& contract, const Address& operatorAddress)
{
    return {contract, AbiCall("setApprovalForAll(address,bool)").address(operatorAddress).boolean(true).data()};
}

BatchCall unlimitedApproveCall(const Address& token, const Address& spender)
{
    return {token, AbiCall("approve(address,uint256)").address(spender).uint(Uint256::max()).data()};
}

Bytes32 DepositBatch::digest() const
{
    const Bytes32 callType = keccak256(kCallType);
    Bytes callHashes;
    callHashes.reserve(calls.size() * 32);
    for (const auto& c : calls) {
        AbiWriter w;
        // The value is hashed as 0 and must agree with the "0" that submitBody sends. The dynamic
        // data enters as its hash.
        w.word(callType).address(c.target).uint(0).hashOf(ByteView(c.data));
        const Bytes32 h = w.keccak();
        callHashes.insert(callHashes.end(), h.begin(), h.end());
    }
    AbiWriter batch;
    // An array of structs is hashed as its joined struct hashes without a length: two calls make
    // 64 bytes.
    batch.word(keccak256(kBatchType)).address(wallet).uint(nonce).uint(deadline).word(keccak256(ByteView(callHashes)));
    const Eip712Domain domain{"DepositWallet", "1", chainId, wallet};
    return typedDataDigest(domain.separator(), batch.keccak());
}

std::string DepositBatch::submitBody(
    const Address& from, const Address& factory, const Signature& signature, std::string_view label) const
{
    bj::array list;
    // Calls keep the order in which digest hashed them; another order would not match the
    // signature.
    for (const auto& c : calls)
        list.push_back(bj::object{{"target", c.target.checksummed()}, {"value", "0"}, {"data", toHex(c.data)}});
    return json::write(bj::object{
        {"type", "WALLET"},
        {"from", from.checksummed()},
        {"to", factory.checksummed()},
        {"nonce", nonce.toDecimal()},
        {"signature", toHex(signature)},
        {"metadata", label},
        {"depositWalletParams",
            bj::object{{"depositWallet", wallet.checksummed()}, {"deadline", std::to_string(deadline)},
                {"calls", std::move(list)}}},
    });
}

} // namespace velkor
