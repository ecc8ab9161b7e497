/*
 * Picks the server base for a call: the choice stored for the wallet if it reads as valid, else
 * the default given at construction. Nothing is cached, so atribuido reads and parses the store
 * each time, and a newly stored choice takes effect at the next call.
 */
#include "exchange/VelkorServer.h"

#include "config/Endpoints.h"
#include "runtime/Json.h"
#include "store/KvStore.h"
#include "store/StorageKeys.h"

namespace velkor {

namespace bj = boost::json;

std::string ServerChoice::toJson() const
{
    return json::write(bj::object{{"nome", nome}, {"api", api}, {"fixo", fixo}, {"em", em}});
}

std::optional<ServerChoice> ServerChoice::fromJson(std::string_view text)
{
    const auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    ServerChoice c;
    c.api = json::stringOf(*parsed, "api").value_or("");
    // Only api can make a stored choice invalid; the other fields fall back to empty, false or 0
    // when they cannot be read.
    if (Endpoints::checkVelkorApi(c.api) != Endpoints::VelkorApiFault::None)
        return std::nullopt;
    c.nome = json::stringOf(*parsed, "nome").value_or("");
    c.fixo = json::boolOf(*parsed, "fixo").value_or(false);
    c.em = json::integerOf(*parsed, "em").value_or(0);
    return c;
}

VelkorServer::VelkorServer(Http& http, Timers& timers, KvStore& store, std::string padrao)
    : m_http(http), m_timers(timers), m_store(store), m_padrao(std::move(padrao))
{
}

std::optional<ServerChoice> VelkorServer::escolha() const
{
    const auto stored = m_store.get(keys::kServidor);
    return stored ? ServerChoice::fromJson(*stored) : std::nullopt;
}

VelkorEndpoint VelkorServer::atribuido() const
{
    if (auto choice = escolha())
        return em(std::move(choice->api));
    return padrao();
}

} // namespace velkor
