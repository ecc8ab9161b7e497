#pragma once

#include "Exchange.h"
#include "HttpTypes.h"
#include "Ledger.h"

#include "crypto/Address.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velkor::sim {

// The Velkor server's relayer for deposit wallets: prepare answers for merges
// and the version-2 approvals, signed batches checked (the engine's own batch
// digest, the signature recovered to the wallet's owner, the factory, the
// nonce, the deadline, every call decoded) and executed on the wallet's shares,
// collateral and approvals, and the transaction states. Wallets exist once the
// admin makes one for a key. Faults: the next submits refused, stuck pending,
// or failed after pending (nothing executed). Refusals are {"detail": text} and
// change nothing.
class Relayer {
public:
    enum class Fault { None, Refuse, Stuck, Fail };

    Relayer(Exchange& exchange, Ledger& ledger);

    // A route under a Velkor server's REST base (path without it); nothing when
    // not a relayer route.
    std::optional<Reply> route(const Request& request, std::string_view path);

    // Makes (or keeps) the deposit wallet of the key's address.
    crypto::Address makeWallet(const crypto::Address& key);
    // Admin: the same for the body's `key`; answers the wallet's address.
    Reply makeWallet(const Request& request);
    // Admin: arms a fault for the next `count` submits, or sets whether the
    // relayer is configured.
    Reply adminRelayer(const Request& request);

    void clearFaults()
    {
        m_fault = Fault::None;
        m_faultCount = 0;
        m_configured = true;
    }

    std::optional<crypto::Address> walletOf(const crypto::Address& key) const;

private:
    struct Wallet {
        crypto::Address owner;
        std::uint64_t nonce = 0;
        std::set<std::pair<crypto::Address, crypto::Address>> approvals; // (contract, operator or spender)
    };
    struct Tx {
        std::string hash;
        Fault fault = Fault::None;
        int polls = 0;
    };
    Reply mergePrep(const Request& request);
    Reply v2Prep(const Request& request);
    Reply submit(const Request& request);
    Reply tx(std::string_view id);
    Wallet* known(std::optional<std::string> text, std::optional<std::string> signer);

    Exchange& m_exchange;
    Ledger& m_ledger;
    std::map<crypto::Address, Wallet> m_wallets;
    std::map<std::string, Tx, std::less<>> m_txs;
    std::uint64_t m_nextTx = 1;
    Fault m_fault = Fault::None;
    int m_faultCount = 0;
    bool m_configured = true;
};

} // namespace velkor::sim
