#pragma once

#include "runtime/Runtime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velkor::book {

class CentralDoBook;

// One upstream market-channel connection of the hub: connects, sends the initial subscription, keeps the link
// alive with "PING" every 10 s, hands text frames to the hub, and reports every end once through the hub with
// its close code and reason. It never reconnects.
class TarefaConexao {
public:
    static constexpr Millis kPeriodoMs = 10'000;
    static constexpr Millis kSilencioMaxMs = 35'000;
    static constexpr Millis kOciosaMaxMs = 30'000;

    TarefaConexao(CentralDoBook& central, std::uint64_t id, Runtime runtime, const std::string& url);
    ~TarefaConexao();
    TarefaConexao(const TarefaConexao&) = delete;
    TarefaConexao& operator=(const TarefaConexao&) = delete;

    // A message the hub queued, sent unchanged; nothing once the task has ended.
    void enviar(std::string_view texto);
    // The hub is done with this connection: no more calls into it; with `fecharSocket`, a close frame first.
    void terminar(bool fecharSocket);
    bool terminou() const { return m_terminou; }

private:
    void aoAbrir();
    void aoReceber(std::string_view texto);
    void aoFechar(int codigo, std::string motivo);
    void tique();
    void acabar(std::uint16_t codigo, const std::string& motivo);

    CentralDoBook& m_central;
    std::uint64_t m_id;
    Runtime m_runtime;
    TimerSlot m_keepAlive;
    std::unique_ptr<WsConnection> m_socket;
    Millis m_ultimaRecepcao = 0;
    bool m_aberta = false;
    bool m_terminou = false;
};

} // namespace velkor::book
