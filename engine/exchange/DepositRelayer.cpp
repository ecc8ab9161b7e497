/*
 * Asks the server for the ingredients of a deposit-wallet batch, checks them, then signs, posts
 * and polls until the transaction settles. mergePairs and approveV2 share one path: arm()
 * establishes key and funder, getJson() fetches the prepare answer, Answer reads its fields,
 * contract addresses are vetted by role, and submitBatch() signs and posts before poll() takes
 * over. checkV2Approval stops after reading and signs nothing. Since every step waits on the
 * network, clock or timer, the key and wallet are armed afresh after the prepare answer, and the
 * callbacks given to those services test a weak pointer to m_alive before anything else.
 */
#include "exchange/DepositRelayer.h"

#include "crypto/WalletAddresses.h"
#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace velkor {

namespace bj = boost::json;
using crypto::Address;

namespace {

constexpr std::string_view kNotArmed = "chave não armada";

DepositRelayer::Failure notArmed()
{
    return DepositRelayer::Failure::catalogue("ladder.juntar.falhas.chaveNaoArmada", {}, std::string(kNotArmed));
}

// `field` goes into both the arguments and the text, so a malformed "nonce" is named either way.
// Callers pass the first bad key that Answer kept, or "resposta" when the whole answer is not an
// object.
DepositRelayer::Failure badAnswer(std::string_view field)
{
    return DepositRelayer::Failure::catalogue("ladder.juntar.falhas.respostaRuim", {bj::string(field)},
        "Resposta do servidor inválida (" + std::string(field) + "): nada foi assinado.");
}

DepositRelayer::Failure serverNotReady()
{
    return DepositRelayer::Failure::catalogue(
        "ladder.juntar.falhas.servidorNaoHabilitado", {}, "servidor ainda não habilitado");
}

// A prepare answer read field by field; the first field that is missing or
// malformed is remembered.
class Answer {
public:
    // Keeps a pointer into `v`, not a copy, so the parsed value must outlive this reader. For
    // anything but a JSON object the pointer is null, and every lookup then behaves like a missing
    // field.
    explicit Answer(const bj::value& v)
        : m_obj(v.if_object())
    {
    }

    bool object() const { return m_obj != nullptr; }
    const std::optional<std::string>& bad() const { return m_bad; }

