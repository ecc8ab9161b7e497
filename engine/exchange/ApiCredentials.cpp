/*
 * Obtains exchange API credentials through a chain of asynchronous requests and keeps them in the
 * vault. An attempt first asks the exchange to create a key and, if that yields nothing, asks it
 * to derive the existing one; each step reads the exchange's time and signs L1 headers with it.
 * The callbacks share one Attempt, which carries the signer, the caller's callback and the failure
 * texts to finish, where the result is stored and reported. Account fields are overlaid later on
 * the stored record, so they need a derived record first.
 */
#include "exchange/ApiCredentials.h"

#include "diag/DiagLog.h"
#include "exchange/AccountVault.h"
#include "exchange/AuthHeaders.h"
#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"

#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

constexpr std::uint64_t kChainId = 137;

std::optional<std::string> nonEmptyText(const bj::value& value, std::string_view key)
{
    // An empty text counts as absent, so callers have one case to test.
    auto text = json::stringOf(value, key);
    return text && !text->empty() ? text : std::nullopt;
}

} // namespace

std::optional<L2Credentials> readApiKeyAnswer(bj::value& answer)
{
    // All three are read before the test below, so the secret and the passphrase leave the answer
    // even when the key is missing.
    auto key = nonEmptyText(answer, "apiKey");
    auto secret = json::takeSecret(answer, "secret");
    auto passphrase = json::takeSecret(answer, "passphrase");
    if (!key || !secret || secret->empty() || !passphrase || passphrase->empty())
        return std::nullopt;
    // Only the three API fields are filled; funder and signatureType keep their defaults until
    // mergeL2Credentials sets them.
    std::optional<L2Credentials> out;
    out.emplace();
    out->key = std::move(*key);
    out->secret = std::move(*secret);
    out->passphrase = std::move(*passphrase);
    return out;
}

// State of one derivation, kept alive by the callbacks that hold it. Each step adds at most one
// text to kept, so it holds two at most.
struct ApiCredentials::Attempt {
    crypto::Signer signer;
    bool remember;
    Done done;
    std::vector<std::string> kept;
    std::optional<L2Credentials> result;
};

ApiCredentials::ApiCredentials(ExchangeClient& client, AccountVault& vault, DiagLog& diag)
    : m_client(client), m_vault(vault), m_diag(diag)
{
}

ApiCredentials::~ApiCredentials() { *m_alive = false; }

void ApiCredentials::deriveL2Credentials(bool remember, Done done)
{
    const SecretBuffer* key = m_vault.signingKey();
    if (!key) {
        // Failures found before the first request call done before this method returns.
        done(AccountResult<L2Credentials>::failure(
            {"assinatura.armePrimeiro", "Arme a private key antes de derivar a L2", std::nullopt}));
        return;
    }
    auto signer = crypto::Signer::fromKeyText(*key);
    if (!signer) {
        done(AccountResult<L2Credentials>::failure(
            {"assinatura.chaveInvalida", "Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)",
             std::nullopt}));
        return;
    }
    // From here on done belongs to the attempt and runs from finish. Both steps sign with the
    // signer made here, whatever key is armed meanwhile.
    auto attempt = std::make_shared<Attempt>(Attempt{std::move(*signer), remember, std::move(done), {}, std::nullopt});
    step(attempt, false);
}

