#include "book/TarefaConexao.h"

#include "book/BookProtocol.h"
#include "book/CentralDoBook.h"

namespace velkor::book {

TarefaConexao::TarefaConexao(CentralDoBook& central, std::uint64_t id, Runtime runtime, const std::string& url)
    : m_central(central), m_id(id), m_runtime(runtime), m_keepAlive(runtime.timers)
{
    WsHandlers handlers;
    handlers.onOpen = [this] { aoAbrir(); };
    handlers.onText = [this](std::string_view texto) { aoReceber(texto); };
    handlers.onClosed = [this](int codigo, std::string motivo) { aoFechar(codigo, std::move(motivo)); };
    m_socket = m_runtime.ws.connect(url, std::move(handlers));
}

TarefaConexao::~TarefaConexao() = default;

void TarefaConexao::enviar(std::string_view texto)
{
    if (!m_terminou && m_aberta)
        m_socket->sendText(texto);
}

void TarefaConexao::terminar(bool fecharSocket)
{
    if (m_terminou)
        return;
    m_terminou = true;
    m_keepAlive.cancel();
    if (fecharSocket)
        m_socket->close();
}

void TarefaConexao::aoAbrir()
{
    if (m_terminou)
        return;
    m_aberta = true;
    const auto tokens = m_central.conectou(m_id);
    if (!tokens) {
        // The hub let go of this connection while it was connecting.
        terminar(true);
        return;
    }
    if (tokens->empty()) {
        // Every channel left before the socket opened: nothing to subscribe, nobody to tell.
        terminar(true);
        m_central.remover(m_id);
        return;
    }
    m_socket->sendText(inscricao(*tokens));
    m_ultimaRecepcao = m_runtime.clock.monotonicMs();
    m_keepAlive.startRepeating(kPeriodoMs, [this] { tique(); });
    // After the subscription, so anything an owner does on hearing "aberto" reaches upstream after it.
    m_central.avisarAbertos(m_id);
}

void TarefaConexao::aoReceber(std::string_view texto)
{
    if (m_terminou)
        return;
    m_ultimaRecepcao = m_runtime.clock.monotonicMs();
    if (texto == "PONG")
        return;
    m_central.repassar(m_id, texto);
}

void TarefaConexao::aoFechar(int codigo, std::string motivo)
{
    if (m_terminou)
        return;
    if (!m_aberta) {
        acabar(1006, "não conectou: " + motivo);
        return;
    }
    if (codigo == 1006) {
        acabar(1006, motivo.empty() ? std::string("conexão terminou") : motivo);
        return;
    }
    if (codigo == 1005) {
        acabar(1005, "");
        return;
    }
    acabar(static_cast<std::uint16_t>(codigo), motivo);
}

void TarefaConexao::tique()
{
    if (m_terminou)
        return;
    const Millis agora = m_runtime.clock.monotonicMs();
    // Checked on ticks only: a silent link closes 35 to 45 s after its last frame, an idle one 30 to 40 s
    // after its last token left.
    if (agora - m_ultimaRecepcao > kSilencioMaxMs) {
        m_socket->close();
        acabar(4001, "a Polymarket parou de responder");
        return;
    }
    if (const auto ociosa = m_central.ociosaDesde(m_id); ociosa && agora - *ociosa > kOciosaMaxMs) {
        m_socket->close();
        acabar(1000, "sem ladders");
        return;
    }
    m_socket->sendText("PING");
}

void TarefaConexao::acabar(std::uint16_t codigo, const std::string& motivo)
{
    m_terminou = true;
    m_keepAlive.cancel();
    m_central.encerrar(m_id, codigo, motivo);
}

} // namespace velkor::book
