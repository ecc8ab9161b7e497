#pragma once

#include "exchange/AccountError.h"
#include "exchange/L2Credentials.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkor {

class AccountVault;
class DiagLog;
class ExchangeClient;

// The user's exchange API credentials: obtained with L1 headers (create, else derive the existing ones)
// and kept in the vault as one record that is always written whole. One per window session; callbacks
// never run after it is destroyed.
class ApiCredentials {
public:
    static constexpr std::size_t kKeptTextChars = 120;
    static constexpr std::size_t kRefusalChars = 200;

    ApiCredentials(ExchangeClient& client, AccountVault& vault, DiagLog& diag);
    ~ApiCredentials();
    ApiCredentials(const ApiCredentials&) = delete;
    ApiCredentials& operator=(const ApiCredentials&) = delete;

    using Done = std::function<void(AccountResult<L2Credentials>)>;
    // createOrDeriveApiKey with the armed key, then stores {key, secret, passphrase} with `remember`.
    void deriveL2Credentials(bool remember, Done done);

    std::optional<L2Credentials> readL2Credentials() const;
    // Writes the record whole; a vault refusal is logged as `cofre.recusou` and the session copy holds.
    void storeL2Credentials(const L2Credentials& record, bool remember);
    // Overlays the account fields on the stored record and writes it back, remembered exactly when the
    // signing key is (also when its remembering is still pending). Without a stored record there is nothing to overlay: `assinatura.derivePrimeiro`.
    std::optional<AccountError> mergeL2Credentials(std::optional<crypto::Address> funder,
                                                   std::optional<int> signatureType);

private:
    struct Attempt;
    void step(const std::shared_ptr<Attempt>& attempt, bool derive);
    void finish(const std::shared_ptr<Attempt>& attempt);
    std::function<void(std::string refusal)> logRefusal() const;

    ExchangeClient& m_client;
    AccountVault& m_vault;
    DiagLog& m_diag;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// {apiKey, secret, passphrase} of /auth/api-key or /auth/derive-api-key; nothing unless all three are
// non-empty texts. The secret's and the passphrase's texts in `answer` are wiped.
std::optional<L2Credentials> readApiKeyAnswer(boost::json::value& answer);

} // namespace velkor