    // Only a real JSON boolean counts; 1 or "true" is recorded as bad. As in address(), whole()
    // and nonce(), an empty result means bad() is set, which lets callers read several fields,
    // test bad() once and then dereference them all.
    std::optional<bool> flag(std::string_view key)
    {
        if (const auto* v = find(key); v && v->is_bool())
            return v->get_bool();
        return fail(key), std::nullopt;
    }
    std::optional<Address> address(std::string_view key)
    {
        // Text that Address::parse refuses falls through to the same failure as a missing or
        // non-string field.
        if (const auto* v = find(key); v && v->is_string())
            if (auto a = Address::parse(v->get_string()))
                return a;
        return fail(key), std::nullopt;
    }
    // A non-negative whole number, given as a JSON number or as decimal text, at
    // most `max`.
    std::optional<std::uint64_t> whole(std::string_view key, std::uint64_t max)
    {
        const auto* v = find(key);
        // Decimal text is limited to 19 digits so that std::stoull cannot overflow: the largest
        // such number, 9999999999999999999, is below 18446744073709551615. Text of twenty digits
        // leaves `out` empty even where the value would fit.
        std::optional<std::uint64_t> out;
        // The JSON library stores a number as unsigned, signed or double, so each form has its
        // branch. A double must be whole and within `max` before the cast, because converting an
        // out-of-range double to an integer is undefined. So 3.0 gives 3, while 2.5 fails against
        // its floor of 2.
        if (v && v->is_uint64())
            out = v->get_uint64();
        else if (v && v->is_int64() && v->get_int64() >= 0)
            out = static_cast<std::uint64_t>(v->get_int64());
        else if (v && v->is_double() && std::isfinite(v->get_double()) && v->get_double() >= 0 &&
            v->get_double() == std::floor(v->get_double()) && v->get_double() <= static_cast<double>(max))
            out = static_cast<std::uint64_t>(v->get_double());
        else if (v && v->is_string())
            if (const auto u = crypto::Uint256::fromDecimal(v->get_string()); u && u->toDecimal().size() <= 19)
                out = std::stoull(u->toDecimal());
        // One test covers every form: unreadable, negative and fractional input left `out` empty,
        // and the rest is held to `max`. With a chain id limit of 4294967295, the value 4294967296
        // is recorded as bad.
        if (!out || *out > max)
            return fail(key), std::nullopt;
        return out;
    }
    // Unlike whole() this has no upper limit and stays 256 bits wide, so decimal text beyond 64
    // bits keeps its full value. Doubles are not accepted: 5 is a nonce, 5.0 is a bad field.
    std::optional<crypto::Uint256> nonce(std::string_view key)
    {
        const auto* v = find(key);
        if (v && v->is_uint64())
            return crypto::Uint256(v->get_uint64());
        if (v && v->is_int64() && v->get_int64() >= 0)
            return crypto::Uint256(static_cast<std::uint64_t>(v->get_int64()));
        if (v && v->is_string())
            if (auto u = crypto::Uint256::fromDecimal(v->get_string()))
                return u;
        return fail(key), std::nullopt;
    }
    // An explicit null counts as absent. That lets "wallet": null pass foreignWallet, and makes
    // approveV2 treat a null nonce like one that was not sent.
    bool has(std::string_view key) const { return find(key) != nullptr && !find(key)->is_null(); }
    // Leaves bad() untouched when the key is missing or not a string, which suits optional fields
    // such as "versao".
    std::optional<std::string> text(std::string_view key) const
    {
        if (const auto* v = find(key); v && v->is_string())
            return std::string(v->get_string());
        return std::nullopt;
    }

private:
    const bj::value* find(std::string_view key) const { return m_obj ? m_obj->if_contains(key) : nullptr; }
    void fail(std::string_view key)
    {
        // The first failure wins, so the order of reads decides which field the user is told
        // about. In mergePairs "chainId" is read before "nonce"; if both are malformed, "chainId"
        // is named.
        if (!m_bad)
            m_bad = std::string(key);
    }

    const bj::object* m_obj;
    std::optional<std::string> m_bad;
};

// A prepare answer that names another wallet than ours.
std::optional<std::string> foreignWallet(const Answer& a, const Address& wallet)
{
    // An answer with neither key passes, but each key that is present must parse and equal our
    // wallet, so a matching "wallet" does not excuse a different "depositWallet". The returned
    // text is for the message only: the value as sent, or "?" if it was not a string.
    for (const char* key : {"wallet", "depositWallet"})
        if (a.has(key)) {
            const auto text = a.text(key);
            const auto named = text ? Address::parse(*text) : std::nullopt;
            if (!named || *named != wallet)
                return text.value_or("?");
        }
    return std::nullopt;
}

// Units are millionths of a pair, so 2500000 is formatted as 2.5.
std::string unitsText(std::uint64_t units) { return json::formatDecimal(static_cast<double>(units) / 1e6); }

} // namespace

DepositRelayer::Failure DepositRelayer::Failure::catalogue(std::string key, bj::array args, std::string text)
{
    return {std::move(key), std::move(args), std::move(text)};
}

bj::object DepositRelayer::Failure::toJson() const
{
    bj::object out{{"text", text}};
    // An empty key marks a failure made by literal(), which is sent as text alone, without a key
    // or arguments to look up.
    if (!key.empty()) {
        out["key"] = key;
        out["args"] = args;
    }
    return out;
}

bj::object DepositRelayer::MergeOutcome::toJson() const
{
    if (ok)
        return {{"ok", true}, {"cotas", cotas}, {"txId", txId}, {"hash", hash}};
    // `detalhe` is added only when a failure came with the reason; reasons such as "sem-pares"
    // stand alone.
    bj::object out{{"ok", false}, {"motivo", motivo}};
    if (detalhe)
        out["detalhe"] = detalhe->toJson();
    return out;
}

bj::object DepositRelayer::V2State::toJson() const
{
    if (liberada)
        return {{"liberada", true}};
    return {{"liberada", false}, {"comoLiberar", comoLiberar}, {"faltam", faltam}};
}

