/*
 * Finds which wallet belongs to the armed private key, hands it to the L2 credentials, binds a
 * nickname to it and offers all this as bridge commands. setupAccount calls discoverWallet, which
 * checks a typed address against the key's candidates or else asks the public profile; probe looks
 * at each candidate's activity when the profile settles nothing. The nickname commands need the
 * funder in the vault's credentials, so a wallet must be set up before them. The callbacks of
 * discovery, probing and nickname registration hold a weak pointer to m_alive and do nothing once
 * the object is gone.
 */
#include "exchange/WalletSetup.h"

#include "bridge/BridgeHost.h"
#include "crypto/Eip712.h"
#include "crypto/Signer.h"
#include "diag/DiagLog.h"
#include "exchange/AccountServices.h"
#include "exchange/AccountVault.h"
#include "exchange/ApiCredentials.h"
#include "exchange/Nickname.h"
#include "exchange/VelkorServer.h"
#include "runtime/Json.h"
#include "runtime/Ascii.h"

namespace velkor {

namespace bj = boost::json;

namespace {

constexpr Millis kNicknameLimitMs = 10'000;

// The data API answers a page as a list, or as {data: [...]}.
bool hasRow(const bj::value& answer)
{
    // An empty list, a missing data field and a data that is not a list all count as no row, so an
    // unexpected shape does not make a wallet active.
    if (answer.is_array())
        return !answer.get_array().empty();
    const auto* data = json::member(answer, "data");
    return data && data->is_array() && !data->get_array().empty();
}

// Looks only among the wallets derived from the key. A match also brings the wallet's kind, from
// which the callers take the signature type.
std::optional<crypto::WalletCandidate> candidateAt(const crypto::Address& keyAddress, const crypto::Address& address)
{
    for (const auto& c : crypto::walletCandidates(keyAddress))
        if (c.address == address)
            return c;
    return std::nullopt;
}

// A typed address as a message quotes it back.
std::string shownAddress(std::string_view typed) { return utf8Prefix(asciiTrim(typed), WalletSetup::kEchoChars); }

// The candidates before any request: ativa false and no erro. probe fills this list in, while the
// answers that skip probing return it as it is, so there false means not asked rather than
// inactive.
std::vector<WalletProbe> unprobed(const crypto::Address& keyAddress)
{
    std::vector<WalletProbe> out;
    for (const auto& c : crypto::walletCandidates(keyAddress))
        out.push_back(WalletProbe{c.kind, c.address, false, std::nullopt});
    return out;
}

} // namespace

bj::object WalletFound::toJson() const
{
    bj::array list;
    for (const auto& c : candidates) {
        bj::object row{{"tipo", crypto::walletKindName(c.kind)}, {"endereco", c.address.checksummed()}, {"ativa", c.ativa}};
        // erro appears only when the candidate's probe failed, which lets the reader tell a wallet
        // with no activity from one that could not be asked.
        if (c.erro)
            row["erro"] = *c.erro;
        list.push_back(std::move(row));
    }
    return bj::object{{"funder", funder.checksummed()},
                      {"signatureType", signatureType},
                      {"detected", detected},
                      {"source", source},
                      {"candidates", std::move(list)}};
}

// Trims, then cuts to kNicknameChars, then looks for control characters, so one beyond the cut
// does not matter. An empty result is a valid value, not a refusal: registerNickname sends it as
// null.
std::optional<std::string> nicknameText(std::string_view typed)
{
    std::string text = utf8Prefix(asciiTrim(typed), WalletSetup::kNicknameChars);
    // The bytes are read as unsigned because those of a multi-byte UTF-8 character are 0x80 or
    // more. As signed char, the 0xC3 that begins é would be negative, fall below 0x20 and be
    // refused.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
    return text;
}

WalletSetup::WalletSetup(WindowSession& session, Runtime runtime, AccountServices& account)
    : m_session(session), m_runtime(runtime), m_account(account),
      m_credentials(std::make_unique<ApiCredentials>(account.client(), account.vault(), session.diag()))
{
}

// Callbacks still waiting hold only a weak pointer to m_alive, which expires with this object;
// they then return without running done.
WalletSetup::~WalletSetup() { *m_alive = false; }

// A typed address settles the search with no request: it is one of the key's candidates or the
// call fails. Without one the search reports no failure, since a profile that gives no usable
// wallet leads to probe, and probe falls back to the key's own address.
void WalletSetup::discoverWallet(const crypto::Address& keyAddress, std::optional<std::string> typed, Found done)
{
    if (typed) {
        const auto address = crypto::Address::parse(*typed);
        const auto candidate = address ? candidateAt(keyAddress, *address) : std::nullopt;
        if (!candidate) {
            done(AccountResult<WalletFound>::failure({{},
                                                      "A carteira " + shownAddress(*typed)
                                                          + " não pertence a esta chave (" + keyAddress.checksummed() + ")",
                                                      std::nullopt}));
            return;
        }
        // detected is false because the user named the wallet; setupAccount persists it all the
        // same, since typed is set.
        done(AccountResult<WalletFound>::success(WalletFound{candidate->address, crypto::walletSignatureType(candidate->kind),
                                                             false, "informado", unprobed(keyAddress)}));
        return;
    }
    HttpRequest request;
    request.url = m_account.endpoints().gamma + "/public-profile?address=" + keyAddress.checksummed();
    std::weak_ptr<bool> alive = m_alive;
    m_runtime.http.send(std::move(request), [this, alive, keyAddress, done = std::move(done)](HttpResponse response) {
        if (alive.expired())
            return;
        const auto answer = response.ok() ? json::parse(response.body) : std::nullopt;
        const auto named = answer ? json::stringOf(*answer, "proxyWallet") : std::nullopt;
        if (named && named->starts_with("0x")) {
            const auto address = crypto::Address::parse(*named);
            // The profile's wallet is accepted only if it is one of the key's candidates, since
            // the signature type comes from the match. A wallet that does not match is recorded
            // and the search goes on.
            if (const auto candidate = address ? candidateAt(keyAddress, *address) : std::nullopt) {
                done(AccountResult<WalletFound>::success(WalletFound{candidate->address,
                                                                     crypto::walletSignatureType(candidate->kind), true,
                                                                     "perfil", unprobed(keyAddress)}));
                return;
            }
            m_session.diag().record("conta.perfil", bj::object{{"aviso", "o perfil público aponta outra carteira"},
                                                               {"carteira", utf8Prefix(*named, kEchoChars)}});
        } else if (response.ok()) {
            m_session.diag().record("conta.perfil", bj::object{{"aviso", "perfil sem proxyWallet"}});
        }
        // Reached after a failed request, unreadable text, a missing proxyWallet or a wallet that
        // is not a candidate. A failed request is the one case that leaves no record above.
        probe(keyAddress, std::move(done));
    });
}

// Sends one activity request per candidate and gathers the answers in a shared record that lives
// as long as a callback holds it. Each callback writes only its own row, so the answers may come
// in any order. With three candidates the first two leave pending at 2 and 1 and return; the third
// brings it to 0 and makes the choice.
void WalletSetup::probe(const crypto::Address& keyAddress, Found done)
{
    struct Join {
        std::vector<WalletProbe> candidates;
        std::size_t pending = 0;
        crypto::Address key;
        Found done;
    };
    auto join = std::make_shared<Join>();
    join->candidates = unprobed(keyAddress);
    // Set to the full count before the first request, so an early answer cannot bring it to 0
    // while others are still to be sent.
    join->pending = join->candidates.size();
    join->key = keyAddress;
    join->done = std::move(done);
    std::weak_ptr<bool> alive = m_alive;
    for (std::size_t i = 0; i < join->candidates.size(); ++i) {
        const std::string path = "/v2/activity?user=" + join->candidates[i].address.checksummed() + "&start=1&limit=1";
        m_account.client().getDataApi(path, [alive, join, i](JsonResult answer) {
            if (alive.expired())
                return;
            WalletProbe& c = join->candidates[i];
            if (!answer.ok()) {
                // An HTTP error is shown by its status, such as data-api 503; without a status the
                // error's own message is used. In both cases ativa stays false, so a candidate
                // that could not be asked is not the one chosen.
                const std::string text = answer.error->status > 0 ? "data-api " + std::to_string(answer.error->status)
                                                                  : answer.error->message;
                c.erro = utf8Prefix(text, kProbeErrorChars);
            } else {
                c.ativa = hasRow(answer.value);
            }
            if (--join->pending > 0)
                return;
            std::vector<const WalletProbe*> active;
            for (const auto& p : join->candidates)
                if (p.ativa)
                    active.push_back(&p);
            WalletFound found;
            // Only a single active wallet is a clear answer. With none, or with two or more, the
            // result is the key's own address with signature type 0 and detected false, which
            // setupAccount does not persist.
            if (active.size() == 1) {
                found = WalletFound{active.front()->address, crypto::walletSignatureType(active.front()->kind), true,
                                    "sondagem", {}};
            } else {
                found = WalletFound{join->key, 0, false, "fallback", {}};
            }
            found.candidates = std::move(join->candidates);
            join->done(AccountResult<WalletFound>::success(std::move(found)));
        });
    }
}

// Runs in three steps: the signing key gives the address, discoverWallet gives the wallet, and the
// credentials take it in. The first step that fails ends the setup with its error.
void WalletSetup::setupAccount(std::optional<std::string> typed, std::function<void(AccountResult<Setup>)> done)
{
    const SecretBuffer* key = m_account.vault().signingKey();
    const auto signer = key ? crypto::Signer::fromKeyText(*key) : std::nullopt;
    if (!signer) {
        done(AccountResult<Setup>::failure(
            {"assinatura.armeAntesDaConta", "Arme a private key antes de configurar a conta", std::nullopt}));
        return;
    }
    if (typed) {
        // An address made only of spaces counts as none, so the search runs instead of refusing
        // it.
        typed = asciiTrim(*typed);
        if (typed->empty())
            typed.reset();
    }
    std::weak_ptr<bool> alive = m_alive;
    discoverWallet(signer->address(), typed, [this, alive, typed, done = std::move(done)](AccountResult<WalletFound> r) {
        if (alive.expired())
            return;
        if (!r.ok()) {
            // With a typed address discoverWallet fails for one reason, a wallet that is not of
            // this key. The caller therefore gets a catalogue key here, and setup_account adds the
            // address as its argument.
            if (typed) {
                const std::string shown = shownAddress(*typed);
                done(AccountResult<Setup>::failure(
                    {"assinatura.carteiraNaoEDaChave",
                     "O endereço " + shown + " não é uma carteira desta chave. Confira o endereço da sua conta na Polymarket.",
                     std::nullopt}));
                m_session.diag().record("conta.recusada", bj::object{{"motivo", r.error->text}});
            } else {
                done(AccountResult<Setup>::failure(std::move(*r.error)));
            }
            return;
        }
        WalletFound& found = *r.value;
        // Recorded before found is moved into setup, which takes its contents.
        m_session.diag().record("conta.descoberta", bj::object{{"source", found.source},
                                                               {"detected", found.detected},
                                                               {"signatureType", found.signatureType}});
        Setup setup{std::move(found), false};
        // A wallet is persisted when the profile or the probe detected it, or when the user typed
        // it. The fallback is neither: the caller receives it with persisted false, and the
        // credentials are not touched.
        setup.persisted = setup.found.detected || typed.has_value();
        if (setup.persisted) {
            // A returned value is a refusal, and it fails the whole setup even though a wallet was
            // found.
            if (auto refused = m_credentials->mergeL2Credentials(setup.found.funder, setup.found.signatureType)) {
                done(AccountResult<Setup>::failure(std::move(*refused)));
                return;
            }
        }
        done(AccountResult<Setup>::success(std::move(setup)));
    });
}

void WalletSetup::deriveL2Credentials(bool remember, std::function<void(AccountResult<bool>)> done)
{
    // The derived credentials go no further than this callback: the caller learns only whether it
    // worked, and the derive_l2_credentials command reads the key from the vault afterwards.
    m_credentials->deriveL2Credentials(remember, [done = std::move(done)](AccountResult<L2Credentials> r) {
        if (r.ok())
            done(AccountResult<bool>::success(true));
        else
            done(AccountResult<bool>::failure(std::move(*r.error)));
    });
}

// Checks the configured wallet, then the signing key, then the text, each with its own error.
// Nothing is signed or sent until all three pass.
void WalletSetup::registerNickname(const std::string& typed, std::function<void(std::optional<AccountError>)> done)
{
    const auto creds = m_account.vault().l2Credentials();
    if (!creds || !creds->funder) {
        done(AccountError{"assinatura.configureAntesDoNickname", "Configure a carteira antes de escolher um nickname",
                          std::nullopt});
        return;
    }
    const SecretBuffer* key = m_account.vault().signingKey();
    const auto signer = key ? crypto::Signer::fromKeyText(*key) : std::nullopt;
    if (!signer) {
        done(AccountError{"assinatura.naoArmada", "Assinatura local não armada (cole a chave em Ajustes)", std::nullopt});
        return;
    }
    const auto nickname = nicknameText(typed);
    if (!nickname) {
        done(AccountError{"assinatura.nicknameInvalido", "Nickname inválido: sem quebras de linha nem caracteres de controle",
                          std::nullopt});
        return;
    }
    // nicknameText has refused line breaks, so the signed text has exactly three lines. It names
    // the funder, while the signature is made with the private key, whose own address can be a
    // different one.
    const std::string message = "Velkor bind\nwallet: " + creds->funder->lower() + "\nnickname: " + *nickname;
    const auto signature = signer->sign(crypto::personalMessageDigest(message));
    // The body carries the checksummed form of the address that the signed text has in lower case.
    // An empty nickname goes out as null, though its line stays in the signed text with nothing
    // after the label.
    bj::object body{{"address", creds->funder->checksummed()},
                    {"nickname", nickname->empty() ? bj::value(nullptr) : bj::value(*nickname)},
                    {"signature", crypto::toHex(signature)}};
    VelkorRequest request;
    request.method = "POST";
    request.path = "/nickname";
    request.body = json::write(body);
    request.limiteMs = kNicknameLimitMs;
    std::weak_ptr<bool> alive = m_alive;
    // This goes to the default server even when another one is assigned to the wallet.
    m_account.velkor().padrao().send(std::move(request), [alive, done = std::move(done)](VelkorAnswer answer) {
        if (alive.expired())
            return;
        if (answer.ok())
            done(std::nullopt);
        else
            done(AccountError::fromExchange(*answer.error));
    });
}

// Three of the commands work through the calling window's WalletSetup and answer with an error
// when that window has no session; lookup_nickname and key_reveal_url use only the account. The
// handlers keep references to host and account, so both must outlive the registered commands.
void registerWalletCommands(BridgeHost& host, Runtime runtime, AccountServices& account)
{
    auto& d = host.dispatcher();
    // Looks the part up at each call and creates it on first use, so a window keeps one
    // WalletSetup, with its credentials helper, across commands.
    const auto part = [&host, runtime, &account](const Caller& caller) -> WalletSetup* {
        WindowSession* session = host.session(caller.label);
        if (!session)
            return nullptr;
        if (auto* p = session->part<WalletSetup>())
            return p;
        return &session->attach(std::make_unique<WalletSetup>(*session, runtime, account));
    };
    // An error without a key goes out as its literal text. One with a key also carries the text,
    // and its argument list starts empty.
    const auto refusal = [](const AccountError& e) {
        return e.key.empty() ? BridgeError::literal(e.text) : BridgeError::catalogue(e.key, bj::array(), e.text);
    };
    const auto gone = [] { return BridgeError::literal("janela encerrada"); };
    d.add(Command{"derive_l2_credentials", {{"remember", ArgType::Bool}}, kMainOnly,
                  [part, refusal, gone, &account](const Caller& caller, const bj::object& a, Reply reply) {
                      auto* p = part(caller);
                      if (!p)
                          return reply(gone());
                      // at throws when the field is absent and get_bool needs a bool, so this
                      // relies on the argument declared with the command.
                      p->deriveL2Credentials(a.at("remember").get_bool(), [reply, refusal, &account](AccountResult<bool> r) {
                          if (!r.ok())
                              return reply(refusal(*r.error));
                          // If the vault holds no credentials at this point, the reply is an empty
                          // key rather than an error.
                          const auto creds = account.vault().l2Credentials();
                          reply(bj::value(bj::object{{"key", creds ? creds->key : std::string()}}));
                      });
                  }});
    d.add(Command{"setup_account", {{"address", ArgType::Text, true}}, kMainOnly,
                  [part, refusal, gone](const Caller& caller, const bj::object& a, Reply reply) {
                      auto* p = part(caller);
                      if (!p)
                          return reply(gone());
                      std::optional<std::string> typed;
                      // A missing, null or non-text address leaves typed unset, and the wallet is
                      // then searched for.
                      if (const auto* v = a.if_contains("address"); v && v->is_string())
                          typed = std::string(v->get_string());
                      // Taken before typed is moved away, because the callback needs it for the
                      // error below.
                      const std::string shown = typed ? shownAddress(*typed) : std::string();
                      p->setupAccount(std::move(typed), [reply, refusal, shown](AccountResult<WalletSetup::Setup> r) {
                          if (!r.ok()) {
                              BridgeError e = refusal(*r.error);
                              // This is the one error whose message takes the address as an
                              // argument; refusal gave it an empty list.
                              if (r.error->key == "assinatura.carteiraNaoEDaChave")
                                  e.args.push_back(bj::value(shown));
                              return reply(e);
                          }
                          bj::object out = r.value->found.toJson();
                          out["persisted"] = r.value->persisted;
                          reply(bj::value(std::move(out)));
                      });
                  }});
    d.add(Command{"register_nickname", {{"nickname", ArgType::Text}}, kMainOnly,
                  [part, refusal, gone](const Caller& caller, const bj::object& a, Reply reply) {
                      auto* p = part(caller);
                      if (!p)
                          return reply(gone());
                      p->registerNickname(std::string(a.at("nickname").get_string()),
                                          [reply, refusal](std::optional<AccountError> e) {
                                              // Success has no value to return, so the reply is
                                              // null; a refusal comes back as an error.
                                              if (e)
                                                  reply(refusal(*e));
                                              else
                                                  reply(bj::value(nullptr));
                                          });
                  }});
    d.add(Command{"lookup_nickname", {}, kMainOnly, [&account](const Caller&, const bj::object&, Reply reply) {
                      const auto creds = account.vault().l2Credentials();
                      // Having no wallet yet is not an error here, unlike in register_nickname:
                      // the reply is null, the same as when lookupNickname gives nothing.
                      if (!creds || !creds->funder)
                          return reply(bj::value(nullptr));
                      lookupNickname(account.velkor(), creds->funder->checksummed(),
                                     [reply](std::optional<std::string> nick) {
                                         reply(nick ? bj::value(*nick) : bj::value(nullptr));
                                     });
                  }});
    d.add(Command{"key_reveal_url", {}, kMainOnly, [&account](const Caller&, const bj::object&, Reply reply) {
                      reply(bj::value(account.endpoints().keyReveal));
                  }});
}

} // namespace velkor
