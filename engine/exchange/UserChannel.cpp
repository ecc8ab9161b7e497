/*
 * Keeps one user-channel socket open while it is wanted and turns its text into events. setWanted
 * starts connect, which asks the target effect where to go, opens the socket and, once it is open,
 * sends the hello and starts the ping. Each text passes through readUserMessage to the event
 * effect. A lost socket or a missing target ends in closed, which schedules connect again. The
 * steps share m_generation: starting, losing and stopping a connection raise it, and a callback
 * that carries an older number leaves the state alone.
 */
#include "exchange/UserChannel.h"

#include "exchange/AnswerReaders.h"
#include "runtime/Json.h"

#include <algorithm>

namespace velkor {

namespace bj = boost::json;

namespace {

std::optional<UserEvent> readElement(const bj::value& element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto eventType = json::stringOf(element, "event_type").value_or("");
    const auto type = json::stringOf(element, "type").value_or("");
    const bj::value* payload = json::member(element, "payload");
    const bj::value* body = nullptr;
    UserEvent::Kind kind{};
    // The element's own event_type wins over type with a payload. The payload forms must hold an
    // object, because get_object below needs one.
    if (eventType == "order" || eventType == "trade") {
        body = &element;
        kind = eventType == "order" ? UserEvent::Kind::Order : UserEvent::Kind::Trade;
    } else if ((type == "order" || type == "trade") && payload && payload->is_object()) {
        body = payload;
        kind = type == "order" ? UserEvent::Kind::Order : UserEvent::Kind::Trade;
    } else if ((type == "user_order" || type == "user_trade") && payload && payload->is_object()) {
        body = payload;
        kind = type == "user_order" ? UserEvent::Kind::Order : UserEvent::Kind::Trade;
    }
    if (!body)
        return std::nullopt;
    UserEvent e{kind, tokenIdOf(*body), {}, json::stringOf(*body, "market").value_or(""), body->get_object()};
    if (!e.token.empty())
        e.tokens.push_back(e.token);
    // The event's own token is already in the list, so own A with makers A, B, B gives A, B.
    if (const auto* makers = json::member(*body, "maker_orders"); makers && makers->is_array())
        for (const auto& m : makers->get_array())
            if (auto t = tokenIdOf(m); !t.empty() && std::find(e.tokens.begin(), e.tokens.end(), t) == e.tokens.end())
                e.tokens.push_back(std::move(t));
    return e;
}

} // namespace

bool UserEvent::concerns(std::string_view main, std::string_view opp, std::string_view conditionId) const
{
    // market is empty when the event names none, so an empty conditionId must not be compared with
    // it.
    if (!conditionId.empty() && market == conditionId)
        return true;
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](const std::string& t) { return t == main || (!opp.empty() && t == opp); });
}

std::vector<UserEvent> readUserMessage(std::string_view text)
{
    std::vector<UserEvent> out;
    const auto parsed = json::parse(text);
    if (!parsed)
        return out;
    if (parsed->is_array()) {
        for (const auto& element : parsed->get_array())
            if (auto e = readElement(element))
                out.push_back(std::move(*e));
    } else if (auto e = readElement(*parsed)) {
        out.push_back(std::move(*e));
    }
    return out;
}

std::string_view UserChannel::statusName(Status status)
{
    switch (status) {
    case Status::Live:
        return "live";
    case Status::Connecting:
        return "connecting";
    case Status::Offline:
        break;
    }
    return "offline";
}

UserChannel::UserChannel(WsConnector& ws, Timers& timers, Effects effects)
    : m_ws(ws), m_timers(timers), m_fx(std::move(effects)), m_ping(timers), m_retry(timers)
{
}

UserChannel::~UserChannel() { *m_alive = false; }

void UserChannel::setStatus(Status status)
{
    // The effect hears changes only: after a loss, closed and then connect both set Connecting,
    // and it is reported once.
    if (m_status == status)
        return;
    m_status = status;
    if (m_fx.status)
        m_fx.status(status);
}

void UserChannel::setWanted(bool wanted)
{
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    if (wanted) {
        // A new start begins with the shortest delay, whatever count the last run left.
        m_attempt = 0;
        connect();
        return;
    }
    // m_wanted is already false and the number is raised before the close, so onClosed from this
    // socket cannot schedule a retry.
    ++m_generation;
    m_ping.cancel();
    m_retry.cancel();
    if (auto socket = std::move(m_socket))
        socket->close(1000, "sem book");
    setStatus(Status::Offline);
}

void UserChannel::connect()
{
    const std::uint64_t generation = ++m_generation;
    setStatus(Status::Connecting);
    if (!m_fx.target) {
        closed(generation);
        return;
    }
    m_fx.target([this, alive = std::weak_ptr<bool>(m_alive), generation](std::optional<Target> target) {
        // The target may arrive after the channel was destroyed, stopped or started again. The
        // alive test comes first because the other two read members.
        if (!alive.lock() || generation != m_generation || !m_wanted)
            return;
        if (!target || target->url.empty()) {
            if (m_fx.log)
                m_fx.log("ws.user.alvo", "sem destino");
            closed(generation);
            return;
        }
        auto hello = std::make_shared<SecretBuffer>(std::move(target->hello));
        WsHandlers h;
        h.onOpen = [this, generation, hello] {
            if (generation != m_generation)
                return;
            if (!hello->empty())
                m_socket->sendText(hello->view());
            hello->clear();
            // Only a completed open resets the count, so failures before it keep lengthening the
            // delay.
            m_attempt = 0;
            m_ping.startRepeating(kPingMs, [this] {
                if (m_socket)
                    m_socket->sendText("PING");
            });
            setStatus(Status::Live);
            if (m_fx.opened)
                m_fx.opened();
        };
        h.onText = [this, generation](std::string_view text) {
            if (generation != m_generation)
                return;
            for (const auto& e : readUserMessage(text))
                if (m_fx.event)
                    m_fx.event(e);
        };
        h.onClosed = [this, generation](int code, std::string reason) {
            if (m_fx.log)
                m_fx.log("ws.user.fechou", std::to_string(code) + " " + reason);
            closed(generation);
        };
        m_socket = m_ws.connect(target->url, std::move(h));
    });
}

void UserChannel::closed(std::uint64_t generation)
{
    // A second close report, or one from a replaced socket, carries an old number, so one loss
    // gives one retry.
    if (generation != m_generation || !m_wanted)
        return;
    ++m_generation;
    m_ping.cancel();
    // The socket may be the one running this handler: it goes once the handler has returned.
    if (m_socket)
        m_timers.start(0, [gone = std::shared_ptr<WsConnection>(std::move(m_socket))] {});
    setStatus(Status::Connecting);
    // The delays run 1000, 2000, 4000, 8000 ms, then 1000 << 4 = 16000 is cut to 15000. The shift
    // stops at 14, so a long outage cannot overflow it.
    const Millis base = std::min<Millis>(kMaxDelayMs, 1000LL << std::min(m_attempt, 14));
    const int jitter = m_fx.jitter ? std::clamp(m_fx.jitter(), 0, kJitterMaxMs) : 0;
    ++m_attempt;
    m_retry.start(base + jitter, [this] {
        if (m_wanted)
            connect();
    });
}

} // namespace velkor
