#pragma once

#include "config/Endpoints.h"
#include "exchange/VelkorServer.h"
#include "runtime/Clock.h"

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

class LocalStorage;

// Asks the default Velkor server which server serves a wallet and keeps the choice: GET /servidor/atribuir
// (`wallet` = the funder, 5 s) gives `nome`, `api`, `fixo`; an invalid `api` forgets the choice; a valid one
// is probed at <api>/auth/time (3 s, then 6 s) and stored with `em` when either answers, else forgotten; a
// failed call keeps the last choice. Every outcome writes its reason (velkor_servidor_motivo) and the tag
// servidor.escolhido. A newer assignment supersedes an older one still running. Engine thread only.
class ServerAssignment {
public:
    static constexpr Millis kAtribuirLimiteMs = 5'000;
    static constexpr Millis kSondaLimitesMs[] = {3'000, 6'000};
    static constexpr std::size_t kMotivoMax = 120;
    static constexpr std::string_view kTag = "servidor.escolhido";

    enum class Desfecho { Escolhido, ApiInvalida, SemResposta, ChamadaFalhou };
    using Record = std::function<void(std::string_view tag, boost::json::value data)>;
    struct Deps {
        const Clock& clock;
        VelkorServer& velkor;
        LocalStorage& storage;
        Record record; // the diagnostic tag, for whoever keeps a ring
    };

    explicit ServerAssignment(Deps deps);
    ~ServerAssignment();
    ServerAssignment(const ServerAssignment&) = delete;
    ServerAssignment& operator=(const ServerAssignment&) = delete;

    // Assigns when a funder is known and differs (case aside) from the last one assigned in this run.
    void funderConhecido(const std::optional<std::string>& funder);
    // Assigns for this funder now; `done` hears the outcome unless a newer assignment superseded this one.
    void atribuir(const std::string& funder, std::function<void(Desfecho)> done = {});

    // Why an `api` value is refused, as the reasons say it.
    static std::string motivoDaApi(Endpoints::VelkorApiFault fault);

private:
    void sondar(std::uint64_t geracao, ServerChoice escolha, std::size_t tentativa, std::function<void(Desfecho)> done);
    void concluir(Desfecho desfecho, const std::string& motivo, std::function<void(Desfecho)> done);

    Deps m_deps;
    std::optional<std::string> m_ultimoFunder; // lower case
    std::uint64_t m_geracao = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
