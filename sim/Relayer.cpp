/*
 * Simulates a relayer that runs signed batches of calls for deposit wallets, with the shares and
 * collateral moving in the Ledger. A wallet must first be registered through makeWallet. The prep
 * replies then give a client the nonce, contract addresses and approval state it needs to build a
 * batch, submit checks and runs the batch, and tx reports its progress. Wallet nonces and
 * approvals, the transactions and the armed fault are shared between these calls. A fault set
 * through adminRelayer changes the outcome of later batches that pass the checks.
 */
#include "Relayer.h"

#include "Units.h"

#include "crypto/Keccak.h"
#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "exchange/DepositBatch.h"
#include "exchange/ExchangeContracts.h"
#include "runtime/Json.h"

#include <boost/json.hpp>

#include <algorithm>

namespace velkor::sim {

namespace bj = boost::json;
using crypto::Address;
using crypto::Bytes;
using crypto::Bytes32;

namespace {

// Uses the first contract pinned for the role, so each role asked for must have at least one.
const Address& the(ContractRole role) { return pinnedContracts(role).front(); }
// Asks for order version 3 on the plain exchange; v2Prep reports both of its approvals against
// this contract.
const Address& exchangeV2() { return exchangeContract(3, false); }

Reply answer(const bj::object& body) { return Reply::json(json::write(body)); }

// Reads an argument of ABI call data, after the 4-byte selector: index 2 covers bytes 68 to 99.
// The data must hold that word, which submit ensures by testing the exact size before it decodes.
Bytes32 wordAt(const Bytes& data, std::size_t index)
{
    Bytes32 w{};
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(4 + index * 32), 32, w.begin());
    return w;
}

// A uint256 word that fits in Micros; nothing otherwise.
std::optional<Micros> smallAmount(const Bytes32& w)
{
    // The upper 25 bytes must be zero, which leaves 7 bytes, or values below 2^56. The result
    // therefore never turns negative in the cast.
    if (std::any_of(w.begin(), w.begin() + 25, [](std::uint8_t b) { return b != 0; }))
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 25; i < 32; ++i)
        v = v << 8 | w[i];
    return static_cast<Micros>(v);
}

std::optional<Address> addressWord(const Bytes32& w)
{
    // An address fills the last 20 bytes of its word. Non-zero padding is refused rather than cut
    // off.
    if (std::any_of(w.begin(), w.begin() + 12, [](std::uint8_t b) { return b != 0; }))
        return std::nullopt;
    return Address::fromWord(w);
}

// Compares only the first 4 bytes; the length of the arguments is the caller's to check.
bool selectorIs(const Bytes& data, std::string_view signature)
{
    const auto s = crypto::functionSelector(signature);
    return data.size() >= 4 && std::equal(s.begin(), s.end(), data.begin());
}

// One decoded call of a batch.
struct Step {
    // submit fills a Step by position, so reordering these members would silently change what its
    // initialisers mean.
    enum class Kind { Approval, Merge } kind = Kind::Approval;
    Address contract,
        operatorAddress;    // Approval: (contract, operator or spender)
    std::size_t market = 0; // Merge
    Micros amount = 0;
    Address via; // Merge: the adapter or router called
};

// Shares of the token the wallet holds and no open order reserves.
Micros freeShares(const Ledger& ledger, std::uint32_t owner, TokenRef ref)
{
    // A wallet or token that is not held counts as 0. The result can be negative: if an admin sets
    // 3 shares while orders reserve 4, it is -1, so code that shows it clamps it to 0.
    const auto* held = ledger.wallet(owner);
    if (!held)
        return 0;
    const auto h = held->holdings.find(Ledger::tokenKey(ref));
    return (h == held->holdings.end() ? 0 : h->second.shares) - ledger.reservedShares(owner, ref);
}

} // namespace

// Keeps references only, so the exchange and the ledger must outlive the relayer.
Relayer::Relayer(Exchange& exchange, Ledger& ledger)
    : m_exchange(exchange)
    , m_ledger(ledger)
{
}

// The address can be derived for any key, so it is returned only when that wallet has been
// registered.
std::optional<Address> Relayer::walletOf(const Address& key) const
{
    const Address wallet = crypto::depositWalletUupsAddress(key);
    return m_wallets.count(wallet) ? std::optional<Address>(wallet) : std::nullopt;
}

