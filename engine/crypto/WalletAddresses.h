#pragma once

#include "crypto/Address.h"

#include <string_view>
#include <vector>

namespace velkor::crypto {

// The last 20 bytes of keccak256(0xff ‖ factory ‖ salt ‖ init code hash).
Address create2Address(const Address& factory, const Bytes32& salt, const Bytes32& initCodeHash);

enum class WalletKind { Eoa, PolyProxy, GnosisSafe, DepositUups, DepositBeacon };

struct WalletCandidate {
    WalletKind kind;
    Address address;
};

// `tipo` text of a kind ("EOA", "POLY_PROXY", "GNOSIS_SAFE", "DEPOSIT_UUPS", "DEPOSIT_BEACON").
std::string_view walletKindName(WalletKind kind);
// Signature type that orders from a wallet of this kind carry (0, 1, 2 or 3).
int walletSignatureType(WalletKind kind);

// Every wallet a key can own on Polygon, in the order discovery checks a typed address:
// own address, deposit beacon, deposit UUPS, proxy, Safe.
std::vector<WalletCandidate> walletCandidates(const Address& keyAddress);

Address proxyWalletAddress(const Address& keyAddress);
Address safeWalletAddress(const Address& keyAddress);
Address depositWalletUupsAddress(const Address& keyAddress);
Address depositWalletBeaconAddress(const Address& keyAddress);
// The deposit-wallet factory: it derives the wallets and receives their relayed batches.
const Address& depositWalletFactory();

} // namespace velkor::crypto
