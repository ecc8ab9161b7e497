/*
 * Shares upstream market connections among many channels. Each channel belongs to a page or an
 * engine session, and each connection counts how many channel entries use a token, so it
 * subscribes on the first use and unsubscribes after the last. TarefaConexao works with the hub by
 * connection id: conectou, avisarAbertos and repassar take a connection from its first
 * subscription to its frames, and encerrar or remover end it. Owners may call back into the hub
 * while they hear an event, so state is settled and lists are copied before delivery.
 */
#include "book/CentralDoBook.h"

#include "book/BookProtocol.h"
#include "book/TarefaConexao.h"
#include "runtime/Json.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <stdexcept>

namespace velkor::book {

namespace {
// Buffer for parsing one frame; a larger frame makes the monotonic resource take further memory
// from the heap.
constexpr std::size_t kArenaBytes = 64 * 1024;
// How long a finished connection's socket lives on so its close frame can go out.
constexpr Millis kPermanenciaMs = 2'000;
} // namespace

CentralDoBook::CentralDoBook(Runtime runtime, std::string urlDoMercado, EmissorDePagina emissor)
    : m_runtime(runtime)
    , m_url(std::move(urlDoMercado))
    , m_emissor(std::move(emissor))
    , m_limpeza(runtime.timers)
    , m_arena(new unsigned char[kArenaBytes])
{
}

CentralDoBook::~CentralDoBook()
{
    // Connections end with the hub, telling nobody.
    for (auto& [id, conexao] : m_conexoes)
        conexao.tarefa->terminar(false);
}

// Returns an error text for bad tokens and nullopt otherwise. The steps are: pick a connection,
// count the tokens, subscribe to the new ones, register the channel, then announce it.
std::optional<std::string> CentralDoBook::abrir(const Dono& dono, const std::string& canal,
                                                const std::vector<std::string>& tokens, Sink sink)
{
    if (!tokensValidos(tokens))
        return std::string(kTokensInvalidos);
    if (dono.tipo == Dono::Tipo::Sessao && !sink)
        throw std::invalid_argument("an engine owner's channel needs a sink");
    Chave chave{dono, canal};
    // Opening an existing channel again changes nothing: the first tokens and sink stay, and no
    // second open event is sent.
    if (m_canais.count(chave))
        return std::nullopt;
    const std::uint64_t id = escolherConexao(tokens);
    Conexao& conexao = m_conexoes.at(id);
    // The connection carries tokens again, so it no longer counts as idle.
    conexao.ociosaDesde.reset();
    std::vector<std::string> novos;
    for (const auto& token : tokens) {
        // operator[] starts an unseen token at 0. A channel naming "7" twice takes the count to 2
        // but lists it once in novos; soltarCanal walks the same list and takes both away again.
        unsigned& n = conexao.tokens[token];
        if (n == 0)
            novos.push_back(token);
        ++n;
    }
    // Before the connection is ready nothing is sent, because conectou later returns the full
    // token list for the first subscription.
    if (conexao.pronta && !novos.empty())
        conexao.tarefa->enviar(inscricao(novos, "subscribe"));
    auto ptr = std::make_shared<Canal>(Canal{dono, canal, tokens, id,
                                             dono.tipo == Dono::Tipo::Sessao ? std::move(sink) : Sink{}, true});
    m_canais.emplace(std::move(chave), ptr);
    conexao.canais.push_back(ptr);
    // On a connection that is not ready yet, avisarAbertos gives this event later. It comes last
    // because the owner may call back and remove the connection that conexao refers to. An engine
    // sink hears it before abrirSessao has returned the channel's name.
    if (conexao.pronta)
        entregar(ptr, EventoDoCanal::aberto(ptr->nome));
    return std::nullopt;
}

CentralDoBook::AberturaDeSessao CentralDoBook::abrirSessao(const std::string& label, const std::vector<std::string>& tokens,
                                                           Sink sink)
{
    if (!tokensValidos(tokens))
        return {{}, std::string(kTokensInvalidos)};
    // The running number keeps names apart, so two channels with the same label and tokens do not
    // meet the duplicate rule in abrir.
    std::string canal = "sess:" + label + ":" + std::to_string(m_proximaSessao++);
    auto erro = abrir(Dono::sessao(label), canal, tokens, std::move(sink));
    if (erro)
        return {{}, std::move(erro)};
    return {std::move(canal), std::nullopt};
}

std::uint64_t CentralDoBook::escolherConexao(const std::vector<std::string>& tokens)
{
    // One shared token is enough to join a connection, which avoids a second subscription for it
    // there. The entry cap applies only to the search below.
    for (const auto& [id, conexao] : m_conexoes)
        for (const auto& token : tokens)
            if (conexao.tokens.count(token))
                return id;
    // Repeated tokens in the request count separately here, so the estimate can be higher than the
    // entries actually added.
    for (const auto& [id, conexao] : m_conexoes)
        if (tokens.size() + conexao.tokens.size() <= kMaxEntradasPorConexao)
            return id;
    // Ids only count up, so a late call for a removed connection finds nothing instead of hitting
    // its successor.
    const std::uint64_t id = m_proximoId++;
    Conexao& conexao = m_conexoes[id];
    conexao.tarefa = std::make_unique<TarefaConexao>(*this, id, m_runtime, m_url);
    return id;
}

void CentralDoBook::fechar(const Dono& dono, const std::string& canal, std::uint16_t codigo)
{
    soltarCanal(Chave{dono, canal}, codigo);
}

// Forgets the channel first, then gives back its token counts and tells upstream what changed. No
// close event goes to the owner, and an unknown key is ignored.
void CentralDoBook::soltarCanal(const Chave& chave, std::uint16_t codigo)
{
    const auto it = m_canais.find(chave);
    if (it == m_canais.end())
        return;
    // A copy of the shared pointer keeps the channel alive past the erase, since its tokens are
    // still needed below.
    const CanalPtr canal = it->second;
    m_canais.erase(it);
    // Deliveries already under way hold copies of the channel list and test this flag to skip
    // closed channels.
    canal->aberto = false;
    const auto ct = m_conexoes.find(canal->conexao);
    if (ct == m_conexoes.end())
        return;
    Conexao& conexao = ct->second;
    conexao.canais.erase(std::remove(conexao.canais.begin(), conexao.canais.end(), canal), conexao.canais.end());
    std::vector<std::string> largar;
    std::vector<std::string> renovar;
    for (const auto& token : canal->tokens) {
        if (conexao.tokens.empty())
            break;
        const auto t = conexao.tokens.find(token);
        if (t == conexao.tokens.end())
            continue;
        // A count of 1 means this was the last use. Above that, other uses remain and the token
        // stays subscribed, or is subscribed afresh when the code asks for renewal.
        if (t->second < 2) {
            conexao.tokens.erase(t);
            largar.push_back(token);
        } else {
            --t->second;
            if (codigo == kCodigoRenovar)
                renovar.push_back(token);
        }
    }
    // Renewed once each, and only what is still carried (a channel may name one token twice).
    std::vector<std::string> renovados;
    // With a count of 2 and a channel naming the token twice, the first pass queues it for renewal
    // and the second erases it; the count check here then leaves it to the unsubscribe list alone.
    for (const auto& token : renovar)
        if (conexao.tokens.count(token) && std::find(renovados.begin(), renovados.end(), token) == renovados.end())
            renovados.push_back(token);
    if (conexao.pronta) {
        if (!largar.empty())
            conexao.tarefa->enviar(inscricao(largar, "unsubscribe"));
        if (!renovados.empty()) {
            conexao.tarefa->enviar(inscricao(renovados, "unsubscribe"));
            conexao.tarefa->enviar(inscricao(renovados, "subscribe"));
        }
    }
    // An empty connection is not closed here; the time is only noted, and ociosaDesde hands it
    // out.
    if (conexao.tokens.empty())
        conexao.ociosaDesde = m_runtime.clock.monotonicMs();
}

void CentralDoBook::soltarTodos(const Dono& dono)
{
    std::vector<Chave> chaves;
    // Keys sort by owner and then by name, so one owner's channels lie side by side. The keys are
    // collected first because soltarCanal erases from the map being walked.
    for (auto it = m_canais.lower_bound(Chave{dono, std::string()}); it != m_canais.end() && it->first.first == dono; ++it)
        chaves.push_back(it->first);
    for (const auto& chave : chaves)
        soltarCanal(chave, kCodigoNormal);
}

void CentralDoBook::soltarJanela(const std::string& janela) { soltarTodos(Dono::pagina(janela)); }

void CentralDoBook::soltarSessao(const std::string& label) { soltarTodos(Dono::sessao(label)); }

// Ends the whole connection, so every channel sharing it hears the close, not just the one named.
bool CentralDoBook::encerrarConexaoDoCanal(const Dono& dono, const std::string& canal, std::uint16_t codigo,
                                           const std::string& motivo)
{
    const auto it = m_canais.find(Chave{dono, canal});
    if (it == m_canais.end())
        return false;
    // Copied because encerrar erases the channel entry. The task gets terminar(true) here and
    // terminar(false) in aposentar, so it has to bear both calls.
    const std::uint64_t id = it->second->conexao;
    if (const auto ct = m_conexoes.find(id); ct != m_conexoes.end())
        ct->second.tarefa->terminar(true);
    encerrar(id, codigo, motivo);
    return true;
}

bool CentralDoBook::conexaoFluiu(const Dono& dono, const std::string& canal, Millis janelaMs) const
{
    const auto it = m_canais.find(Chave{dono, canal});
    if (it == m_canais.end())
        return false;
    const auto ct = m_conexoes.find(it->second->conexao);
    if (ct == m_conexoes.end() || !ct->second.ultimoQuadro)
        return false;
    // Strictly less: with a window of 5000 and the last frame at 10000, 14999 still counts as
    // flowing and 15000 does not. The time belongs to the connection, so frames for other channels
    // count too.
    return m_runtime.clock.monotonicMs() - *ct->second.ultimoQuadro < janelaMs;
}

bool CentralDoBook::renovarCanal(const Dono& dono, const std::string& canal)
{
    const auto it = m_canais.find(Chave{dono, canal});
    if (it == m_canais.end())
        return false;
    const auto ct = m_conexoes.find(it->second->conexao);
    if (ct == m_conexoes.end())
        return false;
    Conexao& conexao = ct->second;
    std::vector<std::string> tokens;
    // A channel may name a token twice, but upstream should get it once per message.
    for (const auto& token : it->second->tokens)
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
            tokens.push_back(token);
    // A connection that is not ready has nothing to renew; its first subscription will carry these
    // tokens, so the call still returns true.
    if (conexao.pronta) {
        conexao.tarefa->enviar(inscricao(tokens, "unsubscribe"));
        conexao.tarefa->enviar(inscricao(tokens, "subscribe"));
    }
    return true;
}

Situacao CentralDoBook::situacao() const
{
    Situacao s;
    s.canais = m_canais.size();
    s.conexoes = m_conexoes.size();
    for (const auto& [id, conexao] : m_conexoes) {
        s.abertas += conexao.pronta ? 1 : 0;
        // Counts distinct tokens per connection, so one carried by two connections adds 2.
        s.tokens += conexao.tokens.size();
    }
    return s;
}

std::optional<std::vector<std::string>> CentralDoBook::conectou(std::uint64_t id)
{
    const auto ct = m_conexoes.find(id);
    if (ct == m_conexoes.end())
        return std::nullopt;
    // From here on abrir sends its own subscriptions, and the list returned below covers what was
    // opened earlier. nullopt means the connection is gone, while an empty list means it carries
    // no tokens.
    ct->second.pronta = true;
    // Connecting counts as activity, so conexaoFluiu does not report a new connection as silent
    // before its first frame.
    ct->second.ultimoQuadro = m_runtime.clock.monotonicMs();
    std::vector<std::string> tokens;
    for (const auto& [token, n] : ct->second.tokens)
        tokens.push_back(token);
    return tokens;
}

void CentralDoBook::avisarAbertos(std::uint64_t id)
{
    const auto ct = m_conexoes.find(id);
    if (ct == m_conexoes.end())
        return;
    const auto canais = ct->second.canais; // an owner may close or open channels while it hears
    for (const auto& canal : canais)
        if (canal->aberto)
            entregar(canal, EventoDoCanal::aberto(canal->nome));
}

// Parses a frame once and hands it to the connection's channels that name one of its tokens.
// Frames that do not parse or name no token are dropped.
void CentralDoBook::repassar(std::uint64_t id, std::string_view texto)
{
    const auto ct = m_conexoes.find(id);
    if (ct == m_conexoes.end())
        return;
    // Every frame reuses the same buffer, so only one may be in use at a time. The resource is
    // declared before the value so that it outlives it.
    boost::json::monotonic_resource arena(m_arena.get(), kArenaBytes);
    boost::json::error_code ec;
    const boost::json::value frame = boost::json::parse(texto, ec, &arena);
    if (ec)
        return;
    IdsDoFrame ids;
    idsDoFrame(frame, ids);
    if (ids.empty())
        return;
    // Only frames that name a token reach this line, so other traffic does not make the connection
    // look alive.
    ct->second.ultimoQuadro = m_runtime.clock.monotonicMs();
    // Targets are fixed before delivery, because an owner's reaction may change the channel list
    // or erase the connection behind ct.
    std::vector<CanalPtr> alvos;
    for (const auto& canal : ct->second.canais)
        if (std::any_of(canal->tokens.begin(), canal->tokens.end(), [&](const std::string& t) { return ids.contains(t); }))
            alvos.push_back(canal);
    // Filled by the first page channel and reused by the rest, so the text is escaped at most once
    // per frame.
    std::string dataEscapada;
    for (const auto& canal : alvos) {
        // An owner that heard the frame first may have closed another channel meanwhile.
        if (!canal->aberto)
            continue;
        // The text and the parsed frame are lent for this call; a sink that needs them later must
        // copy what it wants.
        entregar(canal, EventoDoCanal::msg(canal->nome, texto, &frame), &dataEscapada);
    }
}

void CentralDoBook::encerrar(std::uint64_t id, std::uint16_t codigo, const std::string& motivo)
{
    const auto ct = m_conexoes.find(id);
    if (ct == m_conexoes.end())
        return;
    // Moved out so that the channels outlive the connection erased below and can still be told.
    const auto canais = std::move(ct->second.canais);
    for (const auto& canal : canais) {
        m_canais.erase(Chave{canal->dono, canal->nome});
        canal->aberto = false;
    }
    // Must come before the erase, since it moves the task out of the connection.
    aposentar(id, ct->second);
    m_conexoes.erase(ct);
    // The state is settled before anyone hears, so an owner may reopen at once onto a fresh connection.
    for (const auto& canal : canais)
        entregar(canal, EventoDoCanal::fechou(canal->nome, codigo, motivo));
}

// Does the same clean-up as encerrar, but no owner hears of it.
void CentralDoBook::remover(std::uint64_t id)
{
    const auto ct = m_conexoes.find(id);
    if (ct == m_conexoes.end())
        return;
    for (const auto& canal : ct->second.canais) {
        m_canais.erase(Chave{canal->dono, canal->nome});
        canal->aberto = false;
    }
    aposentar(id, ct->second);
    m_conexoes.erase(ct);
}

// nullopt covers both an unknown connection and one that is not idle.
std::optional<Millis> CentralDoBook::ociosaDesde(std::uint64_t id) const
{
    const auto ct = m_conexoes.find(id);
    return ct == m_conexoes.end() ? std::nullopt : ct->second.ociosaDesde;
}

void CentralDoBook::aposentar(std::uint64_t, Conexao& conexao)
{
    conexao.tarefa->terminar(false);
    m_aposentadas.emplace_back(m_runtime.clock.monotonicMs(), std::move(conexao.tarefa));
    // One timer serves all retired tasks; while it runs, a newly retired one waits for the next
    // round.
    if (!m_limpeza.active())
        m_limpeza.start(kPermanenciaMs, [this] { limparAposentadas(); });
}

void CentralDoBook::limparAposentadas()
{
    const Millis agora = m_runtime.clock.monotonicMs();
    // With tasks retired at 0 and 1500, the run at 2000 frees the first and keeps the second (1500
    // + 2000 > 2000). The timer restarts and frees it at 4000, so a socket may stay for nearly
    // twice the delay.
    m_aposentadas.erase(std::remove_if(m_aposentadas.begin(), m_aposentadas.end(),
                                       [agora](const auto& a) { return a.first + kPermanenciaMs <= agora; }),
                        m_aposentadas.end());
    if (!m_aposentadas.empty())
        m_limpeza.start(kPermanenciaMs, [this] { limparAposentadas(); });
}

void CentralDoBook::entregar(const CanalPtr& canal, const EventoDoCanal& evento, std::string* dataEscapada)
{
    // Engine owners get the event object directly through their sink; pages get JSON text through
    // the emitter.
    if (canal->dono.tipo == Dono::Tipo::Sessao) {
        if (canal->sink)
            canal->sink(evento);
        return;
    }
    if (!m_emissor)
        return;
    if (evento.tipo != EventoDoCanal::Tipo::Msg || !dataEscapada) {
        m_emissor(canal->dono.rotulo, evento.toJson());
        return;
    }
    // Even blank text escapes to a pair of quotes, so an empty string reliably means not escaped
    // yet.
    if (dataEscapada->empty())
        json::writeString(*dataEscapada, evento.data);
    std::string payload = "{\"canal\":";
    // The fixed text and the quotes around the name take 33 characters, so 40 leaves some room for
    // escapes in the name.
    payload.reserve(40 + canal->nome.size() + dataEscapada->size());
    json::writeString(payload, canal->nome);
    payload += ",\"tipo\":\"msg\",\"data\":";
    payload += *dataEscapada;
    payload += '}';
    m_emissor(canal->dono.rotulo, std::move(payload));
}

} // namespace velkor::book