// Finds a registered wallet by its address text. A signer, when given, must be the owner's key; a
// malformed or foreign one gives the same null as an unknown wallet, and callers report both as
// not deployed.
Relayer::Wallet* Relayer::known(std::optional<std::string> text, std::optional<std::string> signer)
{
    const auto wallet = text ? Address::parse(*text) : std::nullopt;
    const auto found = wallet ? m_wallets.find(*wallet) : m_wallets.end();
    if (found == m_wallets.end())
        return nullptr;
    if (signer) {
        const auto key = Address::parse(*signer);
        if (!key || *key != found->second.owner)
            return nullptr;
    }
    return &found->second;
}

// Nothing means that neither the path nor the method matched, so the caller can go on to other
// routes. The admin calls are not reached from here.
std::optional<Reply> Relayer::route(const Request& request, std::string_view path)
{
    if (path == "/relayer/merge-prep" && request.method == "GET")
        return mergePrep(request);
    if (path == "/relayer/v2-prep" && request.method == "GET")
        return v2Prep(request);
    if (path == "/relayer/submit" && request.method == "POST")
        return submit(request);
    // 12 is the length of "/relayer/tx/", so tx receives the bare id.
    if (path.starts_with("/relayer/tx/") && request.method == "GET")
        return tx(path.substr(12));
    return std::nullopt;
}

// Tells a client how many pairs it can merge and through which contract. The checks run from the
// general to the specific, so an unconfigured relayer or an unknown wallet is reported before the
// market is looked up.
Reply Relayer::mergePrep(const Request& request)
{
    if (!m_configured)
        return answer({{"configurado", false}});
    Wallet* w = known(request.param("wallet"), request.param("signer"));
    if (!w)
        return answer({{"configurado", true}, {"deployed", false}});
    const auto market = m_exchange.marketByCondition(request.param("conditionId").value_or(""));
    if (!market)
        return Reply::detail(400, "conditionId desconhecido");
    const auto& info = m_exchange.market(*market);
    const bool v2 = info.version == "v2";
    // Dereferencing the parameter holds because known returned a wallet, which it does only for an
    // address that is present and parses.
    const std::uint32_t owner = m_ledger.walletOwner(Address::parse(*request.param("wallet"))->lower());
    // A pair needs one share of each outcome, so the scarcer side decides: 10 free of one and 7 of
    // the other give 7 pairs.
    const Micros pares = std::max<Micros>(
        0, std::min(freeShares(m_ledger, owner, {*market, 0}), freeShares(m_ledger, owner, {*market, 1})));
    // The choice has to agree with the targets submit accepts: the Router for v2 markets, the
    // Operator or ConditionalTokens itself for the others.
    const Address adapter = v2 ? the(ContractRole::Router)
        : info.negRisk         ? the(ContractRole::Operator)
                               : the(ContractRole::ConditionalTokens);
    const Address tokens = v2 ? the(ContractRole::PositionManager) : the(ContractRole::ConditionalTokens);
    // When the adapter is the token contract itself, the wallet merges its own tokens and needs no
    // approval; submit makes the same exception.
    const bool aprovado = adapter == tokens || w->approvals.count({tokens, adapter}) != 0;
    return answer({{"configurado", true}, {"deployed", true}, {"pares", pares},
        {"factory", the(ContractRole::Factory).checksummed()}, {"chainId", kPolygonChainId},
        {"nonce", std::to_string(w->nonce)}, {"adapter", adapter.checksummed()},
        {"collateral", the(ContractRole::Collateral).checksummed()}, {"conditionalTokens", tokens.checksummed()},
        {"aprovado", aprovado}, {"versao", v2 ? "v2" : "v1"}});
}

// Unlike mergePrep it answers in full for an unknown wallet, with both approvals false, so the
// contract addresses are still available before deployment.
Reply Relayer::v2Prep(const Request& request)
{
    Wallet* w = known(request.param("wallet"), request.param("signer"));
    const Address collateral = the(ContractRole::Collateral);
    const Address manager = the(ContractRole::PositionManager);
    bj::object out{{"colateralAprovado", w && w->approvals.count({collateral, exchangeV2()}) != 0},
        {"posicoesAprovado", w && w->approvals.count({manager, exchangeV2()}) != 0},
        {"collateral", collateral.checksummed()}, {"positionManager", manager.checksummed()},
        {"exchange", exchangeV2().checksummed()}, {"configurado", m_configured}, {"deployed", w != nullptr},
        {"factory", the(ContractRole::Factory).checksummed()}, {"chainId", kPolygonChainId}};
    // Left out unless a batch could be submitted with it.
    if (w && m_configured)
        out["nonce"] = std::to_string(w->nonce);
    return answer(out);
}

