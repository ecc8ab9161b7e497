/*
 * Connects the vault to the pages: each command unpacks its arguments, calls the vault and answers
 * through the Reply it was given. Arming and clearing answer only when the keychain op has ended,
 * while the queries answer at once from memory. The handlers hold the vault by reference, so it
 * must outlive the dispatcher's commands. The start-up load reports to the windows by event rather
 * than by reply.
 */
#include "vault/VaultCommands.h"

#include "bridge/BridgeHost.h"
#include "crypto/Signer.h"
#include "runtime/Json.h"
#include "vault/Vault.h"

#include <boost/json.hpp>

#include <algorithm>

namespace velkor {

namespace bj = boost::json;

namespace {

// Moves a secret argument (checked to be text) into wiped memory and zeroes the parsed message's copy of it.
SecretBuffer takeSecret(const bj::object& args, const char* key)
{
    // The message object belongs to the bridge call and is not const; only the view given to commands is.
    return json::takeSecret(const_cast<bj::string&>(args.at(key).get_string()));
}

// A refusal travels as an ordinary value, not as a BridgeError: the secret is armed in memory even
// though the keychain did not keep it. Null means there was nothing to report.
Vault::Answer replyWithOptionalText(Reply reply)
{
    return [reply = std::move(reply)](std::optional<std::string> error) {
        reply(error ? bj::value(*error) : bj::value(nullptr));
    };
}

Command query(const char* name, std::function<bj::value()> read)
{
    // `read` runs on every call, so the answer is the vault's state at that moment and not at
    // registration.
    return Command{name, {}, kMainOnly | kLadderOnly,
                   [read = std::move(read)](const Caller&, const bj::object&, Reply reply) { reply(read()); }};
}

} // namespace

void registerVaultCommands(BridgeHost& host, Vault& vault)
{
    Dispatcher& d = host.dispatcher();
    // Arming and clearing belong to the settings page of the main window.
    // The key is checked before anything is armed, and kept as "0x" and 64 lower-case hex digits.
    d.add(Command{"arm_signing_key", {{"key", ArgType::Text}, {"remember", ArgType::Bool}}, kMainOnly,
                  [&vault](const Caller&, const bj::object& args, Reply reply) {
                      const bool remember = args.at("remember").get_bool();
                      // From here on the key's text lives in `typed`; the parsed message holds
                      // only zeroes in its place.
                      const SecretBuffer typed = takeSecret(args, "key");
                      crypto::KeyTextError why = crypto::KeyTextError::None;
                      auto key = crypto::normalizedKeyText(typed, &why);
                      if (!key) {
                          // Replying here leaves a key armed earlier untouched, since the vault
                          // has not been called yet.
                          reply(why == crypto::KeyTextError::Empty
                                    ? BridgeError::catalogue("assinatura.chaveVazia", {}, "Chave vazia")
                                    : BridgeError::catalogue("assinatura.chaveInvalida", {},
                                                             "Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)"));
                          return;
                      }
                      vault.armSigningKey(std::move(*key), remember, replyWithOptionalText(std::move(reply)));
                  }});
    d.add(Command{"arm_l2_creds", {{"creds", ArgType::Text}, {"remember", ArgType::Bool}}, kMainOnly,
                  [&vault](const Caller&, const bj::object& args, Reply reply) {
                      const bool remember = args.at("remember").get_bool();
                      // The text is armed as it came, without a check of its form; it is parsed
                      // only when l2CredsView or l2Credentials reads it.
                      vault.armL2Creds(takeSecret(args, "creds"), remember, replyWithOptionalText(std::move(reply)));
                  }});
    d.add(Command{"clear_signing_key", {}, kMainOnly, [&vault](const Caller&, const bj::object&, Reply reply) {
                      vault.clearSigningKey([reply = std::move(reply)](std::optional<std::string> error) {
                          // Unlike arming, a failed deletion is answered as an error, although the
                          // secrets are already gone from memory.
                          if (error)
                              reply(BridgeError::literal(*error));
                          else
                              reply(bj::value(nullptr));
                      });
                  }});
    d.add(query("has_signing_key", [&vault] { return bj::value(vault.hasSigningKey()); }));
    // Stays false while the key's write is pending and turns true once the keychain has accepted
    // it.
    d.add(query("has_persisted_signing_key", [&vault] { return bj::value(vault.hasPersistedSigningKey()); }));
    d.add(query("has_l2_creds", [&vault] { return bj::value(vault.hasL2Creds()); }));
    d.add(query("l2_creds_view", [&vault] { return vault.l2CredsView(); }));
    // Also true after the 5 s give-up, when late answers may still change what the vault holds.
    d.add(query("vault_loaded", [&vault] { return bj::value(vault.loadEnded()); }));
}

void startVaultLoad(BridgeHost& host, Vault& vault)
{
    vault.load([&host](bool complete) {
        const bj::object payload{{"completo", complete}};
        // The sessions are listed when the event fires, so a window opened during the load hears
        // it too.
        for (auto* session : host.sessions())
            session->emit(kVaultLoadedEvent, payload);
    });
}

} // namespace velkor
