#pragma once

#include "crypto/Signer.h"
#include "exchange/OrderTypes.h"
#include "runtime/Clock.h"

#include <functional>

namespace velkor {

class DiagLog;

// Turns a ladder request into a signed exchange order (GTC limit orders only). Every failure throws
// SigningError before anything is signed: a tick outside the allowed list, a price outside (0, 1), amounts
// that trade nothing, or amounts whose price is off the one asked by more than a quarter tick.
class OrderBuilder {
public:
    // Salt from the creation time: a random fraction of it, as the exchange's client makes it.
    using SaltSource = std::function<std::uint64_t(Millis nowMs)>;

    explicit OrderBuilder(const Clock& clock, DiagLog* diag = nullptr);

    void setBuilderCode(const crypto::Bytes32& code) { m_builderCode = code; }
    void setSaltSource(SaltSource source) { m_salt = std::move(source); }

    SignedOrder build(const SigningContext& context, const OrderInput& input, Side side,
                      const crypto::Signer& signer) const;

    // Market version → order version: "v2" → 3, "v1" or unknown → 2; other texts throw.
    static int orderVersionFor(const std::optional<std::string>& versao);

    static std::uint64_t randomSalt(Millis nowMs);

private:
    const Clock& m_clock;
    DiagLog* m_diag;
    crypto::Bytes32 m_builderCode{};
    SaltSource m_salt;
};

// The last six characters of a token id, as diagnostics name tokens.
std::string tokenTail(std::string_view tokenId);

} // namespace velkor
