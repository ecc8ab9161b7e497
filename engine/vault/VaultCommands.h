#pragma once

namespace velkor {

class BridgeHost;
class Vault;

// The vault's bridge commands. Pages can arm, test and clear the secrets but never read them back:
// signing and request authentication happen in the engine.
void registerVaultCommands(BridgeHost& host, Vault& vault);
// Starts the start-up load; every open window hears `vault:carregado` when it ends or gives up, and again
// when late keychain answers are applied.
void startVaultLoad(BridgeHost& host, Vault& vault);

inline constexpr const char* kVaultLoadedEvent = "vault:carregado";

} // namespace velkor
