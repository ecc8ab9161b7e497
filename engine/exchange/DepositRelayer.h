#pragma once

#include "crypto/Signer.h"
#include "exchange/DepositBatch.h"
#include "exchange/ExchangeContracts.h"
#include "exchange/VelkorEndpoint.h"
#include "runtime/SecretBuffer.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkor {

// Deposit-wallet batches through the Velkor server's relayer: merging pairs
// back into collateral and the version-2 approvals. Every address a prepare
// answer names must be the pinned contract of its role, the chain 137 and the
// wallet the stored funder (the key's own deposit wallet), or nothing is
// signed. A batch is signed once, posted once and followed for up to two
// minutes; nothing is retried here. Engine thread only; no callback runs after
// destruction.
class DepositRelayer {
public:
    static constexpr Millis kPollMs = 2'000;
    static constexpr int kPollMax = 60;
    static constexpr std::int64_t kDeadlineSeconds = 600;
    static constexpr Millis kRequestLimitMs = 15'000;
    // More than a billion pairs (in 1e-6 units) is no answer a wallet can have.
    static constexpr std::uint64_t kMaxUnits = 1'000'000'000'000'000ULL;

    // A failure for the user: a catalogue key with its arguments and the
    // Portuguese text, or only a text (the relayer's own words).
    struct Failure {
        std::string key;
        boost::json::array args;
        std::string text;

        static Failure catalogue(std::string key, boost::json::array args, std::string text);
        static Failure literal(std::string text) { return {{}, {}, std::move(text)}; }
        boost::json::object toJson() const;
    };

    struct Deps {
        Timers& timers;
        // The assigned Velkor server.
        std::function<void(VelkorRequest, VelkorEndpoint::Done)> send;
        // The exchange's unix seconds (local time corrected by the exchange clock
        // offset).
        std::function<void(std::function<void(std::int64_t)>)> exchangeNow;
        std::function<const SecretBuffer*()> signingKey; // the armed key text, or nullptr
        std::function<std::optional<crypto::Address>()> funder;
        std::function<std::optional<int>()> signatureType;
        std::function<void(std::string_view tag, boost::json::value data)> log;
    };
    using Progress = std::function<void(const std::string& state)>;

    explicit DepositRelayer(Deps deps);
    ~DepositRelayer();
    DepositRelayer(const DepositRelayer&) = delete;
    DepositRelayer& operator=(const DepositRelayer&) = delete;

    struct BatchAsk {
        crypto::Address wallet;
        crypto::Address factory;
        std::uint64_t chainId = 0;
        crypto::Uint256 nonce;
        std::vector<BatchCall> calls;
        std::string label;
    };
    struct Submitted {
        std::string txId;
        std::string hash;
    };
    using SubmitDone = std::function<void(std::optional<Submitted>, std::optional<Failure>)>;
    void submitBatch(const crypto::Signer& signer, BatchAsk ask, Progress progress, SubmitDone done);

    struct MergeAsk {
        std::string conditionId;
        bool negRisk = false;
        std::string yes, no;
        double maxPairs = 0;
        std::string versao; // "v2", else a version-1 market
    };
    struct MergeOutcome {
        bool ok = false;
        double cotas = 0;
        std::string txId, hash;
        std::string motivo; // carteira-nao-suportada, nao-configurado,
                            // carteira-inexistente, sem-pares, falhou
        std::optional<Failure> detalhe;

        boost::json::object toJson() const;
    };
    void mergePairs(MergeAsk ask, Progress progress, std::function<void(MergeOutcome)> done);

    struct V2State {
        bool liberada = false;
        std::string comoLiberar; // servidor, botao, site
        int faltam = 0;

        boost::json::object toJson() const;
    };
    // Nothing (and no failure) without a funder.
    void checkV2Approval(std::function<void(std::optional<V2State>, std::optional<Failure>)> done);
    // Nothing on success.
    void approveV2(Progress progress, std::function<void(std::optional<Failure>)> done);

private:
    struct Armed;
    std::optional<Armed> arm(std::optional<Failure>& refusal) const;
    void poll(std::string txId, int count, Progress progress, SubmitDone done);
    void getJson(
        std::string path, std::function<void(std::optional<boost::json::value>, std::optional<ExchangeError>)> done);

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