void ApiCredentials::step(const std::shared_ptr<Attempt>& attempt, bool derive)
{
    // The destructor releases m_alive, which expires this pointer. Each callback must test it
    // before touching a member or calling failed, which uses this.
    std::weak_ptr<bool> alive = m_alive;
    // A failed step keeps its text; creating falls through to deriving, deriving ends the attempt.
    auto failed = [this, attempt, derive](const std::string& text) {
        attempt->kept.push_back("direta: " + utf8Prefix(text, kKeptTextChars));
        if (derive)
            finish(attempt);
        else
            step(attempt, true);
    };
    // Each step asks for the time again, so the derive request is not signed with the timestamp of
    // the failed create request.
    m_client.getClob("/time", [this, alive, attempt, derive, failed](JsonResult time) {
        if (alive.expired())
            return;
        if (!time.ok()) {
            failed(time.error->message);
            return;
        }
        const auto seconds = json::asNumber(time.value);
        // The upper bound keeps the cast to int64 below in range. Fractions are dropped:
        // 1700000000.9 is signed as 1700000000.
        if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > 1e15) {
            failed("/time não devolveu um número");
            return;
        }
        ClobRequest request;
        request.method = derive ? "GET" : "POST";
        request.path = derive ? "/auth/derive-api-key" : "/auth/api-key";
        request.headers = createL1Headers(attempt->signer, kChainId, static_cast<std::int64_t>(std::floor(*seconds)));
        m_client.sendClob(std::move(request), [this, alive, attempt, derive, failed](JsonResult answer) {
            if (alive.expired())
                return;
            if (!answer.ok()) {
                failed(answer.error->message);
                return;
            }
            attempt->result = readApiKeyAnswer(answer.value);
            // A create answer without credentials moves on to deriving and adds no text; a derive
            // answer ends the attempt with or without them.
            if (attempt->result || derive)
                finish(attempt);
            else
                step(attempt, true);
        });
    });
}

void ApiCredentials::finish(const std::shared_ptr<Attempt>& attempt)
{
    if (!attempt->result) {
        // When creating fails with "timeout" and deriving with "denied", the text ends in "
        // (direta: timeout | direta: denied)".
        std::string text = "Derivação da L2 não retornou credenciais";
        if (!attempt->kept.empty()) {
            text += " (";
            for (std::size_t i = 0; i < attempt->kept.size(); ++i)
                text += (i ? " | " : "") + attempt->kept[i];
            text += ")";
        }
        attempt->done(AccountResult<L2Credentials>::failure({"assinatura.semCredenciais", text, std::nullopt}));
        return;
    }
    // Storing comes before the move into done; the other way round would store an emptied record.
    storeL2Credentials(*attempt->result, attempt->remember);
    attempt->done(AccountResult<L2Credentials>::success(std::move(*attempt->result)));
}

std::optional<L2Credentials> ApiCredentials::readL2Credentials() const { return m_vault.l2Credentials(); }

std::function<void(std::string)> ApiCredentials::logRefusal() const
{
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive](std::string refusal) {
        // The vault may be given this function and call it late, so it makes its own lifetime
        // test. An empty refusal is not logged.
        if (alive.expired() || refusal.empty())
            return;
        m_diag.record("cofre.recusou", bj::object{{"o", "l2"}, {"motivo", utf8Prefix(refusal, kRefusalChars)}});
    };
}

void ApiCredentials::storeL2Credentials(const L2Credentials& record, bool remember)
{
    m_vault.persistL2Credentials(record, remember, logRefusal());
}

std::optional<AccountError> ApiCredentials::mergeL2Credentials(std::optional<crypto::Address> funder,
                                                               std::optional<int> signatureType)
{
    // The range is checked before the vault is read, so a bad type changes nothing, not even a
    // valid funder passed with it.
    if (signatureType && (*signatureType < 0 || *signatureType > 3))
        return AccountError{{}, "signatureType deve ser 0, 1, 2 ou 3", std::nullopt};
    auto record = m_vault.l2Credentials();
    if (!record)
        return AccountError{"assinatura.derivePrimeiro", "Derive as credenciais L2 primeiro", std::nullopt};
    // An absent argument leaves the stored field as it is; it does not clear it.
    if (funder)
        record->funder = *funder;
    if (signatureType)
        record->signatureType = *signatureType;
    m_vault.persistL2CredentialsLikeKey(*record, logRefusal());
    return std::nullopt;
}

} // namespace velkor
