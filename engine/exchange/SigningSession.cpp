/*
 * Turns order inputs into signed orders and exchange requests. A token's signing context comes
 * from memory, then from the stored metadata, then from three lookups running together, and the
 * order is signed once it is ready. Signer and credentials come from a copy tied to the vault's
 * revision. Signing failures are thrown inside and handed to callers as an Outcome. Asynchronous
 * steps hold a weak reference to the session and stop quietly once it is gone.
 */
#include "exchange/SigningSession.h"

#include "diag/DiagLog.h"
#include "exchange/AccountVault.h"
#include "exchange/BuilderCode.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeContracts.h"
#include "exchange/OrderJson.h"
#include "exchange/OrderSigning.h"
#include "runtime/Json.h"
#include "runtime/Ascii.h"

#include <set>

namespace velkor {

namespace bj = boost::json;

namespace {

SigningError notArmed()
{
    return SigningError("assinatura.naoArmada", "Assinatura local não armada (cole a chave em Ajustes)");
}

SigningError noAccount()
{
    return SigningError("assinatura.contaNaoConfigurada",
                        "Conta não configurada — abra Ajustes e conclua a configuração da carteira");
}

// Accepts "0x" followed by 64 hex digits, 66 characters in all. marketVersion relies on this check
// because it puts the id into a request path without encoding it.
bool isConditionId(std::string_view text)
{
    if (text.size() != 66 || text.substr(0, 2) != "0x")
        return false;
    return std::all_of(text.begin() + 2, text.end(), [](char c) { return crypto::hexDigitValue(c) >= 0; });
}

} // namespace

// The callers waiting on one running metadata fetch for a token; each gets the same outcome.
struct SigningSession::MetaWaiters {
    std::vector<std::function<void(Outcome<MarketMeta>, bool)>> waiters;
};

SigningSession::SigningSession(ExchangeClient& client, ClockSync& clockSync, AccountVault& vault,
                               MarketMetaCache& metaCache, const Clock& clock, DiagLog& diag)
    : m_client(client), m_clockSync(clockSync), m_vault(vault), m_metaCache(metaCache), m_clock(clock), m_diag(diag),
      m_builder(clock, &diag)
{
    m_builder.setBuilderCode(buildBuilderCode());
}

// Callbacks hold weak copies of m_alive and test whether they have expired, so releasing it with
// the session is what stops them. A callback that kept a strong copy would defeat those tests.
SigningSession::~SigningSession() { *m_alive = false; }

// Rebuilds the copies when the vault's revision has moved; the first call does so too, because the
// stored revision starts empty. The reference points at m_armed, whose contents a later call may
// replace, so fetch it again after any asynchronous wait.
const SigningSession::Armed& SigningSession::armed() const
{
    const std::uint64_t revision = m_vault.revision();
    if (m_armed.revision == revision)
        return m_armed;
    m_armed = Armed{}; // the previous copies are wiped
    if (const SecretBuffer* key = m_vault.signingKey())
        m_armed.signer = crypto::Signer::fromKeyText(*key);
    m_armed.creds = m_vault.l2Credentials();
    // Set last: if a step above throws, the revision stays empty and the next call builds again
    // instead of returning half-filled copies.
    m_armed.revision = revision;
    return m_armed;
}

const crypto::Signer& SigningSession::signer() const
{
    const Armed& a = armed();
    if (!a.signer)
        throw notArmed();
    return *a.signer;
}

// Takes two requests, since the version is looked up by condition id and the caller has only a
// token: the first finds the id, the second reads `v`. A failure, a malformed id or an empty `v`
// gives nothing rather than an error.
void SigningSession::marketVersion(const std::string& tokenId, std::function<void(std::optional<std::string>)> done)
{
    std::weak_ptr<bool> alive = m_alive;
    m_client.getClob("/markets-by-token/" + urlEncode(tokenId), [this, alive, done](JsonResult market) {
        if (alive.expired())
            return;
        const auto condition = market.ok() ? json::stringOf(market.value, "condition_id") : std::nullopt;
        if (!condition || !isConditionId(*condition)) {
            done(std::nullopt);
            return;
        }
        m_client.getClob("/clob-markets/" + *condition, [alive, done](JsonResult answer) {
            if (alive.expired())
                return;
            auto v = answer.ok() ? json::stringOf(answer.value, "v") : std::nullopt;
            done(v && !v->empty() ? v : std::nullopt);
        });
    });
}

// Callers asking for a token already being fetched join that fetch instead of sending the requests
// again. `firm` tells them whether the neg-risk value was established or merely defaulted.
void SigningSession::fetchMeta(const std::string& tokenId, std::function<void(Outcome<MarketMeta>, bool)> done)
{
    if (const auto it = m_inFlight.find(tokenId); it != m_inFlight.end()) {
        it->second->waiters.push_back(std::move(done));
        return;
    }
    auto waiters = std::make_shared<MetaWaiters>();
    waiters->waiters.push_back(std::move(done));
    // Registered before the requests go out, so settle finds the entry however soon the answers
    // come.
    m_inFlight.emplace(tokenId, waiters);

    struct Join {
        // Must equal the number of lookups started below, as each calls settle once; a larger
        // number would leave the waiters hanging.
        int pending = 3;
        std::optional<ExchangeError> error;
        std::optional<bool> negRisk;
        std::optional<std::string> tick;
        std::optional<std::string> versao;
    };
    auto join = std::make_shared<Join>();
    std::weak_ptr<bool> alive = m_alive;
    auto settle = [this, alive, join, tokenId]() {
        if (--join->pending > 0 || alive.expired())
            return;
        // The entry leaves the map before the waiters run, so one that asks for the same token
        // again starts a new fetch and does not alter the list being walked.
        auto node = m_inFlight.extract(tokenId);
        if (node.empty())
            return;
        Outcome<MarketMeta> outcome;
        bool firm = false;
        // Just the neg-risk and tick-size requests can set an error. An unknown version does not
        // fail the fetch; it stays empty in the metadata.
        if (join->error) {
            outcome.error = SigningError(join->error->message);
        } else {
            const bool v2 = join->versao == "v2";
            // For "v2" the neg-risk answer is ignored and the result is firm. For "v1" without a
            // readable `neg_risk`, the result is false and not firm. A missing tick becomes "0.01"
            // and does not affect firmness.
            outcome.value = MarketMeta{v2 ? false : join->negRisk.value_or(false), join->tick.value_or("0.01"), join->versao};
            firm = v2 || join->negRisk.has_value();
        }
        for (auto& waiter : node.mapped()->waiters)
            waiter(outcome, firm);
    };
    const std::string query = "?token_id=" + urlEncode(tokenId);
    m_client.getClob("/neg-risk" + query, [join, settle](JsonResult r) {
        // Keeps whichever error came first, so a second failure does not replace it.
        if (r.error)
            join->error = join->error ? join->error : r.error;
        else
            join->negRisk = json::boolOf(r.value, "neg_risk");
        settle();
    });
    m_client.getClob("/tick-size" + query, [join, settle](JsonResult r) {
        if (r.error) {
            join->error = join->error ? join->error : r.error;
        } else {
            // `minimum_tick_size` wins when both fields are usable. Text is kept as received and a
            // number is formatted as a decimal; a field of another type is passed over.
            for (const char* field : {"minimum_tick_size", "tick_size"}) {
                const auto* value = json::member(r.value, field);
                if (value && value->is_string()) {
                    join->tick = std::string(value->get_string());
                    break;
                }
                if (value && value->is_number()) {
                    join->tick = json::formatDecimal(*json::asNumber(*value));
                    break;
                }
            }
        }
        settle();
    });
    marketVersion(tokenId, [join, settle](std::optional<std::string> v) {
        join->versao = std::move(v);
        settle();
    });
}

void SigningSession::signingContext(const std::string& tokenId, std::function<void(Outcome<SigningContext>)> done)
{
    if (const auto it = m_contexts.find(tokenId); it != m_contexts.end()) {
        done({it->second, std::nullopt});
        return;
    }
    const auto creds = m_vault.l2Credentials();
    if (!creds || !creds->funder || !creds->signatureType) {
        done({std::nullopt, noAccount()});
        return;
    }
    SigningContext base;
    base.funderAddress = *creds->funder;
    base.signatureType = *creds->signatureType;
    const Millis started = m_clock.monotonicMs();

    // Shared ending for both sources: it logs the context, remembers it for later calls and
    // delivers it. It uses members, so the network path checks that the session is alive before
    // calling it. `stored` being false adds a mark to the log entry.
    const auto finish = [this, tokenId, base, started, done](const MarketMeta& meta, const char* source, bool stored) {
        SigningContext context = base;
        context.negRisk = meta.negRisk;
        context.tickSize = meta.tickSize;
        context.versao = meta.versao;
        bj::object data{{"de", source},
                        {"token", tokenTail(tokenId)},
                        {"ms", m_clock.monotonicMs() - started},
                        {"versao", meta.versao ? bj::value(*meta.versao) : bj::value(nullptr)}};
        if (!stored)
            data["naoGuardado"] = true;
        m_diag.record("assinatura.contexto", std::move(data));
        m_contexts[tokenId] = context;
        done({context, std::nullopt});
    };

    // While a fetch for this token is running, the stored copy is not read; the call goes on to
    // fetchMeta and joins the others there.
    if (!m_inFlight.count(tokenId)) {
        if (const auto cached = m_metaCache.read(tokenId, m_clock.wallMs())) {
            finish(*cached, "disco", true);
            return;
        }
    }
    std::weak_ptr<bool> alive = m_alive;
    fetchMeta(tokenId, [this, alive, tokenId, finish, done](Outcome<MarketMeta> meta, bool firm) {
        if (alive.expired())
            return;
        if (!meta.ok()) {
            done({std::nullopt, meta.error});
            return;
        }
        // A defaulted neg-risk value is not written to the metadata cache, so it is not kept there
        // for later reads. It still serves this session through m_contexts.
        if (firm)
            m_metaCache.write(tokenId, *meta.value, m_clock.wallMs());
        finish(*meta.value, "rede", firm);
    });
}

// The signer is fetched after the context arrives, so a key changed or removed during the wait
// takes effect. It is fetched inside the try block because it throws when no key is armed, and the
// caller expects that as an Outcome.
void SigningSession::buildOrder(const OrderInput& input, Side side, std::function<void(Outcome<SignedOrder>)> done)
{
    std::weak_ptr<bool> alive = m_alive;
    signingContext(input.tokenId, [this, alive, input, side, done](Outcome<SigningContext> context) {
        if (alive.expired())
            return;
        if (!context.ok()) {
            done({std::nullopt, context.error});
            return;
        }
        try {
            done({m_builder.build(*context.value, input, side, signer()), std::nullopt});
        } catch (const SigningError& e) {
            done({std::nullopt, e});
        }
    });
}

// Credentials are checked up front to fail before any lookup or signing, and again once the order
// is signed, because the vault may change in between.
void SigningSession::placeOrderRequest(const OrderInput& input, Side side, std::function<void(Outcome<ClobRequest>)> done)
{
    if (!armed().creds) {
        done({std::nullopt, SigningError("assinatura.deriveEmAjustes",
                                          "Derive as credenciais L2 em Ajustes antes de usar o modo sem-chave-na-VPS")});
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    buildOrder(input, side, [this, alive, done](Outcome<SignedOrder> order) {
        if (alive.expired())
            return;
        if (!order.ok()) {
            done({std::nullopt, order.error});
            return;
        }
        const Armed& a = armed();
        if (!a.creds) {
            done({std::nullopt, SigningError("assinatura.deriveEmAjustes",
                                              "Derive as credenciais L2 em Ajustes antes de usar o modo sem-chave-na-VPS")});
            return;
        }
        try {
            if (!a.signer)
                throw notArmed();
            // The body must be complete before the headers are made, since they are computed from
            // this method, path and body. Changing any of these afterwards would leave headers
            // that no longer match the request.
            ClobRequest request{"POST", "/order", {}, placeOrderBody(*order.value, a.creds->key)};
            request.headers = createL2Headers(a.signer->address(), *a.creds, request.method, request.path, request.body,
                                              m_clockSync.headerTimestamp());
            done({std::move(request), std::nullopt});
        } catch (const SigningError& e) {
            done({std::nullopt, e});
        } catch (const std::invalid_argument& e) {
            // Other argument errors are passed on with their own text and an empty catalogue key.
            done({std::nullopt, SigningError(e.what())});
        }
    });
}

// Answers at once, without a signing context or network call. The signer is still required because
// its address goes into the headers.
Outcome<ClobRequest> SigningSession::cancelOrderRequest(std::string_view orderId) const
{
    const Armed& a = armed();
    if (!a.creds)
        return {std::nullopt, SigningError("assinatura.derivePrimeiro", "Derive as credenciais L2 primeiro")};
    try {
        if (!a.signer)
            throw notArmed();
        std::string body = "{\"orderID\":";
        json::writeString(body, orderId);
        body += '}';
        ClobRequest request{"DELETE", "/order", {}, std::move(body)};
        request.headers = createL2Headers(a.signer->address(), *a.creds, request.method, request.path, request.body,
                                          m_clockSync.headerTimestamp());
        return {std::move(request), std::nullopt};
    } catch (const SigningError& e) {
        return {std::nullopt, e};
    } catch (const std::invalid_argument& e) {
        return {std::nullopt, SigningError(e.what())};
    }
}

// Does not read the API key, but the vault must still supply a funder and signature type for the
// context and a key for the signer.
void SigningSession::signedOrderForServer(const OrderInput& input, std::function<void(Outcome<std::string>)> done)
{
    std::weak_ptr<bool> alive = m_alive;
    buildOrder(input, Side::Buy, [alive, done](Outcome<SignedOrder> order) {
        if (alive.expired())
            return;
        if (!order.ok())
            done({std::nullopt, order.error});
        else
            done({serverOrderBody(*order.value), std::nullopt});
    });
}

// Failures do not stop the warm-up: each token is tried, the first error is logged, and `done`
// runs either way while the session lives.
void SigningSession::warmUpSigning(const std::vector<std::string>& tokens, std::function<void()> done)
{
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const auto& t : tokens) {
        // Trimmed and deduplicated in first-seen order: " a", "a" and "" leave just "a".
        auto token = asciiTrim(t);
        if (!token.empty() && seen.insert(token).second)
            distinct.push_back(std::move(token));
    }
    struct Join {
        std::size_t pending = 0;
        bool modules = false;
        int contexts = 0;
        std::optional<std::string> firstError;
        Millis started = 0;
        std::function<void()> done;
    };
    auto join = std::make_shared<Join>();
    // One for each token plus one for the clock, so two tokens give 3. The full count is set
    // before any call starts because a remembered context answers immediately and would otherwise
    // bring it to zero too early.
    join->pending = distinct.size() + 1;
    join->started = m_clock.monotonicMs();
    join->done = std::move(done);
    std::weak_ptr<bool> alive = m_alive;
    auto settle = [this, alive, join, count = distinct.size()]() {
        if (--join->pending > 0 || alive.expired())
            return;
        bj::object data{{"ms", m_clock.monotonicMs() - join->started},
                        {"tokens", count},
                        {"modulos", join->modules},
                        {"contextos", join->contexts}};
        const auto offset = m_clockSync.offsetSeconds();
        data["relogioSeg"] = offset ? bj::value(*offset) : bj::value(nullptr);
        if (join->firstError)
            data["erro"] = join->firstError->substr(0, 80);
        m_diag.record("assinatura.aquecida", std::move(data));
        if (join->done)
            join->done();
    };

    // Module initialisation: the secp256k1 context, the hash constants, the signer and the credentials.
    try {
        (void)signer();
        // The digest is thrown away; the call is made for the set-up it triggers, so the first
        // real order does not pay for it.
        const SignedOrder blank;
        (void)orderDigest(blank, exchangeContract(3, false));
        join->modules = true;
    } catch (const SigningError& e) {
        // Without a usable key `modulos` stays false, yet the clock and the contexts are still
        // prepared. This error is recorded first, so a later context error does not replace it.
        join->firstError = e.what();
    }
    m_clockSync.syncClock(m_diag.ref(), [settle]() { settle(); });
    for (const auto& token : distinct) {
        signingContext(token, [join, settle](Outcome<SigningContext> context) {
            if (context.ok())
                ++join->contexts;
            else if (!join->firstError)
                join->firstError = context.error->what();
            settle();
        });
    }
}

} // namespace velkor
