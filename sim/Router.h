#pragma once

#include "Catalogue.h"
#include "Exchange.h"
#include "Faults.h"
#include "FeedHub.h"
#include "HttpTypes.h"
#include "Nicknames.h"
#include "Relayer.h"
#include "Releases.h"
#include "Traders.h"
#include "TradingRoutes.h"
#include "UserChannel.h"
#include "VelkorAccount.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velkor::sim {

// Where each service lives on the simulator's one port.
namespace paths {
inline constexpr std::string_view kClob = "/clob";
inline constexpr std::string_view kMarketWs = "/ws/market";
inline constexpr std::string_view kUserWs = "/ws/user";
inline constexpr std::string_view kDataApi = "/data-api";
inline constexpr std::string_view kGamma = "/gamma-api";
inline constexpr std::string_view kWeb = "/web";
inline constexpr std::string_view kStatus = "/status";
inline constexpr std::string_view kVelkor = "/velkor/api";
inline constexpr std::string_view kRelayWs = "/velkor/ws/orderbook";
// A second Velkor server on the same port (same routes, counted apart) and a dead one (503 to everything).
inline constexpr std::string_view kVelkorSegundo = "/velkor2/api";
inline constexpr std::string_view kRelayWsSegundo = "/velkor2/ws/orderbook";
inline constexpr std::string_view kVelkorMorto = "/velkor-morto/api";
inline constexpr std::string_view kUpdate = "/updates/latest.json";
inline constexpr std::string_view kKeyReveal = "/reveal";
inline constexpr std::string_view kNickname = "/nickname";
inline constexpr std::string_view kAdmin = "/admin";
inline constexpr std::string_view kManifest = "/manifest.json";
} // namespace paths

// Every HTTP route of the simulated exchange, Velkor server and admin endpoint. Sans-I/O: a request in, a
// reply out; socket faults go to the feed, and afterChange() runs after anything that moved a book.
class Router {
public:
    struct Parts {
        Exchange& exchange;
        Catalogue& catalogue;
        FeedHub& feed;
        Traders& traders;
        Faults& faults;
        TradingRoutes& trading;
        UserChannel& user;
        VelkorAccount& account;
        Relayer& relayer;
        std::function<void()> afterChange;
    };
    explicit Router(Parts parts);

    Reply handle(const Request& request);

    // Base addresses of the services, from "http://127.0.0.1:<port>"; also the manifest's members.
    void setOrigin(std::string origin)
    {
        m_origin = std::move(origin);
        m_releases.setOrigin(m_origin);
    }
    std::vector<std::pair<std::string, std::string>> addresses() const;
    std::string manifest() const;

    // Which Velkor server's relay a WebSocket path is ("central" or "segundo"), or nothing.
    static std::optional<std::string> relayServer(std::string_view path);
    void relayOpened(const std::string& server) { ++m_servidores[server].relays; }

private:
    Reply clob(const Request& request, std::string_view path);
    Reply dataApi(const Request& request, std::string_view path);
    Reply velkor(const Request& request, std::string_view path);
    Reply admin(const Request& request, std::string_view path);
    Reply snapshot(const Request& request, const std::string& token, bool relay);
    Reply trades(const Request& request, const std::string& condition, bool plainList);
    Reply placeAdminOrder(const Request& request);
    Reply cancelAdminOrder(const Request& request);
    Reply armFault(std::string_view kind, const Request& request);
    Reply atribuir(const Request& request);
    Reply adminServidor(const Request& request);

    Parts m_p;
    Releases m_releases;
    Nicknames m_nicknames;
    std::string m_origin = "http://127.0.0.1:0";
    bool m_regionBlocked = false;
    std::string m_country = "BR";
    std::string m_regionCode = "SP";
    std::string m_pageStatus = "UP";
    std::string m_incidents = "[]";
    // Served instead of the answer built from the fields above, when set (malformed answers for tests).
    struct Canned {
        int status = 200;
        std::optional<std::string> body;
    };
    Canned m_regionCanned;
    Canned m_statusCanned;
    std::string m_dados = "direto";

    // What /servidor/atribuir answers: "central", "segundo", "morto", "falha" (503) or "api" (the fields below).
    std::string m_atribuicao = "central";
    std::string m_atribuicaoNome;
    std::string m_atribuicaoApi;
    bool m_atribuicaoFixo = false;
    std::int64_t m_atribuicoes = 0;
    std::string m_ultimaCarteira; // also the wallet the account routes act for

    struct ServidorVisto {
        std::int64_t pedidos = 0; // HTTP requests under its base
        std::int64_t livros = 0;  // of them, book snapshots
        std::int64_t relays = 0;  // relay sockets opened
    };
    std::map<std::string, ServidorVisto> m_servidores;
};

} // namespace velkor::sim
