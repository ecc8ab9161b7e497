#pragma once

#include "exchange/VelkorEndpoint.h"
#include "runtime/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

class KvStore;

// The server that the Velkor server assigned to the wallet, as stored under velkor_servidor.
struct ServerChoice {
    std::string nome;
    std::string api;
    bool fixo = false;
    Millis em = 0;

    std::string toJson() const;
    // Nothing unless the text is a JSON object whose `api` is a valid REST base.
    static std::optional<ServerChoice> fromJson(std::string_view text);
};

// The one client of the Velkor server: its default server (a setting) and the server assigned to the wallet
// (the stored choice, kept by ServerAssignment). Which base each call uses:
// - default: /servidor/atribuir, /servidor/dados, /nickname, /auth/time;
// - assigned: the relay's book and trades, the catalogue, the order paths and the user-channel ticket,
//   positions without a condition, the relayer.
// Engine thread only.
class VelkorServer {
public:
    // The name of the default server in the reasons of a choice.
    static constexpr std::string_view kCentral = "central";

    VelkorServer(Http& http, Timers& timers, KvStore& store, std::string padrao);

    VelkorEndpoint padrao() const { return em(m_padrao); }
    // The stored choice's base, else the default's. Read at each call: whoever must keep one server for its
    // life (a ladder) reads it once and keeps the endpoint.
    VelkorEndpoint atribuido() const;
    std::optional<ServerChoice> escolha() const;
    // Any base on this runtime (the assignment probes a server before choosing it).
    VelkorEndpoint em(std::string apiBase) const { return VelkorEndpoint(m_http, m_timers, std::move(apiBase)); }

    KvStore& store() { return m_store; }

private:
    Http& m_http;
    Timers& m_timers;
    KvStore& m_store;
    std::string m_padrao;
};

} // namespace velkor
