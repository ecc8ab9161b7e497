/*
 * Turns a JSON order body into a SignedOrder and decides which key, if any, signed it. parse
 * checks only the shape: required fields, digit lengths and hex. verify then does the cryptography
 * for the order version and exchange that the caller names, so it can refuse an order that parse
 * accepted. Neither keeps state. Signature types 0 to 2 share one path, while deposit wallets have
 * their own, longer signature layout.
 */
#include "OrderVerifier.h"

#include "crypto/Hex.h"
#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "exchange/ExchangeContracts.h"
#include "exchange/OrderSigning.h"
#include "runtime/Json.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace velkor::sim {

using namespace crypto;

namespace {

// The default of 78 is the number of decimal digits in the largest uint256. Only the length is
// bounded, and signs, spaces and empty text fail.
bool digits(std::string_view text, std::size_t maxLength = 78)
{
    return !text.empty() && text.size() <= maxLength
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<OrderPost> OrderVerifier::parse(std::string_view body, std::string& error)
{
    // Set up front so that the early returns carry a refusal text; success clears it at the end.
    error = "Invalid order payload";
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto* order = json::member(*parsed, "order");
    if (!order || !order->is_object())
        return std::nullopt;
    OrderPost out;
    out.owner = json::stringOf(*parsed, "owner").value_or("");
    out.orderType = json::stringOf(*parsed, "orderType").value_or("GTC");
    out.postOnly = json::boolOf(*parsed, "postOnly").value_or(false);
    SignedOrder& o = out.order;
    const auto text = [&](std::string_view key) { return json::stringOf(*order, key).value_or(""); };
    // The salt travels as a JSON number; a text of digits is read too.
    const auto* salt = json::member(*order, "salt");
    const std::string saltText = !salt ? "" : salt->is_string() ? std::string(salt->get_string())
        : salt->is_uint64()                                      ? std::to_string(salt->get_uint64())
        : salt->is_int64() && salt->get_int64() >= 0             ? std::to_string(salt->get_int64())
                                                                 : "";
    // A missing, negative or fractional salt becomes empty text and fails digits. Twenty digits
    // can still be too large, as 99999999999999999999 is for 64 bits, so the from_chars result is
    // checked as well.
    if (!digits(saltText, 20) || std::from_chars(saltText.data(), saltText.data() + saltText.size(), o.salt).ec != std::errc()) {
        error = "Invalid order payload: salt";
        return std::nullopt;
    }
    const auto maker = Address::parse(text("maker"));
    const auto signer = Address::parse(text("signer"));
    const auto metadata = bytes32FromHex(text("metadata"));
    const auto builder = bytes32FromHex(text("builder"));
    const auto side = velkor::parseSide(text("side"));
    const auto type = json::integerOf(*order, "signatureType");
    o.tokenId = text("tokenId");
    o.makerAmount = text("makerAmount");
    o.takerAmount = text("takerAmount");
    o.timestamp = text("timestamp");
    // A missing expiration reads as "0", so it passes the digit check below.
    o.expiration = text("expiration").empty() ? "0" : text("expiration");
    o.signature = text("signature");
    // At most 18 digits keeps the amounts and times below 10^18, within a signed 64-bit integer.
    // The signature only has to be hex here, since its length depends on the type and is checked
    // in verify.
    if (!maker || !signer || !metadata || !builder || !side || !type || *type < 0 || *type > 3 || !digits(o.tokenId)
        || !digits(o.makerAmount, 18) || !digits(o.takerAmount, 18) || !digits(o.timestamp, 18) || !digits(o.expiration, 18)
        || !fromHex(o.signature)) {
        error = "Invalid order payload: maker, signer, tokenId, makerAmount, takerAmount, side, signatureType, "
                "timestamp, metadata, builder and signature are required";
        return std::nullopt;
    }
    o.maker = *maker;
    o.signer = *signer;
    o.metadata = *metadata;
    o.builder = *builder;
    o.side = *side;
    o.signatureType = static_cast<int>(*type);
    error.clear();
    return out;
}

// Works on its own copy of the order, because the version is written into it before it is hashed.
std::optional<Address> OrderVerifier::verify(SignedOrder order, int orderVersion, bool negRisk)
{
    order.orderVersion = orderVersion;
    const Address& contract = exchangeContract(orderVersion, negRisk);
    const auto bytes = fromHex(order.signature);
    // Both layouts begin with the 65-byte key signature, so anything shorter fails for every type.
    if (!bytes || bytes->size() < 65)
        return std::nullopt;
    Signature sig{};
    std::copy(bytes->begin(), bytes->begin() + 65, sig.begin());
    if (order.signatureType != kDepositWallet) {
        if (bytes->size() != 65)
            return std::nullopt;
        const auto key = recoverAddress(orderDigest(order, contract), sig);
        if (!key || *key != order.signer)
            return std::nullopt;
        // The maker must be the address that the type derives from the recovered key, so a valid
        // signature cannot name another wallet as maker.
        const Address expectedMaker = order.signatureType == kEoa ? *key
            : order.signatureType == kPolyProxy                  ? proxyWalletAddress(*key)
                                                                 : safeWalletAddress(*key);
        return order.maker == expectedMaker ? key : std::nullopt;
    }
    // 65-byte signature ‖ domain separator ‖ struct hash ‖ Order type text ‖ its length (2 bytes).
    const std::size_t typeLength = kOrderTypeText.size();
    // The layout has one exact size, 131 bytes plus the type text. A deposit wallet is its own
    // signer, hence signer equals maker.
    if (bytes->size() != 65 + 32 + 32 + typeLength + 2 || order.signer != order.maker)
        return std::nullopt;
    const std::uint8_t* p = bytes->data() + 65;
    const Bytes32 separator = exchangeDomainSeparator(orderVersion, contract);
    const Bytes32 contents = orderStructHash(order);
    // The appended parts are compared with values computed from this order, so they cannot
    // describe a different one. The length is big-endian: a text of 300 bytes would end in 01 2C.
    if (std::memcmp(p, separator.data(), 32) != 0 || std::memcmp(p + 32, contents.data(), 32) != 0
        || std::memcmp(p + 64, kOrderTypeText.data(), typeLength) != 0 || p[64 + typeLength] != (typeLength >> 8)
        || p[65 + typeLength] != (typeLength & 0xFF))
        return std::nullopt;
    const auto key = recoverAddress(depositWalletDigest(order, contract), sig);
    // A key can own a deposit wallet at either of two derived addresses, and the maker may be
    // either one.
    if (!key || (order.maker != depositWalletUupsAddress(*key) && order.maker != depositWalletBeaconAddress(*key)))
        return std::nullopt;
    return key;
}

} // namespace velkor::sim
