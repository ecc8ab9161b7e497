#pragma once

#include "crypto/Address.h"
#include "exchange/OrderTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkor::sim {

// The body of POST /order as the exchange reads it.
struct OrderPost {
    SignedOrder order;
    std::string owner;     // the API key the order is posted under
    std::string orderType; // "GTC" and friends
    bool postOnly = false;
};

// Reads signed orders and checks their signatures with the engine's own EIP-712 code: the digest under the
// market's domain (order version 2 with the neg-risk or plain exchange, or version 3), recovery of the key,
// and the signer/maker rules of each signature type.
class OrderVerifier {
public:
    // The order, or the refusal text for a malformed body.
    static std::optional<OrderPost> parse(std::string_view body, std::string& error);
    // The address of the key that signed, when the signature holds under that domain; nothing otherwise.
    // Types 0–2: the 65-byte signature recovers to `signer`; the maker is the signer (0), its proxy (1) or its
    // Safe (2). Type 3: signer = maker = a deposit wallet of the recovered key; the nested signature carries
    // the domain separator, the order's struct hash and the Order type text.
    static std::optional<crypto::Address> verify(SignedOrder order, int orderVersion, bool negRisk);
};

} // namespace velkor::sim