// The armed key and the deposit wallet it owns (the stored funder).
struct DepositRelayer::Armed {
    crypto::Signer signer;
    Address wallet;
};

DepositRelayer::DepositRelayer(Deps deps)
    : m_deps(std::move(deps))
{
}

DepositRelayer::~DepositRelayer() { *m_alive = false; }

// `refusal` is written only when the result is empty, so callers read it just in that case. Key
// and funder are fetched on each call, so a later call may fail or yield another signer than an
// earlier one did.
std::optional<DepositRelayer::Armed> DepositRelayer::arm(std::optional<Failure>& refusal) const
{
    const SecretBuffer* key = m_deps.signingKey();
    // No key at all and a key text that does not parse both leave `signer` empty and end in the
    // same refusal.
    auto signer = key ? crypto::Signer::fromKeyText(*key) : std::nullopt;
    if (!signer) {
        refusal = notArmed();
        return std::nullopt;
    }
    const auto funder = m_deps.funder();
    if (!funder) {
        refusal = Failure::catalogue("ladder.juntar.motivos.carteira-nao-suportada", {}, "carteira-nao-suportada");
        return std::nullopt;
    }
    return Armed{std::move(*signer), *funder};
}

// Hands `done` either a value or an error, not both. Callers rely on this when they dereference
// the value after seeing no error. A body that does not parse becomes an error carrying the
// answer's status.
void DepositRelayer::getJson(
    std::string path, std::function<void(std::optional<bj::value>, std::optional<ExchangeError>)> done)
{
    // The relayer holds the only lasting owner of m_alive, so the weak pointer expires when the
    // object goes. The test has to come before `done`, since that callback may use the relayer
    // again.
    std::weak_ptr<bool> alive = m_alive;
    m_deps.send(VelkorRequest{"GET", std::move(path), {}, {}, kRequestLimitMs}, [alive, done](VelkorAnswer answer) {
        if (alive.expired())
            return;
        if (!answer.ok()) {
            done(std::nullopt, answer.error);
            return;
        }
        auto parsed = json::parse(answer.body);
        if (!parsed) {
            done(std::nullopt, ExchangeError{answer.status, "resposta ilegível"});
            return;
        }
        done(std::move(*parsed), std::nullopt);
    });
}

