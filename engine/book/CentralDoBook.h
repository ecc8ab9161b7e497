#pragma once

#include "book/EventoDoCanal.h"
#include "runtime/Runtime.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor::book {

class TarefaConexao;

// Who holds a channel: a page (events go to its window as `book:evento`) or an engine session (events go to
// its sink, frames already parsed). Channels are keyed by owner, so a page reaches only what its own window
// opened and never an engine session's channel.
struct Dono {
    enum class Tipo { Pagina, Sessao };
    Tipo tipo = Tipo::Pagina;
    std::string rotulo; // the window's label

    static Dono pagina(std::string label) { return {Tipo::Pagina, std::move(label)}; }
    static Dono sessao(std::string label) { return {Tipo::Sessao, std::move(label)}; }
    auto operator<=>(const Dono&) const = default;
};

// The engine owner's receiver. It may call back into the hub (close, reopen) from inside the call.
using Sink = std::function<void(const EventoDoCanal&)>;
// Delivers a page channel's event: the window's label and the `book:evento` payload as JSON text.
using EmissorDePagina = std::function<void(const std::string& janela, std::string payload)>;

struct Situacao {
    std::size_t abertas = 0;
    std::size_t canais = 0;
    std::size_t conexoes = 0;
    std::size_t tokens = 0;
};

// The book hub: one upstream market-channel subscription per token and connection for every channel of every
// owner, frames fanned out to the channels that name their tokens. Engine thread only; sans-I/O over the
// runtime's clock, timers and WebSocket connector.
class CentralDoBook {
public:
    static constexpr std::size_t kMaxEntradasPorConexao = 50;
    static constexpr const char* kTokensInvalidos = "tokens inválidos";
    static constexpr std::uint16_t kCodigoNormal = 1000;
    static constexpr std::uint16_t kCodigoRenovar = 4000;

    CentralDoBook(Runtime runtime, std::string urlDoMercado, EmissorDePagina emissor);
    ~CentralDoBook();
    CentralDoBook(const CentralDoBook&) = delete;
    CentralDoBook& operator=(const CentralDoBook&) = delete;

    // Opens `canal` for the owner on `tokens` (as given, duplicates kept); an already open name of the same
    // owner is a no-op. Fails with "tokens inválidos" changing nothing. The owner hears "aberto" before this
    // returns when the connection is already open, else from the connection when it opens. `sink` is
    // required for an engine owner and ignored for a page.
    std::optional<std::string> abrir(const Dono& dono, const std::string& canal, const std::vector<std::string>& tokens,
                                     Sink sink = {});
    struct AberturaDeSessao {
        std::string canal;               // empty when refused
        std::optional<std::string> erro; // "tokens inválidos"
    };
    // An engine session's channel under a fresh name `sess:<label>:<n>`.
    AberturaDeSessao abrirSessao(const std::string& label, const std::vector<std::string>& tokens, Sink sink);
    // Releases the owner's channel silently; 4000 also renews the tokens that stay in use. Unknown names: no effect.
    void fechar(const Dono& dono, const std::string& canal, std::uint16_t codigo = kCodigoNormal);
    // Releases every page channel of the window (code 1000, no event).
    void soltarJanela(const std::string& janela);
    // Releases every channel of an engine session (code 1000, no event).
    void soltarSessao(const std::string& label);
    // Ends the connection carrying the owner's channel: a close frame upstream and "fechou" with the code and
    // reason to every channel on it, whoever owns them. False when the owner has no such channel.
    bool encerrarConexaoDoCanal(const Dono& dono, const std::string& canal, std::uint16_t codigo, const std::string& motivo);
    // Whether the connection carrying the owner's channel forwarded a feed frame within the last `janelaMs`
    // (counted from its opening when it has forwarded none). False when the owner has no such channel.
    bool conexaoFluiu(const Dono& dono, const std::string& canal, Millis janelaMs) const;
    // Subscribes the channel's tokens again on its connection (unsubscribe, then subscribe), so the exchange
    // sends them afresh; every channel stays open. False when the owner has no such channel.
    bool renovarCanal(const Dono& dono, const std::string& canal);
    Situacao situacao() const;

    // Used by the connection task.
    std::optional<std::vector<std::string>> conectou(std::uint64_t id);
    void avisarAbertos(std::uint64_t id);
    void repassar(std::uint64_t id, std::string_view texto);
    void encerrar(std::uint64_t id, std::uint16_t codigo, const std::string& motivo);
    void remover(std::uint64_t id);
    std::optional<Millis> ociosaDesde(std::uint64_t id) const;

private:
    struct Canal {
        Dono dono;
        std::string nome;
        std::vector<std::string> tokens;
        std::uint64_t conexao = 0;
        Sink sink;
        bool aberto = true;
    };
    using CanalPtr = std::shared_ptr<Canal>;
    struct Conexao {
        std::optional<Millis> ociosaDesde;
        std::map<std::string, unsigned> tokens;
        bool pronta = false;
        std::optional<Millis> ultimoQuadro; // the last forwarded frame, or the opening before any
        std::vector<CanalPtr> canais;
        std::unique_ptr<TarefaConexao> tarefa;
    };
    using Chave = std::pair<Dono, std::string>;

    std::uint64_t escolherConexao(const std::vector<std::string>& tokens);
    void soltarCanal(const Chave& chave, std::uint16_t codigo);
    void soltarTodos(const Dono& dono);
    // `dataEscapada`: the frame as a JSON string literal, written once per frame for every page channel.
    void entregar(const CanalPtr& canal, const EventoDoCanal& evento, std::string* dataEscapada = nullptr);
    // Removes the connection and parks its task until its close frame has had time to go out.
    void aposentar(std::uint64_t id, Conexao& conexao);
    void limparAposentadas();

    Runtime m_runtime;
    std::string m_url;
    EmissorDePagina m_emissor;
    std::map<Chave, CanalPtr> m_canais;
    std::map<std::uint64_t, Conexao> m_conexoes;
    std::uint64_t m_proximoId = 0;
    std::uint64_t m_proximaSessao = 1;
    std::vector<std::pair<Millis, std::unique_ptr<TarefaConexao>>> m_aposentadas;
    TimerSlot m_limpeza;
    // Reused for every frame so a parse costs no allocation once warm.
    std::unique_ptr<unsigned char[]> m_arena;
};

} // namespace velkor::book
