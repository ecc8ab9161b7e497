#pragma once

#include "exchange/AccountVault.h"
#include "runtime/SecretBuffer.h"
#include "runtime/Timers.h"
#include "vault/Keychain.h"

#include <boost/json/value.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkor {

// The two secrets the engine trades with: the signing key and the exchange API credentials (a JSON text),
// each optionally remembered in the OS keychain and reloaded at start-up. Engine thread only; the secrets
// stay in wiped buffers and never leave the engine. Keychain calls are asynchronous and run one at a time
// in call order, so the keychain ends up as the last command left it.
class Vault final : public AccountVault {
public:
    static constexpr const char* kSigningKeyAccount = "signing-key";
    static constexpr const char* kL2CredsAccount = "l2-creds";
    static constexpr Millis kLoadGiveUpMs = 5'000;
    static constexpr Millis kKeychainCallLimitMs = 30'000;
    static constexpr const char* kNoAnswer = "o chaveiro do sistema não respondeu";

    // nullopt when all went well, else the keychain's text.
    using Answer = std::function<void(std::optional<std::string> error)>;

    Vault(Keychain& keychain, Timers& timers);
    ~Vault() override;
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // Reads "signing-key", then "l2-creds"; failures leave the field empty, silently. What the reads found
    // is applied, both fields together, once both have answered, unless an arm or clear came meanwhile.
    // `ended` runs with true when both answered within 5 s, else with false at 5 s (the start gate moves
    // on) and then once more with true when the late answers are applied, however late they come.
    void load(std::function<void(bool complete)> ended);
    bool loadEnded() const { return m_loadState == LoadState::Ended; }

    // Arms in memory at once; `done` gets the keychain's refusal when remembering failed (the secret stays
    // armed). With remember false the keychain item is deleted and `done` always gets nullopt.
    void armSigningKey(SecretBuffer key, bool remember, Answer done);
    void armL2Creds(SecretBuffer creds, bool remember, Answer done);
    // Forgets the key and the credentials in memory at once, then deletes both keychain items; `done` gets
    // the first deletion's refusal (a missing item counts as deleted).
    void clearSigningKey(Answer done);

    // Runs `done` once every keychain call queued so far has answered (or run out of time).
    void afterPendingWrites(std::function<void()> done);

    // Told after the credentials in memory changed (armed, cleared, or found by the load).
    void onCredentialsChanged(std::function<void()> listener) { m_credsChanged = std::move(listener); }
    // Told after the signing key in memory was armed or found by the load (a clear tells the above).
    void onKeyChanged(std::function<void()> listener) { m_keyChanged = std::move(listener); }

    bool hasSigningKey() const { return m_signingKey.has_value(); }
    bool hasPersistedSigningKey() const override { return m_keyPersisted; }
    bool hasL2Creds() const { return m_l2Creds.has_value(); }
    // Copies for engine code; never for a page.
    std::optional<SecretBuffer> getSigningKey() const;
    std::optional<SecretBuffer> getL2Creds() const;
    // What a page may see of the credentials: {key, funder?, signatureType?} as stored, or null. Never the
    // secret or the passphrase.
    boost::json::value l2CredsView() const;

    const SecretBuffer* signingKey() const override { return m_signingKey ? &*m_signingKey : nullptr; }
    std::optional<L2Credentials> l2Credentials() const override;
    std::uint64_t revision() const override { return m_revision; }
    // Arms at once and remembers in the background: the keychain's answer is asynchronous, so a refusal is
    // only logged here (without the secret); the credentials hold for the session either way.
    std::string storeL2Credentials(const L2Credentials& credentials, bool remember) override;
    // Arms at once; `done` hears the keychain's refusal (empty when remembered, or when not asked to remember).
    void persistL2Credentials(const L2Credentials& credentials, bool remember,
                              std::function<void(std::string refusal)> done) override;
    // Arms at once; remembered exactly when the key is: decided when the keychain call runs, after every
    // earlier one has answered, by the latest key command (a remembering still pending counts as asked).
    void persistL2CredentialsLikeKey(const L2Credentials& credentials, std::function<void(std::string refusal)> done) override;

private:
    enum class LoadState { NotStarted, Running, Ended };
    struct Op {
        // Starts the call(s); `finish` must run once with the outcome. `live` turns false when the op was
        // abandoned (time limit), so late answers do nothing to the queue.
        std::function<void(const std::shared_ptr<bool>& live, Keychain::Done finish)> start;
        Keychain::Done finish;
    };
    struct LoadReads {
        std::optional<Keychain::Result> key;
        std::optional<Keychain::Result> creds;
    };
    void enqueue(Op op);
    void runNext();
    void finishCurrent(Keychain::Result result);
    // `remember` is asked when the call starts.
    void persist(const char* account, std::shared_ptr<SecretBuffer> secret, std::function<bool()> remember,
                 std::function<void(std::optional<std::string>)> after);
    Op loadRead(const char* account, std::optional<Keychain::Result> LoadReads::*slot);
    void loadAnswered();
    void endLoad(bool complete);
    void credentialsChanged();

    Keychain& m_keychain;
    TimerSlot m_opLimit;
    TimerSlot m_giveUp;
    std::deque<Op> m_queue;
    std::optional<Op> m_current;
    std::shared_ptr<bool> m_currentLive;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::function<void()> m_keyChanged;
    std::optional<SecretBuffer> m_signingKey;
    bool m_keyPersisted = false;
    // What the latest key command asks of the keychain, until the keychain refuses it: a key whose
    // remembering is still pending (or queued) counts as remembered.
    bool m_keyRemembered = false;
    std::optional<SecretBuffer> m_l2Creds;
    std::uint64_t m_revision = 0; // the key or the credentials in memory changed
    // Bumped by every command that sets a field: a load or an older arm must not overwrite a newer command.
    std::uint64_t m_keyGeneration = 0;
    std::uint64_t m_credsGeneration = 0;
    std::uint64_t m_commands = 0; // arms and clears so far

    LoadState m_loadState = LoadState::NotStarted;
    std::uint64_t m_commandsBeforeLoad = 0;
    LoadReads m_loadReads;
    std::function<void(bool)> m_loadEnded;
    std::function<void()> m_credsChanged;
};

} // namespace velkor
