/*
 * Keeps one window's view of the exchange account, with its balance, open orders and positions,
 * and publishes it as patches to a session slice. `bootstrap` runs at construction and again on
 * each account change: it clears the view, rebuilds the reader and the signing session, and starts
 * new reads. Reads are asynchronous and remember the generation they started under, so an answer
 * for an earlier account is not published. The commands at the end create the part on first use
 * and turn its results into replies, while the data itself reaches the window through the slice.
 */
#include "exchange/MarketsAccount.h"

#include "bridge/BridgeHost.h"
#include "exchange/AccountCalls.h"
#include "exchange/AccountReader.h"
#include "exchange/AnswerReaders.h"
#include "exchange/Nickname.h"
#include "exchange/PositionEntries.h"
#include "exchange/SigningSession.h"
#include "exchange/VelkorServer.h"
#include "exchange/WalletSetup.h"
#include "ladder/OpenOrdersList.h"
#include "runtime/Json.h"

namespace velkor {

namespace bj = boost::json;

namespace {

constexpr std::size_t kMaxIdChars = 100;

} // namespace

// The slice is set in full before `bootstrap` sends its first patch, so all of its fields exist
// from the start. The repeating timer runs whatever the account state is; `readBalance` returns at
// once while there is no funder.
MarketsAccount::MarketsAccount(WindowSession& session, Runtime runtime, AccountServices& account)
    : m_session(session), m_runtime(runtime), m_account(account), m_balanceTimer(runtime.timers)
{
    AccountServices::Window w;
    w.accountChanged = [this] { bootstrap(); };
    m_joined = m_account.join(std::move(w));
    m_session.slices().set(kSlice, bj::object{{"conectado", false}, {"funder", nullptr}, {"carteira", nullptr},
                                              {"saldo", nullptr}, {"ordens", bj::array()}, {"ordensCarregando", false},
                                              {"posicoes", nullptr}, {"posicoesCarregando", false}});
    bootstrap();
    m_balanceTimer.startRepeating(kBalanceEveryMs, [this] { readBalance(); });
}

MarketsAccount::~MarketsAccount()
{
    *m_alive = false;
    // The joined callback captures `this`, so the window must leave before the object is gone.
    m_account.leave(m_joined);
}

void MarketsAccount::publish(bj::object patch) { m_session.slices().update(kSlice, patch); }

std::string MarketsAccount::velkorBase() const { return m_account.velkor().atribuido().restBase(); }

void MarketsAccount::bootstrap()
{
    // Taken first, because the reads started further down copy it, and answers still under way for
    // the previous account are told apart by it.
    m_generation = m_account.generation();
    m_signing.reset();
    m_reader.reset();
    m_shownOrders.clear();
    const AccountIdentity id = m_account.identity();
    // An empty `m_funder` stands for "not connected" in this class. A key with credentials but no
    // wallet yet also gives an empty one, so the window shows as disconnected until the wallet is
    // found.
    m_funder = id.hasKey && id.hasCreds ? id.wallet : std::string();
    publish(bj::object{{"conectado", !m_funder.empty()},
                       {"funder", m_funder.empty() ? bj::value(nullptr) : bj::value(m_funder)},
                       {"carteira", m_funder.empty() ? bj::value(nullptr) : bj::value(shortWalletLabel(m_funder))},
                       {"saldo", nullptr},
                       {"ordens", bj::array()},
                       {"posicoes", nullptr}});
    if (!id.hasKey)
        return;
    DiagLog& diag = m_session.diag();
    // Built as soon as there is a key, even without a funder. With no key both pointers stay null,
    // which is why the balance and position reads test `m_reader`.
    m_reader = std::make_unique<AccountReader>(m_account.client(), m_account.clockSync(), m_account.vault(),
                                               m_account.openOrders(), m_runtime.clock, diag, m_session.id());
    m_signing = std::make_unique<SigningSession>(m_account.client(), m_account.clockSync(), m_account.vault(),
                                                 m_account.meta(), m_runtime.clock, diag);
    std::weak_ptr<bool> alive = m_alive;
    if (id.hasCreds && id.wallet.empty()) {
        // The credentials name no wallet: the funder is found (and stored when detected) before any signing
        // context, which needs it; a stored one reaches every window as a new identity.
        if (m_resolving)
            return;
        m_resolving = true;
        // A setup part already attached to the session is reused, otherwise one is attached for
        // this purpose.
        WalletSetup* setup = m_session.part<WalletSetup>();
        if (!setup)
            setup = &m_session.attach(std::make_unique<WalletSetup>(m_session, m_runtime, m_account));
        // The result is not looked at here, whether it succeeded or failed; the callback just
        // clears the flag so that a later `bootstrap` may try again.
        setup->setupAccount(std::nullopt, [this, alive](AccountResult<WalletSetup::Setup>) {
            if (alive.lock())
                m_resolving = false;
        });
        return;
    }
    if (m_funder.empty())
        return;
    // The short wallet label published above stays in place until a non-empty nickname arrives,
    // and for good if none does.
    lookupNickname(m_account.velkor(), m_funder, [this, alive, generation = m_generation](std::optional<std::string> nick) {
        // The liveness test has to come first: `m_generation` belongs to this object and may not
        // be read once it is gone.
        if (alive.lock() && generation == m_generation && nick && !nick->empty())
            publish(bj::object{{"carteira", *nick}});
    });
    readBalance();
    // The outcome has no caller to go to at this point; the slice carries the list if the read
    // succeeds.
    readOrders(kOrdersMaxAgeMs, [](std::optional<std::string>) {});
}

void MarketsAccount::readBalance()
{
    if (m_funder.empty() || !m_reader)
        return;
    m_reader->readCollateralBalance(
        [this, alive = std::weak_ptr<bool>(m_alive), generation = m_generation](AccountResult<std::optional<double>> r) {
            // A failure keeps the last figure.
            if (alive.lock() && generation == m_generation && r.ok() && *r.value)
                publish(bj::object{{"saldo", **r.value}});
        });
}

// `maxAgeMs` sets how old a shared read may be and still be used; `cancel` passes 0 to get a fresh
// one. A key is enough for this read, whereas `readPositions` needs the funder.
void MarketsAccount::readOrders(Millis maxAgeMs, std::function<void(std::optional<std::string>)> done)
{
    if (!m_account.identity().hasKey) {
        done(std::nullopt); // no account: nothing rests
        return;
    }
    publish(bj::object{{"ordensCarregando", true}});
    const auto generation = m_generation;
    readAccountOrders(m_account, m_reader.get(), velkorBase(), maxAgeMs, m_alive,
                      [this, generation, done = std::move(done)](std::optional<OrdersRead> read, std::string error) {
                          // The account changed while the read was under way. Its orders belong to
                          // the earlier account, so neither the slice nor `m_shownOrders` is
                          // touched, but the caller still gets its answer.
                          if (generation != m_generation) {
                              done(std::string("a conta mudou"));
                              return;
                          }
                          // A failed read clears just the loading flag: the orders shown before,
                          // and the ids that may be cancelled, stay as they were.
                          if (!read) {
                              publish(bj::object{{"ordensCarregando", false}});
                              done(std::move(error));
                              return;
                          }
                          bj::array list;
                          // Rebuilt in step with the published list, so `cancel` accepts exactly
                          // the ids the window was last given. An entry that `OpenOrder::read`
                          // rejects is left out of both.
                          m_shownOrders.clear();
                          for (const auto& raw : read->orders) {
                              const auto o = OpenOrder::read(raw);
                              if (!o)
                                  continue;
                              m_shownOrders.insert(o->id);
                              list.push_back(bj::object{{"id", o->id},
                                                        {"tokenId", o->token},
                                                        {"lado", o->side},
                                                        {"preco", o->price},
                                                        {"combinado", o->sizeMatched},
                                                        {"original", o->originalSize},
                                                        {"mercado", json::stringOf(raw, "market").value_or("")}});
                          }
                          publish(bj::object{{"ordens", std::move(list)}, {"ordensCarregando", false}});
                          done(std::nullopt);
                      });
}

// `done` gets an empty value on success and an error text otherwise. It is not called at all if
// this object is gone when the answer arrives.
void MarketsAccount::readPositions(std::function<void(std::optional<std::string>)> done)
{
    if (m_funder.empty() || !m_reader) {
        done(std::nullopt); // nothing is read while the funder is unknown
        return;
    }
    publish(bj::object{{"posicoesCarregando", true}});
    m_reader->readPositions(m_funder, std::nullopt,
                            [this, alive = std::weak_ptr<bool>(m_alive), generation = m_generation,
                             done = std::move(done)](AccountResult<PositionsRead> r) {
                                if (!alive.lock())
                                    return;
                                // Safe to test only after the liveness check above, since it reads
                                // a member.
                                if (generation != m_generation) {
                                    done(std::string("a conta mudou"));
                                    return;
                                }
                                if (!r.ok()) {
                                    publish(bj::object{{"posicoesCarregando", false}});
                                    done(r.error ? r.error->text : std::string("falhou"));
                                    return;
                                }
                                // The whole `posicoes` value is replaced, so a position missing
                                // from the new answer disappears from the view.
                                publish(bj::object{{"posicoes", positionEntries(r.value->rows).toJson()},
                                                   {"posicoesCarregando", false}});
                                done(std::nullopt);
                            });
}

// Only an order in the last published list can be cancelled; another id is refused without a
// request. Since `bootstrap` empties that list, ids from a previous account are refused until a
// new read shows them.
void MarketsAccount::cancel(const std::string& orderId, std::function<void(std::optional<std::string>)> done)
{
    if (!m_shownOrders.contains(orderId)) {
        done(std::string("ordem desconhecida"));
        return;
    }
    sendAccountCancel(m_account, m_runtime.timers, m_signing.get(), velkorBase(), orderId, m_alive,
                      [this, orderId, done = std::move(done)](CancelSent sent) {
                          std::optional<std::string> error;
                          // No answer at all passes on the sender's error. An answer with
                          // `exchange` set is read for this order's outcome, and one without it
                          // counts as success as it stands.
                          if (!sent.answer) {
                              error = sent.error;
                          } else if (sent.exchange) {
                              const auto read = readCancelAnswer(*sent.answer, orderId);
                              // A refusal without a reason still needs a text, because an empty
                              // optional would tell the caller that the cancel worked. Outcomes
                              // other than Refused and Unconfirmed leave `error` empty.
                              if (read.outcome == CancelAnswer::Outcome::Refused)
                                  error = read.reason.empty() ? std::string("não cancelada") : read.reason;
                              else if (read.outcome == CancelAnswer::Outcome::Unconfirmed)
                                  error = std::string("cancelamento não confirmado");
                          }
                          // Either way the list and the balance say what is true now (a fresh read: the
                          // shared one may predate the cancel).
                          readOrders(0, [](std::optional<std::string>) {});
                          readBalance();
                          // Reports the cancel alone: a failure of the refresh started above is
                          // dropped and does not turn a successful cancel into an error.
                          done(std::move(error));
                      });
}

// Gives the connection state and the number of shown orders, but neither the wallet nor the order
// ids.
void MarketsAccount::describe(bj::object& context) const
{
    context["contaNavegador"] = bj::object{{"conectado", !m_funder.empty()}, {"ordens", m_shownOrders.size()}};
}

// The handlers keep references to `host` and `account`, so both must outlive the registered
// commands.
void registerMarketsAccountCommands(BridgeHost& host, Runtime runtime, AccountServices& account)
{
    auto& d = host.dispatcher();
    // Finds the caller's part or attaches a new one, whose constructor already starts loading the
    // account. An unknown window label gives null, and each handler that uses the pointer has to
    // cover that.
    const auto part = [&host, runtime, &account](const Caller& caller) -> MarketsAccount* {
        WindowSession* session = host.session(caller.label);
        if (!session)
            return nullptr;
        if (auto* p = session->part<MarketsAccount>())
            return p;
        return &session->attach(std::make_unique<MarketsAccount>(*session, runtime, account));
    };
    // Adapts a reply to the `done` callbacks of the part: no error becomes an empty object, and an
    // error text goes to the window word for word.
    const auto answer = [](Reply reply) {
        return [reply](std::optional<std::string> error) {
            if (error)
                reply(BridgeError::literal(*error));
            else
                reply(bj::value(bj::object()));
        };
    };
    d.add(Command{"conta_navegador_abrir", {}, kMainOnly, [part](const Caller& caller, const bj::object&, Reply reply) {
                      // Called for its side effect of creating the part. The reply does not wait
                      // for the reads, whose results arrive through the slice.
                      part(caller);
                      reply(bj::value(bj::object()));
                  }});
    d.add(Command{"conta_navegador_ordens", {}, kMainOnly, [part, answer](const Caller& caller, const bj::object&, Reply reply) {
                      // Without a session there is nothing to load, so the reply is an empty
                      // object; the cancel command answers an error in the same case.
                      if (auto* p = part(caller))
                          p->readOrders(MarketsAccount::kOrdersMaxAgeMs, answer(reply));
                      else
                          reply(bj::value(bj::object()));
                  }});
    d.add(Command{"conta_navegador_posicoes", {}, kMainOnly,
                  [part, answer](const Caller& caller, const bj::object&, Reply reply) {
                      if (auto* p = part(caller))
                          p->readPositions(answer(reply));
                      else
                          reply(bj::value(bj::object()));
                  }});
    d.add(Command{"conta_navegador_cancelar", {{"orderId", ArgType::Text}}, kMainOnly,
                  [part, answer](const Caller& caller, const bj::object& a, Reply reply) {
                      const std::string id(a.at("orderId").as_string());
                      // Checked before the part is looked up, so a bad id never creates one. The
                      // limit counts bytes: 100 pass and 101 are refused.
                      if (id.empty() || id.size() > kMaxIdChars) {
                          reply(BridgeError::literal("ordem inválida"));
                          return;
                      }
                      if (auto* p = part(caller))
                          p->cancel(id, answer(reply));
                      else
                          reply(BridgeError::literal("ordem desconhecida"));
                  }});
}

} // namespace velkor
