/*
 * Runs a server assignment as a chain of asynchronous calls: one requests a choice, the next
 * probes it, and a common ending stores the reason and reports the outcome. The generation number
 * taken at the start travels through the callbacks, so a late reply to an older assignment is
 * dropped before it touches storage.
 */
#include "exchange/ServerAssignment.h"
#include "runtime/Ascii.h"

#include "exchange/AccountError.h"
#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <algorithm>
#include <cctype>

namespace velkor {

namespace bj = boost::json;

namespace {

// Falls back to the address, so a reason still identifies a server whose reply gave no `nome`.
std::string nomeDe(const ServerChoice& c) { return c.nome.empty() ? c.api : c.nome; }

} // namespace

ServerAssignment::ServerAssignment(Deps deps) : m_deps(std::move(deps)) {}

// Pending callbacks share ownership of the flag, so they can still read it after this object is
// gone and return before touching a member.
ServerAssignment::~ServerAssignment() { *m_alive = false; }

// The texts are fragments for the parentheses in the reason, as in "api inválida (sem host):
// usando ...".
std::string ServerAssignment::motivoDaApi(Endpoints::VelkorApiFault fault)
{
    using F = Endpoints::VelkorApiFault;
    switch (fault) {
    case F::None: return {};
    case F::NotAbsolute: return "não é um endereço absoluto";
    case F::NoHost: return "sem host";
    case F::Credentials: return "traz usuário ou senha";
    case F::QueryOrFragment: return "traz consulta ou fragmento";
    case F::Insecure: return "não é um endereço seguro (https)";
    case F::NoApiEnding: return "não termina em /api";
    }
    return {};
}

// The comparison is with the last funder asked for, whatever came of it: a repeat is ignored while
// the request runs and also after it failed. Calling atribuir directly asks again.
void ServerAssignment::funderConhecido(const std::optional<std::string>& funder)
{
    if (!funder || funder->empty())
        return;
    if (m_ultimoFunder && *m_ultimoFunder == asciiLower(*funder))
        return;
    atribuir(*funder);
}

void ServerAssignment::atribuir(const std::string& funder, std::function<void(Desfecho)> done)
{
    m_ultimoFunder = asciiLower(funder);
    // If a second assignment starts while the first waits, the counter reads 2 and the first
    // reply, carrying 1, is discarded.
    const std::uint64_t geracao = ++m_geracao;
    m_deps.storage.store().remove(keys::kServidorPref);
    m_deps.velkor.padrao().get(
        "/servidor/atribuir?wallet=" + urlEncode(funder), kAtribuirLimiteMs,
        [this, alive = m_alive, geracao, done = std::move(done)](VelkorAnswer answer) mutable {
            // The flag is tested first because m_geracao is a member and may be read only while
            // the object exists.
            if (!*alive || geracao != m_geracao)
                return;
            const auto parsed = answer.ok() ? json::parse(answer.body) : std::nullopt;
            if (!parsed || !parsed->is_object()) {
                const auto atual = m_deps.velkor.escolha();
                // A reply can arrive well and still be unreadable; it then has no error to quote,
                // hence the fixed text.
                const std::string erro = answer.ok() ? "resposta ilegível" : answer.error->message;
                concluir(Desfecho::ChamadaFalhou,
                         "atribuição falhou (" + erro + "): mantido " + (atual ? nomeDe(*atual) : std::string(VelkorServer::kCentral)),
                         std::move(done));
                return;
            }
            ServerChoice escolha;
            const auto api = json::stringOf(*parsed, "api");
            // A missing `api` borrows NotAbsolute just to enter the refusal branch; the reason
            // then says "ausente" instead of that fault's text.
            const auto falta = api ? Endpoints::checkVelkorApi(*api) : Endpoints::VelkorApiFault::NotAbsolute;
            if (falta != Endpoints::VelkorApiFault::None) {
                m_deps.storage.store().remove(keys::kServidor);
                concluir(Desfecho::ApiInvalida,
                         "api inválida (" + (api ? motivoDaApi(falta) : std::string("ausente")) + "): usando "
                             + std::string(VelkorServer::kCentral),
                         std::move(done));
                return;
            }
            escolha.api = m_deps.velkor.em(*api).restBase();
            escolha.nome = json::stringOf(*parsed, "nome").value_or("");
            escolha.fixo = json::boolOf(*parsed, "fixo").value_or(false);
            sondar(geracao, std::move(escolha), 0, std::move(done));
        });
}

// `tentativa` indexes kSondaLimitesMs and starts at 0. A failure at 0 retries with 6000 ms, since
// 0 + 1 < 2; a failure at 1 ends the probing. The retry keeps the same generation, so a newer
// assignment also cancels it.
void ServerAssignment::sondar(std::uint64_t geracao, ServerChoice escolha, std::size_t tentativa,
                              std::function<void(Desfecho)> done)
{
    // The endpoint is built before the call because the callback's capture moves `escolha` away.
    const VelkorEndpoint alvo = m_deps.velkor.em(escolha.api);
    alvo.get("/auth/time", kSondaLimitesMs[tentativa],
             [this, alive = m_alive, geracao, escolha = std::move(escolha), tentativa, done = std::move(done)](VelkorAnswer answer) mutable {
                 if (!*alive || geracao != m_geracao)
                     return;
                 if (!answer.ok()) {
                     if (tentativa + 1 < std::size(kSondaLimitesMs)) {
                         sondar(geracao, std::move(escolha), tentativa + 1, std::move(done));
                         return;
                     }
                     m_deps.storage.store().remove(keys::kServidor);
                     concluir(Desfecho::SemResposta,
                              nomeDe(escolha) + " não respondeu (" + answer.error->message + "): usando "
                                  + std::string(VelkorServer::kCentral),
                              std::move(done));
                     return;
                 }
                 escolha.em = m_deps.clock.wallMs();
                 std::string motivo = "atribuído " + nomeDe(escolha) + (tentativa > 0 ? " (respondeu na segunda sonda)" : "");
                 if (!m_deps.storage.safeWrite(keys::kServidor, escolha.toJson())) {
                     // The older choice must not stay in use under this reason.
                     m_deps.storage.store().remove(keys::kServidor);
                     motivo = nomeDe(escolha) + " não coube no armazenamento: usando " + std::string(VelkorServer::kCentral);
                 }
                 concluir(Desfecho::Escolhido, motivo, std::move(done));
             });
}

// Callers store or remove the choice before coming here. `done` runs last, so a listener finds the
// reason already written.
void ServerAssignment::concluir(Desfecho desfecho, const std::string& motivo, std::function<void(Desfecho)> done)
{
    const std::string texto = utf8Prefix(motivo, kMotivoMax);
    m_deps.storage.safeWrite(keys::kServidorMotivo,
                             json::write(bj::object{{"texto", texto}, {"em", m_deps.clock.wallMs()}}));
    if (m_deps.record)
        m_deps.record(kTag, bj::object{{"motivo", texto}, {"api", m_deps.velkor.atribuido().restBase()}});
    if (done)
        done(desfecho);
}

} // namespace velkor