// Checks in stages and changes wallet state only after the last one: the shape of the body, the
// destination, owner, nonce and deadline, then the signature, then each call. A refused batch
// leaves nonce, approvals and shares as they were. A malformed body gets 400 even while the
// relayer is unconfigured; a wrong signature gets 401.
Reply Relayer::submit(const Request& request)
{
    const auto body = json::parse(request.body);
    const auto* params = body ? json::member(*body, "depositWalletParams") : nullptr;
    const auto wallet = params ? Address::parse(json::stringOf(*params, "depositWallet").value_or("")) : std::nullopt;
    const auto from = body ? Address::parse(json::stringOf(*body, "from").value_or("")) : std::nullopt;
    const auto to = body ? Address::parse(json::stringOf(*body, "to").value_or("")) : std::nullopt;
    const auto nonce = body ? crypto::Uint256::fromDecimal(json::stringOf(*body, "nonce").value_or("")) : std::nullopt;
    const auto deadline =
        params ? crypto::Uint256::fromDecimal(json::stringOf(*params, "deadline").value_or("")) : std::nullopt;
    const auto sigBytes = body ? crypto::fromHex(json::stringOf(*body, "signature").value_or("")) : std::nullopt;
    const auto* callList = params ? json::member(*params, "calls") : nullptr;
    if (!body || json::stringOf(*body, "type").value_or("") != "WALLET" || !wallet || !from || !to || !nonce ||
        !deadline || !sigBytes || sigBytes->size() != 65 || !callList || !callList->is_array())
        return Reply::detail(400,
            "lote inválido: type, from, to, nonce, signature "
            "e depositWalletParams são obrigatórios");
    if (!m_configured)
        return Reply::detail(404, "relayer not found");
    if (*to != the(ContractRole::Factory))
        return Reply::detail(400, "to não é a fábrica de carteiras");
    const auto found = m_wallets.find(*wallet);
    if (found == m_wallets.end())
        return Reply::detail(400, "carteira de depósito desconhecida");
    Wallet& w = found->second;
    if (*from != w.owner)
        return Reply::detail(400, "from não é o dono da carteira");
    // Must equal the current nonce, neither older nor newer, so a batch that has spent its nonce
    // cannot run again.
    if (*nonce != crypto::Uint256(w.nonce))
        return Reply::detail(400, "nonce inválido: esperado " + std::to_string(w.nonce));
    const std::uint64_t nowSeconds = static_cast<std::uint64_t>(m_exchange.nowMs() / 1000);
    const auto deadlineText = deadline->toDecimal();
    // The length test comes first because stoull throws on a number too large for it; 12 digits
    // always fit. A deadline equal to the current second already counts as expired.
    if (deadlineText.size() > 12 || std::stoull(deadlineText) <= nowSeconds)
        return Reply::detail(400, "prazo do lote vencido");

    // The digest covers the calls too, so the list must be complete before the signature is
    // checked.
    DepositBatch batch{*wallet, kPolygonChainId, *nonce, std::stoull(deadlineText), {}};
    for (const auto& c : callList->get_array()) {
        const auto target = Address::parse(json::stringOf(c, "target").value_or(""));
        const auto data = crypto::fromHex(json::stringOf(c, "data").value_or(""));
        // A missing value reads as empty text and is refused, as is any amount other than "0".
        if (!target || !data || json::stringOf(c, "value").value_or("") != "0")
            return Reply::detail(400, "chamada inválida");
        batch.calls.push_back({*target, *data});
    }
    crypto::Signature signature{};
    std::copy(sigBytes->begin(), sigBytes->end(), signature.begin());
    const auto signer = crypto::recoverAddress(batch.digest(), signature);
    if (!signer || *signer != w.owner)
        return Reply::detail(401, "assinatura do lote inválida");

    // Every call decoded and checked before any runs: the batch is all or
    // nothing.
    const std::uint32_t owner = m_ledger.walletOwner(wallet->lower());
    // A working copy: an approval early in the batch can serve a merge after it, yet the wallet
    // stays unchanged if a later call is refused.
    auto approvals = w.approvals;
    // Shares do not move until the batch runs, so merges are summed per market. With 10 free
    // pairs, two merges of 6 each fit alone, but the second brings the sum to 12 and is refused.
    std::map<std::size_t, Micros> merged;
    std::vector<Step> steps;
    for (const auto& call : batch.calls) {
        const Bytes& d = call.data;
        Step step;
        if (selectorIs(d, "setApprovalForAll(address,bool)") && d.size() == 4 + 64) {
            const auto op = addressWord(wordAt(d, 0));
            const auto on = smallAmount(wordAt(d, 1));
            // The flag must be exactly 1, so a call that revokes an approval is refused.
            if (!op || on != 1 ||
                (call.target != the(ContractRole::ConditionalTokens) &&
                    call.target != the(ContractRole::PositionManager)))
                return Reply::detail(400, "setApprovalForAll inválido");
            step = {Step::Kind::Approval, call.target, *op, 0, 0, {}};
        } else if (selectorIs(d, "approve(address,uint256)") && d.size() == 4 + 64) {
            const auto spender = addressWord(wordAt(d, 0));
            if (!spender || call.target != the(ContractRole::Collateral))
                return Reply::detail(400, "approve inválido");
            step = {Step::Kind::Approval, call.target, *spender, 0, 0, {}};
        } else if (selectorIs(d,
                       "mergePositions(address,bytes32,bytes32,uint256[],"
                       "uint256)") &&
            d.size() == 4 + 8 * 32) {
            const auto collateral = addressWord(wordAt(d, 0));
            const auto condition = crypto::toHex(wordAt(d, 2));
            const auto amount = smallAmount(wordAt(d, 4));
            const auto market = m_exchange.marketByCondition(condition);
            // Words in order: collateral, parent collection (zero), condition, array offset,
            // amount, array length, two elements. The offset 0xa0 is 160, the five head words of
            // 32 bytes each, so the array begins at word 5. Its elements 1 and 2 are the index
            // sets of the two outcomes, which together make a full pair.
            if (!collateral || *collateral != the(ContractRole::Collateral) || wordAt(d, 1) != Bytes32{} ||
                smallAmount(wordAt(d, 3)) != 0xa0 || smallAmount(wordAt(d, 5)) != 2 || smallAmount(wordAt(d, 6)) != 1 ||
                smallAmount(wordAt(d, 7)) != 2 || !amount || !market || m_exchange.market(*market).version == "v2")
                return Reply::detail(400, "mergePositions inválido");
            const bool direct = call.target == the(ContractRole::ConditionalTokens);
            // Looks in the working copy, so the approval may come from an earlier call of this
            // same batch but not from a later one.
            if (!direct &&
                (call.target != the(ContractRole::Operator) ||
                    !approvals.count({the(ContractRole::ConditionalTokens), call.target})))
                return Reply::detail(400, "adaptador sem aprovação da carteira");
            step = {Step::Kind::Merge, {}, {}, *market, *amount, call.target};
        } else if (selectorIs(d, "merge(bytes31,uint256)") && d.size() == 4 + 64) {
            const Bytes32 cut = wordAt(d, 0);
            const auto amount = smallAmount(wordAt(d, 1));
            const auto market = m_exchange.marketByCondition(crypto::toHex(cut));
            // A bytes31 argument is left-aligned in its word, so the last byte is padding and must
            // be zero.
            if (cut[31] != 0 || !amount || !market || m_exchange.market(*market).version != "v2" ||
                call.target != the(ContractRole::Router))
                return Reply::detail(400, "merge inválido");
            if (!approvals.count({the(ContractRole::PositionManager), call.target}))
                return Reply::detail(400, "router sem aprovação da carteira");
            step = {Step::Kind::Merge, {}, {}, *market, *amount, call.target};
        } else {
            return Reply::detail(400, "chamada desconhecida para " + call.target.checksummed());
        }
        // Recorded in call order in the working copy only; the wallet's own set is updated when
        // the batch runs.
        if (step.kind == Step::Kind::Approval)
            approvals.insert({step.contract, step.operatorAddress});
        else {
            Micros& sum = merged[step.market];
            sum += step.amount;
            // Both outcomes must cover the running sum, and shares reserved by open orders do not
            // count. A merge of zero is refused here too.
            for (int outcome : {0, 1}) {
                const Micros have = freeShares(m_ledger, owner, {step.market, outcome});
                if (step.amount <= 0 || have < sum)
                    return Reply::detail(
                        400, "pares insuficientes: " + microsText(std::max<Micros>(0, have)) + " livres");
            }
        }
        steps.push_back(step);
    }

    const std::string id = "sim-tx-" + std::to_string(m_nextTx);
    Tx t;
    // Derived from the id, so the same sequence number gives the same hash in every run.
    t.hash = crypto::toHex(crypto::keccak256(std::string_view(id)));
    ++m_nextTx;
    // Only batches that passed every check use up an armed fault. With a count of 2, the next two
    // such batches get it and the third runs normally.
    if (m_faultCount > 0) {
        t.fault = m_fault;
        if (--m_faultCount == 0)
            m_fault = Fault::None;
    }
    // Returns before anything is stored: the nonce stays valid for another try, and tx will not
    // know this id.
    if (t.fault == Fault::Refuse)
        return Reply::detail(503, "relayer recusou o lote (simulado)");
    if (t.fault == Fault::Fail)
        ++w.nonce; // mined and reverted: the nonce is spent, nothing else changes
    // A stuck batch skips this block and the one above: it is recorded for tx, but its steps do
    // not run and its nonce stays unspent.
    if (t.fault == Fault::None) {
        for (const Step& s : steps)
            if (s.kind == Step::Kind::Approval)
                w.approvals.insert({s.contract, s.operatorAddress});
            else if (auto refused = m_ledger.merge(owner, s.market, s.amount))
                return Reply::detail(400, *refused); // checked above: cannot happen
        ++w.nonce;
    }
    m_txs[id] = t;
    return answer({{"transactionID", id}, {"state", "STATE_NEW"}});
}