void DepositRelayer::submitBatch(const crypto::Signer& signer, BatchAsk ask, Progress progress, SubmitDone done)
{
    // What a batch may be signed for at all, whoever built its calls.
    const auto refuse = [this, &done, &ask](ContractRole role, std::string what) {
        // This lambda holds `done` and `ask` by reference, so it may only run before `ask` is
        // moved into the clock callback below.
        m_deps.log("relayer.recusado",
            bj::object{{"papel", contractRoleName(role)}, {"endereco", what}, {"rotulo", ask.label}});
        done(std::nullopt,
            Failure::catalogue("ladder.juntar.falhas.contratoEstranho",
                {bj::string(contractRoleName(role)), bj::string(what)},
                "Contrato fora da lista da Polymarket (" + std::string(contractRoleName(role)) + " " + what +
                    "): nada foi assinado."));
    };
    // mergePairs and approveV2 check only the form of the chain id and factory. Their values are
    // compared here, so these tests must stay ahead of the signing.
    if (ask.chainId != kPolygonChainId) {
        m_deps.log(
            "relayer.recusado", bj::object{{"papel", "chainId"}, {"endereco", ask.chainId}, {"rotulo", ask.label}});
        done(std::nullopt,
            Failure::catalogue("ladder.juntar.falhas.redeEstranha", {std::to_string(ask.chainId)},
                "Rede " + std::to_string(ask.chainId) + " não é a da Polymarket: nada foi assinado."));
        return;
    }
    if (!isPinnedContract(ContractRole::Factory, ask.factory))
        return refuse(ContractRole::Factory, ask.factory.checksummed());
    const Address key = signer.address();
    // The wallet must equal the funder as stored now and also be one of the two deposit addresses
    // derived from the key. Failing either refuses the batch, so a funder changed since the caller
    // looked is caught here.
    const auto funder = m_deps.funder();
    if (!funder || *funder != ask.wallet ||
        (ask.wallet != crypto::depositWalletUupsAddress(key) &&
            ask.wallet != crypto::depositWalletBeaconAddress(key))) {
        m_deps.log("relayer.recusado",
            bj::object{{"papel", "wallet"}, {"endereco", ask.wallet.checksummed()}, {"rotulo", ask.label}});
        done(std::nullopt,
            Failure::catalogue("ladder.juntar.falhas.carteiraEstranha", {ask.wallet.checksummed()},
                "A carteira " + ask.wallet.checksummed() +
                    " não é a carteira de depósito desta chave: "
                    "nada foi assinado."));
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The signer is needed after the clock answers: keep the key text's copy only
    // as long as that.
    auto owned = std::make_shared<std::optional<crypto::Signer>>();
    // `signer` refers to an object of the caller that may be gone when the clock answers, so a
    // second signer is built from the key text.
    if (const SecretBuffer* text = m_deps.signingKey())
        *owned = crypto::Signer::fromKeyText(*text);
    // The rebuilt signer must have the address tested above; otherwise the wallet check would not
    // hold for the key that actually signs.
    if (!*owned || (*owned)->address() != key) {
        done(std::nullopt, notArmed());
        return;
    }
    // The closure is mutable so that the calls can be moved out of `ask`. std::function needs
    // copyable closures, and the shared pointer makes all copies refer to one signer.
    m_deps.exchangeNow([this, alive, owned, ask = std::move(ask), progress, done](std::int64_t now) mutable {
        if (alive.expired())
            return;
        // Only the calls are moved; label and factory are still read from `ask` below. The
        // deadline counts from the exchange's clock: at second 1000000 it becomes 1000600.
        DepositBatch batch{ask.wallet, ask.chainId, ask.nonce, static_cast<std::uint64_t>(now + kDeadlineSeconds),
            std::move(ask.calls)};
        const crypto::Signature signature = (*owned)->sign(batch.digest());
        const Address from = (*owned)->address();
        // Drops the signer before the request goes out. The body needs only the address and the
        // signature, and resetting through the shared pointer clears it for every copy of the
        // closure.
        owned->reset();
        m_deps.log("relayer.assinado",
            bj::object{{"rotulo", ask.label}, {"nonce", batch.nonce.toDecimal()}, {"chamadas", batch.calls.size()},
                {"prazo", batch.deadline}});
        VelkorRequest request{
            "POST", "/relayer/submit", {}, batch.submitBody(from, ask.factory, signature, ask.label), kRequestLimitMs};
        m_deps.send(std::move(request), [this, alive, progress, done](VelkorAnswer answer) {
            if (alive.expired())
                return;
            if (!answer.ok()) {
                done(std::nullopt, Failure::literal(answer.error->message));
                return;
            }
            const auto parsed = json::parse(answer.body);
            const auto id = parsed ? json::stringOf(*parsed, "transactionID") : std::nullopt;
            // An unreadable body, a missing id and an empty id are treated alike, as there is
            // nothing to poll by. The post has already been answered at this point, so this
            // failure does not mean that the batch had no effect.
            if (!id || id->empty()) {
                done(std::nullopt,
                    Failure::catalogue("ladder.juntar.falhas.semId", {}, "o relayer não devolveu o id da transação"));
                return;
            }
            m_deps.log("relayer.enviado", bj::object{{"txId", *id}});
            poll(*id, 0, progress, done);
        });
    });
}

// `count` is the number of queries already made. Each round waits, asks once and calls poll again
// with count + 1. All progress lives in the arguments, so several transactions can be followed
// side by side.
void DepositRelayer::poll(std::string txId, int count, Progress progress, SubmitDone done)
{
    // Sixty waits of 2000 ms add up to 120 seconds, and request time comes on top. Running out is
    // not proof of failure, because the transaction may still confirm later; hence the text asks
    // the user to check first.
    if (count >= kPollMax) {
        m_deps.log("relayer.sem.confirmacao", bj::object{{"txId", txId}});
        done(std::nullopt,
            Failure::catalogue("ladder.juntar.falhas.semConfirmacao", {},
                "sem confirmação em 2 min — confira antes de tentar de novo"));
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_deps.timers.start(kPollMs, [this, alive, txId, count, progress, done] {
        if (alive.expired())
            return;
        getJson("/relayer/tx/" + urlEncode(txId),
            [this, alive, txId, count, progress, done](std::optional<bj::value> v, std::optional<ExchangeError>) {
                if (alive.expired())
                    return;
                // A failed query leaves `state` empty and merely uses up a round. A non-empty
                // state implies that `v` holds a value, which is what allows the dereferences in
                // the branches below.
                const std::string state = v ? json::stringOf(*v, "state").value_or("") : "";
                // Runs for every round that brings a state, repeats included, and for a final
                // state before `done`. The callback may be empty.
                if (!state.empty() && progress)
                    progress(state);
                if (state == "STATE_CONFIRMED") {
                    done(Submitted{txId, json::stringOf(*v, "transactionHash").value_or("")}, std::nullopt);
                    return;
                }
                if (state == "STATE_FAILED" || state == "STATE_INVALID") {
                    // Falls back from one spelling of the error field to the other and then to the
                    // state's name, so the reason is never empty.
                    std::string why = json::stringOf(*v, "errorMsg").value_or("");
                    if (why.empty())
                        why = json::stringOf(*v, "error_msg").value_or("");
                    if (why.empty())
                        why = state;
                    m_deps.log("relayer.falhou", bj::object{{"txId", txId}, {"estado", state}, {"motivo", why}});
                    done(std::nullopt, Failure::literal(why));
                    return;
                }
                // Any state not handled above, even an unfamiliar one, counts as still pending.
                poll(txId, count + 1, progress, done);
            });
    });
}

void DepositRelayer::mergePairs(MergeAsk ask, Progress progress, std::function<void(MergeOutcome)> done)
{
    // Copies `done`, so the lambda can itself be copied into the later callbacks. Each path must
    // call either `fail` or `done` once and then return.
    const auto fail = [done](std::string motivo, std::optional<Failure> detalhe = std::nullopt) {
        MergeOutcome out;
        out.motivo = std::move(motivo);
        out.detalhe = std::move(detalhe);
        done(std::move(out));
    };
    // An unset signature type also compares unequal to 3, so it is refused here as well.
    if (!m_deps.funder() || m_deps.signatureType() != 3)
        return fail("carteira-nao-suportada");
    std::optional<Failure> refusal;
    auto armed = arm(refusal);
    if (!armed)
        return fail("falhou", refusal);
    // Rejects NaN, infinity, zero and negatives. The upper limit keeps the later cast to an
    // integer in range: 1e9 pairs make exactly kMaxUnits and still pass.
    if (!std::isfinite(ask.maxPairs) || ask.maxPairs <= 0 || ask.maxPairs * 1e6 > static_cast<double>(kMaxUnits))
        return fail("sem-pares");
    const bool v2 = ask.versao == "v2";
    std::string path = "/relayer/merge-prep?signer=" + armed->signer.address().checksummed() +
        "&wallet=" + armed->wallet.checksummed() + "&conditionId=" + urlEncode(ask.conditionId) +
        "&negRisk=" + (ask.negRisk ? "true" : "false") + "&yes=" + urlEncode(ask.yes) + "&no=" + urlEncode(ask.no) +
        "&versao=" + (v2 ? "v2" : "v1");
    // Only the two addresses travel into the callback. The signer ends with this function and is
    // not held while the server prepares its answer.
    const Address key = armed->signer.address();
    const Address wallet = armed->wallet;
    std::weak_ptr<bool> alive = m_alive;
    getJson(std::move(path),
        [this, alive, ask, key, wallet, progress, done, fail](
            std::optional<bj::value> v, std::optional<ExchangeError> error) {
            if (alive.expired())
                return;
            if (error) {
                // A missing route is recognised by status or by the wording of the message, and
                // reported as not configured rather than as a general failure.
                if (error->message.find("not found") != std::string::npos ||
                    error->message.find("404") != std::string::npos || error->status == 404)
                    return fail("nao-configurado");
                return fail("falhou", Failure::literal(error->message));
            }
            Answer a(*v);
            if (!a.object())
                return fail("falhou", badAnswer("resposta"));
            const auto configurado = a.flag("configurado");
            // An explicit false returns before bad() is consulted, so such an answer may omit all
            // other fields. A missing flag passes through and is reported by the bad() test below.
            if (configurado && !*configurado)
                return fail("nao-configurado");
            const auto deployed = a.flag("deployed");
            if (deployed && !*deployed)
                return fail("carteira-inexistente");
            const auto pares = a.whole("pares", kMaxUnits);
            if (a.bad())
                return fail("falhou", badAnswer(*a.bad()));
            // The small addend makes up for binary rounding: a product of 289999.9999999999 gives
            // 290000 instead of 289999. The smaller of wish and holding is merged, so 2.5 wanted
            // pairs against 1800000 available units give 1800000.
            const auto wanted = static_cast<std::uint64_t>(std::floor(ask.maxPairs * 1e6 + 1e-6));
            const std::uint64_t amount = std::min(*pares, wanted);
            if (amount == 0)
                return fail("sem-pares");
            const auto factory = a.address("factory");
            const auto chainId = a.whole("chainId", std::numeric_limits<std::uint32_t>::max());
            const auto nonce = a.nonce("nonce");
            const auto adapter = a.address("adapter");
            const auto aprovado = a.flag("aprovado");
            if (a.bad())
                return fail("falhou", badAnswer(*a.bad()));
            // The answer's own "versao", not the requested one, selects the fields, roles and
            // merge call used from here on.
            const bool answerV2 = a.text("versao").value_or("") == "v2";
            const auto collateral = answerV2 ? std::optional<Address>() : a.address("collateral");
            // address() would record an absent field as bad, so the token contract is read only if
            // an approval is needed, just as collateral is read only outside v2.
            const auto ctf = *aprovado ? std::optional<Address>() : a.address("conditionalTokens");
            if (a.bad())
                return fail("falhou", badAnswer(*a.bad()));
            if (const auto other = foreignWallet(a, wallet)) {
                m_deps.log(
                    "relayer.recusado", bj::object{{"papel", "wallet"}, {"endereco", *other}, {"rotulo", "merge"}});
                return fail("falhou",
                    Failure::catalogue("ladder.juntar.falhas.carteiraEstranha", {bj::string(*other)},
                        "A carteira " + *other +
                            " não é a carteira de depósito desta "
                            "chave: nada foi assinado."));
            }
            // Each address against its role before any call is built.
            const auto vet = [this, &fail](ContractRole role, const Address& address) {
                if (isPinnedContract(role, address))
                    return true;
                // A refusal is reported from in here through `fail`, so the caller must simply
                // return; reporting again would run `done` twice.
                m_deps.log("relayer.recusado",
                    bj::object{
                        {"papel", contractRoleName(role)}, {"endereco", address.checksummed()}, {"rotulo", "merge"}});
                fail("falhou",
                    Failure::catalogue("ladder.juntar.falhas.contratoEstranho",
                        {bj::string(contractRoleName(role)), bj::string(address.checksummed())},
                        "Contrato fora da lista da Polymarket (" + std::string(contractRoleName(role)) + " " +
                            address.checksummed() + "): nada foi assinado."));
                return false;
            };
            std::vector<BatchCall> calls;
            // A missing approval goes into the same batch, ahead of the merge. The adapter is then
            // vetted twice, as Operator here and as Router or MergeTarget below, and must be
            // pinned for both roles.
            if (!*aprovado) {
                const ContractRole target = answerV2 ? ContractRole::PositionManager : ContractRole::ConditionalTokens;
                if (!vet(target, *ctf) || !vet(ContractRole::Operator, *adapter))
                    return;
                calls.push_back(approvalForAllCall(*ctf, *adapter));
            }
            if (answerV2) {
                const auto cut = conditionIdBytes31(ask.conditionId);
                if (!cut)
                    return fail("falhou",
                        Failure::catalogue("ladder.juntar.falhas.bytes31", {bj::string(ask.conditionId)},
                            "conditionId não cabe em bytes31: " + ask.conditionId));
                if (!vet(ContractRole::Router, *adapter))
                    return;
                calls.push_back(routerMergeCall(*adapter, *cut, amount));
            } else {
                const auto condition = crypto::bytes32FromHex(ask.conditionId);
                // A full id is "0x" plus 64 hex digits, 66 characters for 32 bytes. The length and
                // prefix are tested in addition to the hex conversion.
                if (!condition || ask.conditionId.size() != 66 || ask.conditionId.substr(0, 2) != "0x")
                    return fail("falhou", Failure::literal("conditionId inválido: " + ask.conditionId));
                if (!vet(ContractRole::MergeTarget, *adapter) || !vet(ContractRole::Collateral, *collateral))
                    return;
                calls.push_back(mergePositionsCall(*adapter, *collateral, *condition, amount));
            }
            std::optional<Failure> notNow;
            // The key may have been disarmed or replaced during the request. If arm() succeeds but
            // key or wallet differ from those the answer was prepared for, `notNow` is empty and
            // the failure reads as not armed.
            auto armedNow = arm(notNow);
            if (!armedNow || armedNow->signer.address() != key || armedNow->wallet != wallet)
                return fail("falhou", notNow.value_or(notArmed()));
            const std::string label = "Juntar " + unitsText(amount) + " pares";
            submitBatch(armedNow->signer, BatchAsk{wallet, *factory, *chainId, *nonce, std::move(calls), label},
                progress, [amount, done, fail](std::optional<Submitted> ok, std::optional<Failure> failure) {
                    if (!ok)
                        return fail("falhou", std::move(failure));
                    MergeOutcome out;
                    out.ok = true;
                    // Turns units back into pairs, so 1800000 is reported as 1.8. This is the
                    // amount placed in the batch, which may be less than was asked for.
                    out.cotas = static_cast<double>(amount) / 1e6;
                    out.txId = ok->txId;
                    out.hash = ok->hash;
                    done(std::move(out));
                });
        });
}

void DepositRelayer::checkV2Approval(std::function<void(std::optional<V2State>, std::optional<Failure>)> done)
{
    const auto funder = m_deps.funder();
    if (!funder) {
        done(std::nullopt, std::nullopt);
        return;
    }
    const bool deposit = m_deps.signatureType() == 3;
    std::string path = "/relayer/v2-prep?wallet=" + funder->checksummed();
    // The signer is an optional extra: without a usable key the query still goes out with the
    // wallet alone, so the state can be shown while nothing is armed.
    if (deposit)
        if (const SecretBuffer* key = m_deps.signingKey())
            if (const auto signer = crypto::Signer::fromKeyText(*key))
                path += "&signer=" + signer->address().checksummed();
    std::weak_ptr<bool> alive = m_alive;
    getJson(std::move(path), [alive, deposit, done](std::optional<bj::value> v, std::optional<ExchangeError> error) {
        if (alive.expired())
            return;
        if (error) {
            done(std::nullopt, Failure::literal(error->message));
            return;
        }
        // A value that is not an object needs no test of its own, as the first flag read then
        // fails and is named as the bad field.
        Answer a(*v);
        const auto colateral = a.flag("colateralAprovado");
        const auto posicoes = a.flag("posicoesAprovado");
        if (a.bad()) {
            done(std::nullopt, badAnswer(*a.bad()));
            return;
        }
        V2State state;
        // Counts the missing approvals, 0 to 2. With collateral approved and positions not, it is
        // 0 + 1 = 1 and `liberada` stays false.
        state.faltam = (*colateral ? 0 : 1) + (*posicoes ? 0 : 1);
        state.liberada = state.faltam == 0;
        if (!state.liberada) {
            // For a deposit wallet the button is offered only if the server is configured and the
            // wallet deployed; a missing flag counts as false and gives "servidor". Reading them
            // after the bad() test keeps them optional.
            if (deposit)
                state.comoLiberar =
                    a.flag("configurado").value_or(false) && a.flag("deployed").value_or(false) ? "botao" : "servidor";
            else
                state.comoLiberar = "site";
        }
        done(state, std::nullopt);
    });
}

void DepositRelayer::approveV2(Progress progress, std::function<void(std::optional<Failure>)> done)
{
    if (m_deps.signatureType() != 3) {
        done(Failure::catalogue("ladder.juntar.motivos.carteira-nao-suportada", {}, "carteira-nao-suportada"));
        return;
    }
    std::optional<Failure> refusal;
    auto armed = arm(refusal);
    if (!armed) {
        done(refusal);
        return;
    }
    const Address key = armed->signer.address();
    const Address wallet = armed->wallet;
    std::weak_ptr<bool> alive = m_alive;
    getJson("/relayer/v2-prep?wallet=" + wallet.checksummed() + "&signer=" + key.checksummed(),
        [this, alive, key, wallet, progress, done](std::optional<bj::value> v, std::optional<ExchangeError> error) {
            if (alive.expired())
                return;
            if (error)
                return done(Failure::literal(error->message));
            Answer a(*v);
            const auto colateral = a.flag("colateralAprovado");
            const auto posicoes = a.flag("posicoesAprovado");
            if (a.bad())
                return done(badAnswer(*a.bad()));
            // With both approvals in place this is already a success, and nothing is signed or
            // posted.
            if (*colateral && *posicoes)
                return done(std::nullopt);
            // Tested before the remaining fields are read, so a server that sends no nonce yet is
            // reported as not ready instead of as a malformed answer.
            if (!a.flag("configurado").value_or(false) || !a.flag("deployed").value_or(false) || !a.has("nonce"))
                return done(serverNotReady());
            const auto nonce = a.nonce("nonce");
            const auto factory = a.address("factory");
            const auto chainId = a.whole("chainId", std::numeric_limits<std::uint32_t>::max());
            const auto exchange = a.address("exchange");
            // Each token contract is required only if its approval is missing, so an answer may
            // leave out the one that is already settled.
            const auto collateral = *colateral ? std::optional<Address>() : a.address("collateral");
            const auto manager = *posicoes ? std::optional<Address>() : a.address("positionManager");
            if (a.bad())
                return done(badAnswer(*a.bad()));
            if (const auto other = foreignWallet(a, wallet)) {
                m_deps.log("relayer.recusado", bj::object{{"papel", "wallet"}, {"endereco", *other}, {"rotulo", "v2"}});
                return done(Failure::catalogue("ladder.juntar.falhas.carteiraEstranha", {bj::string(*other)},
                    "A carteira " + *other +
                        " não é a carteira de depósito desta chave: nada foi "
                        "assinado."));
            }
            std::optional<Failure> refused;
            const auto vet = [this, &refused](ContractRole role, const Address& address) {
                // Unlike its namesake in mergePairs, this only stores the refusal in `refused`;
                // the caller has to pass it to `done`.
                if (isPinnedContract(role, address))
                    return true;
                m_deps.log("relayer.recusado",
                    bj::object{
                        {"papel", contractRoleName(role)}, {"endereco", address.checksummed()}, {"rotulo", "v2"}});
                refused = Failure::catalogue("ladder.juntar.falhas.contratoEstranho",
                    {bj::string(contractRoleName(role)), bj::string(address.checksummed())},
                    "Contrato fora da lista da Polymarket (" + std::string(contractRoleName(role)) + " " +
                        address.checksummed() + "): nada foi assinado.");
                return false;
            };
            std::vector<BatchCall> calls;
            // Vetted first because both calls below grant rights to this one address: as spender
            // of the collateral and as operator of the positions.
            if (!vet(ContractRole::Spender, *exchange))
                return done(refused);
            if (!*colateral) {
                if (!vet(ContractRole::Collateral, *collateral))
                    return done(refused);
                calls.push_back(unlimitedApproveCall(*collateral, *exchange));
            }
            if (!*posicoes) {
                if (!vet(ContractRole::PositionManager, *manager))
                    return done(refused);
                calls.push_back(approvalForAllCall(*manager, *exchange));
            }
            std::optional<Failure> notNow;
            auto armedNow = arm(notNow);
            if (!armedNow || armedNow->signer.address() != key || armedNow->wallet != wallet)
                return done(notNow.value_or(notArmed()));
            submitBatch(armedNow->signer,
                BatchAsk{wallet, *factory, *chainId, *nonce, std::move(calls), "Liberar mercados V2"}, progress,
                [done](std::optional<Submitted> ok, std::optional<Failure> failure) {
                    // Success is reported as an empty failure; the transaction id and hash are not
                    // passed on.
                    done(ok ? std::nullopt : std::move(failure));
                });
        });
}

} // namespace velkor
