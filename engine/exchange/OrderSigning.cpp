/*
 * Builds the EIP-712 digests of an exchange order and signs them. The order's fields become a
 * struct hash, which joins the domain separator of the target contract in the final digest.
 * signOrder chooses the route by signatureType: a plain signature over that digest, or a nested
 * one whose digest wraps the struct hash in TypedDataSign and whose text carries the pieces needed
 * to rebuild it.
 */
#include "exchange/OrderSigning.h"

#include "crypto/Eip712.h"
#include "crypto/Keccak.h"
#include "exchange/ExchangeContracts.h"

namespace velkor {

using namespace crypto;

namespace {

const Bytes32& orderTypeHash()
{
    static const Bytes32 h = keccak256(kOrderTypeText);
    return h;
}

Uint256 uintOf(std::string_view decimal)
{
    // Texts reaching here were produced or validated by the builder.
    return Uint256::fromDecimal(decimal).value_or(Uint256());
}

} // namespace

// The memo is per thread, so it needs no lock, and the separator is returned by value, so a later
// call with another pair cannot change one already handed out.
Bytes32 exchangeDomainSeparator(int orderVersion, const Address& contract)
{
    // Three (version, contract) pairs exist; remember the last one to skip rehashing on every order.
    struct Memo {
        int version = 0;
        Address contract;
        Bytes32 separator{};
    };
    static thread_local Memo memo;
    if (memo.version == orderVersion && memo.contract == contract)
        return memo.separator;
    const Eip712Domain domain{std::string(kExchangeDomainName), std::to_string(orderVersion), kPolygonChainId, contract};
    memo = {orderVersion, contract, domain.separator()};
    return memo.separator;
}

Bytes32 orderStructHash(const SignedOrder& order)
{
    // EIP-712 encodes members by position, so this sequence must match kOrderTypeText; two swapped
    // words still hash, but the signature no longer verifies. expiration and signature are not
    // hashed, so changing them leaves the digest as it is.
    AbiWriter w;
    w.word(orderTypeHash())
        .uint(order.salt)
        .address(order.maker)
        .address(order.signer)
        .uint(uintOf(order.tokenId))
        .uint(uintOf(order.makerAmount))
        .uint(uintOf(order.takerAmount))
        .uint(order.side == Side::Buy ? 0 : 1)
        .uint(static_cast<std::uint64_t>(order.signatureType))
        .uint(uintOf(order.timestamp))
        .word(order.metadata)
        .word(order.builder);
    return w.keccak();
}

Bytes32 orderDigest(const SignedOrder& order, const Address& contract)
{
    return typedDataDigest(exchangeDomainSeparator(order.orderVersion, contract), orderStructHash(order));
}

Bytes32 depositWalletDigest(const SignedOrder& order, const Address& contract)
{
    static const Bytes32 kTypedDataSignHash = keccak256(
        std::string("TypedDataSign(Order contents,string name,string version,uint256 chainId,address verifyingContract,"
                    "bytes32 salt)")
        + std::string(kOrderTypeText));
    static const Bytes32 kNameHash = keccak256(std::string_view("DepositWallet"));
    static const Bytes32 kVersionHash = keccak256(std::string_view("1"));
    AbiWriter w;
    // The struct hash fills the `contents` member and order.signer is named as the verifying
    // contract, while the outer domain below stays that of the exchange.
    w.word(kTypedDataSignHash)
        .word(orderStructHash(order))
        .word(kNameHash)
        .word(kVersionHash)
        .uint(kPolygonChainId)
        .address(order.signer)
        .word(Bytes32{});
    return typedDataDigest(exchangeDomainSeparator(order.orderVersion, contract), w.keccak());
}

std::string signOrder(const Signer& signer, const SignedOrder& order, const Address& contract)
{
    if (order.signatureType != kDepositWallet)
        return toHex(signer.sign(orderDigest(order, contract)));
    const Signature inner = signer.sign(depositWalletDigest(order, contract));
    const Bytes32 separator = exchangeDomainSeparator(order.orderVersion, contract);
    const Bytes32 contents = orderStructHash(order);
    // Big-endian, high byte first: a text of 300 bytes gives 0x01 0x2C.
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(kOrderTypeText.size() >> 8),
                                    static_cast<std::uint8_t>(kOrderTypeText.size() & 0xFF)};
    std::string out = "0x";
    // Two characters for "0x", then two hex digits for each byte appended below.
    out.reserve(2 + 2 * (65 + 32 + 32 + kOrderTypeText.size() + 2));
    appendHex(out, inner);
    appendHex(out, separator);
    appendHex(out, contents);
    appendHex(out, asBytes(kOrderTypeText));
    appendHex(out, length);
    return out;
}

} // namespace velkor
