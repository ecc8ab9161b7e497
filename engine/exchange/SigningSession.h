#pragma once

#include "crypto/Signer.h"
#include "exchange/ExchangeClient.h"
#include "exchange/L2Credentials.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/OrderBuilder.h"
#include "exchange/SigningError.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velkor {

class AccountVault;
class ClockSync;
class DiagLog;

// A value, or the failure the user sees instead.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<SigningError> error;

    bool ok() const { return value.has_value(); }
};

// One window session's order signing: per-token signing contexts (cached for the life of the
// session), the market metadata behind them, the warm-up before the first click, and the exchange
// requests for placing and cancelling. The signer and the API credentials are prepared once from the
// vault and again only after it changed, so a click builds neither. Callbacks run on the engine thread;
// none runs after the session is destroyed.
class SigningSession {
public:
    SigningSession(ExchangeClient& client, ClockSync& clockSync, AccountVault& vault, MarketMetaCache& metaCache,
                   const Clock& clock, DiagLog& diag);
    ~SigningSession();
    SigningSession(const SigningSession&) = delete;
    SigningSession& operator=(const SigningSession&) = delete;

    void signingContext(const std::string& tokenId, std::function<void(Outcome<SigningContext>)> done);
    // "v1", "v2", another text, or nothing when the market cannot be identified.
    void marketVersion(const std::string& tokenId, std::function<void(std::optional<std::string>)> done);
    // Prepares the signer, the clock offset and the contexts of the tokens; logs `assinatura.aquecida`.
    void warmUpSigning(const std::vector<std::string>& tokens, std::function<void()> done = {});

    void placeOrderRequest(const OrderInput& input, Side side, std::function<void(Outcome<ClobRequest>)> done);
    Outcome<ClobRequest> cancelOrderRequest(std::string_view orderId) const;
    // The pre-signed BUY record for the Velkor server (users without API credentials).
    void signedOrderForServer(const OrderInput& input, std::function<void(Outcome<std::string>)> done);

    OrderBuilder& orderBuilder() { return m_builder; }

private:
    struct MetaWaiters;
    // What the vault held at `revision`, in wiped memory; empty parts when it held none.
    struct Armed {
        std::optional<std::uint64_t> revision;
        std::optional<crypto::Signer> signer;
        std::optional<L2Credentials> creds;
    };
    const Armed& armed() const;
    void fetchMeta(const std::string& tokenId, std::function<void(Outcome<MarketMeta>, bool firm)> done);
    void buildOrder(const OrderInput& input, Side side, std::function<void(Outcome<SignedOrder>)> done);
    const crypto::Signer& signer() const; // throws SigningError

    ExchangeClient& m_client;
    ClockSync& m_clockSync;
    AccountVault& m_vault;
    MarketMetaCache& m_metaCache;
    const Clock& m_clock;
    DiagLog& m_diag;
    OrderBuilder m_builder;
    mutable Armed m_armed;
    std::map<std::string, SigningContext, std::less<>> m_contexts;
    std::map<std::string, std::shared_ptr<MetaWaiters>, std::less<>> m_inFlight;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