// Progress depends on the number of polls, not on time. A normal transaction reads MINED on the
// first poll and CONFIRMED from the second on, a failing one PENDING and then FAILED, and a stuck
// one stays PENDING.
Reply Relayer::tx(std::string_view id)
{
    const auto found = m_txs.find(id);
    if (found == m_txs.end())
        return Reply::detail(404, "transação não encontrada");
    Tx& t = found->second;
    // The post-increment makes the first poll see 0.
    const int polls = t.polls++;
    bj::object out{{"transactionID", std::string(id)}};
    switch (t.fault) {
    case Fault::Stuck: out["state"] = "STATE_PENDING"; break;
    case Fault::Fail:
        out["state"] = polls == 0 ? "STATE_PENDING" : "STATE_FAILED";
        if (polls > 0)
            out["errorMsg"] = "execution reverted (simulado)";
        break;
    // Reached only without a fault, since a refused batch is never stored.
    default: out["state"] = polls == 0 ? "STATE_MINED" : "STATE_CONFIRMED"; out["transactionHash"] = t.hash;
    }
    return answer(out);
}

// Can be called again for the same key: try_emplace keeps an existing wallet with its nonce and
// approvals. walletOwner opens the ledger account, which gets the starting collateral the first
// time it is seen.
Address Relayer::makeWallet(const Address& key)
{
    const Address wallet = crypto::depositWalletUupsAddress(key);
    m_wallets.try_emplace(wallet, Wallet{key, 0, {}});
    m_ledger.walletOwner(wallet.lower());
    return wallet;
}

