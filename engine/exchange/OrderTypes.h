#pragma once

#include "crypto/Address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

enum class Side { Buy, Sell };

inline std::string_view sideName(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }
// "BUY" or "SELL" exactly; nothing otherwise.
std::optional<Side> parseSide(std::string_view text);

// Signature types of the exchange: how the maker wallet validates the order's signature.
enum SignatureType : int { kEoa = 0, kPolyProxy = 1, kGnosisSafe = 2, kDepositWallet = 3 };

// A limit order as the ladder asks for it; `tick` is the live tick of the book.
struct OrderInput {
    std::string tokenId;
    double price = 0;
    double size = 0;
    double tick = 0;
};

// Per token: who makes the order, how it is signed, and which exchange contract and tick it is for.
struct SigningContext {
    crypto::Address funderAddress;
    int signatureType = kEoa;
    bool negRisk = false;
    std::string tickSize = "0.01";
    std::optional<std::string> versao; // "v1", "v2", other text, or unknown
};

// The exchange's order of versions 2 and 3, with its signature.
struct SignedOrder {
    std::uint64_t salt = 0;
    crypto::Address maker;
    crypto::Address signer;
    std::string tokenId;
    std::string makerAmount;
    std::string takerAmount;
    Side side = Side::Buy;
    int signatureType = kEoa;
    std::string timestamp; // ms since the epoch, decimal
    std::string expiration = "0";
    crypto::Bytes32 metadata{};
    crypto::Bytes32 builder{};
    std::string signature; // 0x-hex
    int orderVersion = 2;  // domain version it was signed under
};

} // namespace velkor
