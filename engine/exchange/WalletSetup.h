#pragma once

#include "bridge/WindowSession.h"
#include "crypto/WalletAddresses.h"
#include "exchange/AccountError.h"
#include "runtime/Runtime.h"

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

class AccountServices;
class ApiCredentials;
class BridgeHost;

// One candidate wallet of the key as the activity probe saw it.
struct WalletProbe {
    crypto::WalletKind kind;
    crypto::Address address;
    bool ativa = false;
    std::optional<std::string> erro; // a failed probe's first 160 characters
};

// Which wallet of the key holds the funds, and how that was learnt: `informado` (typed by the user),
// `perfil` (the public profile), `sondagem` (the one active candidate) or `fallback` (the key's own address).
struct WalletFound {
    crypto::Address funder;
    int signatureType = 0;
    bool detected = false;
    std::string source;
    std::vector<WalletProbe> candidates;

    boost::json::object toJson() const;
};

// The settings page's wallet setup, for the main window: the funding wallet's discovery, the account setup
// that stores it with the credentials, and the nickname bound to it. The key itself is checked and armed by
// the vault's `arm_signing_key`. Callbacks never run after the window's session ends.
class WalletSetup final : public SessionPart {
public:
    static constexpr std::size_t kProbeErrorChars = 160;
    static constexpr std::size_t kNicknameChars = 32;
    static constexpr std::size_t kEchoChars = 64; // of a typed address quoted back in a message

    WalletSetup(WindowSession& session, Runtime runtime, AccountServices& account);
    ~WalletSetup() override;

    using Found = std::function<void(AccountResult<WalletFound>)>;
    // A typed address must be one of the key's wallets; else the public profile's wallet; else the one
    // candidate with activity; else the key's own address, undetected.
    void discoverWallet(const crypto::Address& keyAddress, std::optional<std::string> typed, Found done);

    struct Setup {
        WalletFound found;
        bool persisted = false;
    };
    // Discovers with the typed address (trimmed) and, when detected or typed, stores the funder and its
    // signature type with the credentials.
    void setupAccount(std::optional<std::string> typed, std::function<void(AccountResult<Setup>)> done);
    // Create-then-derive with the armed key; stores the record with `remember`.
    void deriveL2Credentials(bool remember, std::function<void(AccountResult<bool>)> done);
    // Signs "Velkor bind…" (EIP-191) and posts it to the default Velkor server.
    void registerNickname(const std::string& nickname, std::function<void(std::optional<AccountError>)> done);

private:
    void probe(const crypto::Address& keyAddress, Found done);

    WindowSession& m_session;
    Runtime m_runtime;
    AccountServices& m_account;
    std::unique_ptr<ApiCredentials> m_credentials;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The text of a nickname as it is signed and sent: trimmed, cut to 32 characters; nothing when it holds a
// control character.
std::optional<std::string> nicknameText(std::string_view typed);

// The page's commands (main window only): derive_l2_credentials, setup_account, register_nickname,
// lookup_nickname, key_reveal_url.
void registerWalletCommands(BridgeHost& host, Runtime runtime, AccountServices& account);

} // namespace velkor
