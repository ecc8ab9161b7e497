/*
 * Keeps what the trading windows share and routes one user channel to them. Windows join with
 * callbacks, and setBookUp and setMarket then decide whether the channel is wanted and which
 * events a window gets. The channel works through the effects set in makeChannel: it asks for a
 * target to connect to, then hands back events and status, which are fanned out over the window
 * map. When the vault's identity changes, vaultChanged replaces the channel before telling the
 * windows, so the new account never runs on the old connection.
 */
#include "exchange/AccountServices.h"

#include "exchange/AccountVault.h"
#include "exchange/VelkorServer.h"
#include "runtime/Json.h"
#include "runtime/SecretBuffer.h"
#include "store/LocalStorage.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <algorithm>

namespace velkor {

namespace bj = boost::json;

namespace {
constexpr Millis kTicketLimitMs = 5'000;
} // namespace

// The members are built in header order: m_deps comes first because the others read from it, and
// m_client precedes m_fees, which uses it. The channel is made last, in the body, once the
// identity has been read.
AccountServices::AccountServices(Deps deps)
    : m_deps(std::move(deps))
    , m_client(m_deps.runtime.http, m_deps.endpoints.clob, m_deps.endpoints.dataApi)
    , m_clockSync(m_deps.runtime.http, m_deps.endpoints.clob, m_deps.runtime.clock)
    , m_openOrders(m_deps.runtime.clock, m_deps.runtime.timers)
    , m_fees(m_client, m_deps.storage, m_deps.runtime.clock)
    , m_meta(m_deps.storage)
    , m_dataSource(m_deps.velkor, m_deps.storage, m_deps.runtime.timers)
    , m_identity(readIdentity())
{
    makeChannel();
}

AccountServices::~AccountServices()
{
    *m_alive = false;
    // m_windows is declared after m_channel and would be destroyed before it. Dropping the channel
    // here keeps its callbacks, which capture this, from reaching a map that is gone.
    m_channel.reset();
}

void AccountServices::makeChannel()
{
    UserChannel::Effects fx;
    fx.target = [this](UserChannel::TargetDone done) { target(std::move(done)); };
    // The upper bound of bounded() is exclusive, so the +1 makes kJitterMaxMs itself a possible
    // result.
    fx.jitter = [] { return static_cast<int>(QRandomGenerator::global()->bounded(UserChannel::kJitterMaxMs + 1)); };
    fx.event = [this](const UserEvent& e) { dispatch(e); };
    fx.status = [this](UserChannel::Status s) {
        if (m_deps.log)
            m_deps.log("ws.user", bj::object{{"estado", UserChannel::statusName(s)}});
        // A window whose book is down hears Offline whatever state the channel is in.
        for (auto& [id, w] : m_windows)
            if (w.status)
                w.status(w.bookUp ? s : UserChannel::Status::Offline);
    };
    fx.opened = [this] {
        for (auto& [id, w] : m_windows)
            if (w.bookUp && w.channelOpened)
                w.channelOpened();
    };
    fx.log = [this](std::string_view tag, std::string_view detail) {
        if (m_deps.log)
            m_deps.log(tag, bj::object{{"detalhe", detail}});
    };
    m_channel = std::make_unique<UserChannel>(m_deps.runtime.ws, m_deps.runtime.timers, std::move(fx));
}

AccountIdentity AccountServices::readIdentity() const
{
    // Only the presence of the signing key is recorded, not its text. Credentials without a funder
    // leave the wallet empty.
    AccountIdentity id;
    id.hasKey = m_deps.vault.signingKey() != nullptr;
    if (const auto creds = m_deps.vault.l2Credentials()) {
        id.hasCreds = true;
        id.apiKey = creds->key;
        if (creds->funder)
            id.wallet = creds->funder->checksummed();
        id.signatureType = creds->signatureType;
    }
    return id;
}

void AccountServices::vaultChanged()
{
    AccountIdentity next = readIdentity();
    if (next == m_identity)
        return;
    // Identity and generation change before any callback runs, so a window that reads them while
    // being told already sees the new account.
    m_identity = std::move(next);
    ++m_generation;
    if (m_deps.log)
        m_deps.log("conta.trocou", bj::object{{"chave", m_identity.hasKey},
                                              {"credenciais", m_identity.hasCreds},
                                              {"carteira", m_identity.wallet}});
    // The channel speaks for one account: a new one starts from scratch.
    const bool wanted = std::any_of(m_windows.begin(), m_windows.end(), [](const auto& w) { return w.second.bookUp; });
    m_channel->setWanted(false);
    makeChannel();
    // The callbacks are copied out first, so one that joins or leaves a window does not disturb a
    // walk over the map.
    std::vector<std::function<void()>> told;
    for (auto& [id, w] : m_windows)
        if (w.accountChanged)
            told.push_back(w.accountChanged);
    for (auto& f : told)
        f();
    // Covers windows that joined before a key was armed: their join could not start the shared
    // work.
    startShared();
    // The connection is asked for again only after the windows have heard of the change.
    // updateWanted still refuses it when the new identity has no key.
    if (wanted)
        updateWanted();
}

void AccountServices::startShared()
{
    // Called from join and from vaultChanged, because either the key or the first window may come
    // last. The flag is not reset, so a later account does not start the work twice.
    if (m_sharedStarted || !m_identity.hasKey || m_windows.empty())
        return;
    m_sharedStarted = true;
    m_clockSync.syncClock({});
    m_dataSource.startRefreshing();
}

void AccountServices::target(UserChannel::TargetDone done)
{
    if (m_identity.hasKey && m_identity.hasCreds) {
        // The identity holds no secrets, so they are read from the vault at each connection. If
        // they are gone by then, the channel gets no target.
        const auto creds = m_deps.vault.l2Credentials();
        if (!creds) {
            done(std::nullopt);
            return;
        }
        // The literals carry no quotes around the three values; writeString has to supply them
        // along with the escaping.
        std::string hello = R"({"type":"user","auth":{"apiKey":)";
        json::writeString(hello, creds->key);
        hello += R"(,"secret":)";
        json::writeString(hello, creds->secret.view());
        hello += R"(,"passphrase":)";
        json::writeString(hello, creds->passphrase.view());
        hello += "}}";
        done(UserChannel::Target{m_deps.endpoints.userWs, SecretBuffer::takeText(hello)});
        return;
    }
    // Without an exchange login, the Velkor server lends its channel for a ticket.
    const VelkorEndpoint server = m_deps.velkor.atribuido();
    VelkorRequest request;
    request.method = "POST";
    request.path = "/auth/ws-ticket";
    bj::object body;
    if (!m_identity.wallet.empty())
        body["wallet"] = m_identity.wallet;
    request.body = json::write(body);
    request.limiteMs = kTicketLimitMs;
    // The endpoint is captured by value, so the ticket is used at the server that issued it even
    // if the assigned one changes meanwhile. The weak pointer expires with this object, and a late
    // answer is then dropped without calling done.
    server.send(std::move(request), [server, done = std::move(done), alive = std::weak_ptr<bool>(m_alive)](VelkorAnswer a) {
        if (!alive.lock())
            return;
        const auto parsed = a.ok() ? json::parse(a.body) : std::nullopt;
        const auto ticket = parsed ? json::stringOf(*parsed, "ticket") : std::nullopt;
        if (!ticket || ticket->empty()) {
            done(std::nullopt);
            return;
        }
        // The ticket goes into a query string, where its own characters could be misread: "a+b="
        // becomes "a%2Bb%3D". The hello stays empty because the ticket travels in the address.
        const QByteArray encoded = QByteArray::fromStdString(*ticket).toPercentEncoding();
        done(UserChannel::Target{server.wsBase() + "/ws/user?ticket=" + encoded.toStdString(), SecretBuffer()});
    });
}

void AccountServices::dispatch(const UserEvent& event)
{
    // Several windows may follow the same market, and each match gets the event. The sinks are
    // copied so that one may join or leave windows while the event is handed out.
    std::vector<std::function<void(const UserEvent&)>> sinks;
    for (auto& [id, w] : m_windows)
        if (w.event && event.concerns(w.token, w.opp, w.conditionId))
            sinks.push_back(w.event);
    if (sinks.empty() && m_deps.log)
        m_deps.log("ws.bruto", bj::object{{"token", event.token}, {"lado", "alheio"}});
    for (auto& sink : sinks)
        sink(event);
}

AccountServices::WindowId AccountServices::join(Window window)
{
    const WindowId id = m_nextWindow++;
    m_windows.emplace(id, std::move(window));
    startShared();
    updateWanted();
    return id;
}

void AccountServices::leave(WindowId id)
{
    if (m_windows.erase(id))
        updateWanted();
}

void AccountServices::setBookUp(WindowId id, bool up)
{
    const auto it = m_windows.find(id);
    if (it == m_windows.end() || it->second.bookUp == up)
        return;
    it->second.bookUp = up;
    // A channel that is already connected may have no new status to report, so the window is given
    // the current one at once.
    if (it->second.status)
        it->second.status(up ? m_channel->status() : UserChannel::Status::Offline);
    updateWanted();
}

void AccountServices::setMarket(WindowId id, std::string token, std::string opp, std::string conditionId)
{
    // Only the filter used by dispatch changes. The channel follows the account, not a market, so
    // it needs no restart.
    const auto it = m_windows.find(id);
    if (it == m_windows.end())
        return;
    it->second.token = std::move(token);
    it->second.opp = std::move(opp);
    it->second.conditionId = std::move(conditionId);
}

void AccountServices::updateWanted()
{
    // Without a key there is no account to follow.
    const bool wanted = m_identity.hasKey
        && std::any_of(m_windows.begin(), m_windows.end(), [](const auto& w) { return w.second.bookUp; });
    m_channel->setWanted(wanted);
}

} // namespace velkor
