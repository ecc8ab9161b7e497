#pragma once

#include "exchange/L2Credentials.h"
#include "runtime/SecretBuffer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velkor {

// What exchange access needs of the secret vault. Engine-internal: neither the key nor the API secret
// ever crosses to a page.
class AccountVault {
public:
    virtual ~AccountVault() = default;
    // The armed signing key as typed ("0x" + 64 hex digits), or nullptr when none is armed. Valid until
    // the vault next changes.
    virtual const SecretBuffer* signingKey() const = 0;
    virtual std::optional<L2Credentials> l2Credentials() const = 0;
    // Changes whenever the key or the credentials change: what was prepared from them holds until then.
    virtual std::uint64_t revision() const = 0;
    // Empty when stored; otherwise the vault's refusal text (the credentials then hold for the session).
    virtual std::string storeL2Credentials(const L2Credentials& credentials, bool remember) = 0;
    virtual bool hasPersistedSigningKey() const = 0;
    // As storeL2Credentials, for a vault whose refusal is only known later: `done` gets the refusal text,
    // empty when the credentials were stored. The credentials hold for the session either way.
    virtual void persistL2Credentials(const L2Credentials& credentials, bool remember,
                                      std::function<void(std::string refusal)> done)
    {
        done(storeL2Credentials(credentials, remember));
    }
    // As persistL2Credentials, remembered exactly when the signing key is; a vault whose keychain calls
    // are still running decides that once the earlier ones have answered.
    virtual void persistL2CredentialsLikeKey(const L2Credentials& credentials, std::function<void(std::string refusal)> done)
    {
        persistL2Credentials(credentials, hasPersistedSigningKey(), std::move(done));
    }
};

// The vault of a session without the native keychain: key and credentials in process memory only.
class MemoryVault final : public AccountVault {
public:
    void armSigningKey(SecretBuffer keyText)
    {
        m_key = std::move(keyText);
        ++m_revision;
    }
    void clear()
    {
        m_key.clear();
        m_creds.reset();
        ++m_revision;
    }

    const SecretBuffer* signingKey() const override { return m_key.empty() ? nullptr : &m_key; }
    std::optional<L2Credentials> l2Credentials() const override
    {
        return m_creds ? std::optional<L2Credentials>(m_creds->clone()) : std::nullopt;
    }
    std::uint64_t revision() const override { return m_revision; }
    std::string storeL2Credentials(const L2Credentials& credentials, bool) override
    {
        m_creds = credentials.clone();
        ++m_revision;
        return {};
    }
    bool hasPersistedSigningKey() const override { return false; }

private:
    SecretBuffer m_key;
    std::optional<L2Credentials> m_creds;
    std::uint64_t m_revision = 0;
};

} // namespace velkor