Reply Relayer::makeWallet(const Request& request)
{
    const auto body = json::parse(request.body.empty() ? "{}" : request.body);
    const auto key = body ? Address::parse(json::stringOf(*body, "key").value_or("")) : std::nullopt;
    if (!key)
        return Reply::detail(400, "key (o endereço da chave) é obrigatório");
    const Address wallet = makeWallet(*key);
    // The nonce is read back from the map, because a wallet that already existed may have spent
    // some.
    return answer(
        {{"wallet", wallet.checksummed()}, {"owner", key->checksummed()}, {"nonce", m_wallets.at(wallet).nonce}});
}

// Sets the configured flag and arms faults for later batches. Both fields are optional, so an
// empty body just reports the current state.
Reply Relayer::adminRelayer(const Request& request)
{
    const auto body = json::parse(request.body.empty() ? "{}" : request.body);
    if (!body || !body->is_object())
        return Reply::detail(400, "corpo JSON esperado");
    if (const auto configured = json::boolOf(*body, "configurado"))
        m_configured = *configured;
    if (const auto mode = json::stringOf(*body, "mode")) {
        const Fault f = *mode == "refuse" ? Fault::Refuse
            : *mode == "stuck"            ? Fault::Stuck
            : *mode == "fail"             ? Fault::Fail
                                          : Fault::None;
        // Unknown words also map to None above, so the text itself is compared to tell them from a
        // real "none".
        if (f == Fault::None && *mode != "none")
            return Reply::detail(400, "mode: refuse, stuck, fail ou none");
        m_fault = f;
        // Without a count, one batch is affected. "none" disarms at once, and a count of 0 arms
        // nothing because submit tests for a count above 0.
        m_faultCount = f == Fault::None ? 0 : static_cast<int>(json::integerOf(*body, "count").value_or(1));
    }
    return answer({{"configurado", m_configured}, {"armadas", m_faultCount}});
}

} // namespace velkor::sim
