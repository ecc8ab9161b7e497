/*
 * Sends requests to one REST base and turns the response, or the lack of one, into a VelkorAnswer.
 * In send the limit timer and the HTTP response share one Call record: whichever comes first marks
 * it answered and runs done, and the later one returns at once. The callbacks hold that record and
 * the timers but not the endpoint, so a temporary endpoint may end before its answer comes.
 */
#include "exchange/VelkorEndpoint.h"

#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"

#include <algorithm>
#include <memory>

namespace velkor {

namespace {

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

VelkorEndpoint::VelkorEndpoint(Http& http, Timers& timers, std::string apiBase)
    : m_http(&http), m_timers(&timers), m_base(std::move(apiBase))
{
    if (endsWith(m_base, "/api/"))
        m_base.pop_back(); // every path starts with '/'
}

std::string VelkorEndpoint::wsBaseOf(std::string_view apiBase)
{
    std::string base(apiBase);
    // The match includes the colon but the replacement leaves it in place: five of the six
    // characters of https: become wss.
    if (base.rfind("https:", 0) == 0)
        base.replace(0, 5, "wss");
    else if (base.rfind("http:", 0) == 0)
        base.replace(0, 4, "ws");
    // One tail at most is removed: a base ending in /api/api/ keeps its first /api, which the
    // second round would otherwise take too.
    for (std::string_view tail : {"/api/", "/api"})
        if (endsWith(base, tail)) {
            base.erase(base.size() - tail.size());
            break;
        }
    return base;
}

void VelkorEndpoint::get(std::string path, Millis limiteMs, Done done) const
{
    VelkorRequest request;
    request.path = std::move(path);
    request.limiteMs = limiteMs;
    send(std::move(request), std::move(done));
}

void VelkorEndpoint::send(VelkorRequest request, Done done) const
{
    struct Call {
        Done done;
        bool answered = false;
        Timers::Handle limit = 0;
    };
    auto call = std::make_shared<Call>(Call{std::move(done)});
    HttpRequest http;
    http.method = std::move(request.method);
    http.url = m_base + request.path;
    http.headers = std::move(request.headers);
    http.body = std::move(request.body);
    http.timeoutMs = request.limiteMs;
    const bool typed = std::any_of(http.headers.begin(), http.headers.end(),
                                   [](const HttpHeader& h) { return sameHeaderName(h.name, "Content-Type"); });
    if (!typed)
        http.headers.push_back({"Content-Type", "application/json"});
    Timers& timers = *m_timers;
    if (request.limiteMs > 0) {
        call->limit = timers.start(request.limiteMs, [call, ms = request.limiteMs] {
            if (call->answered)
                return;
            call->answered = true;
            VelkorAnswer a;
            a.error = ExchangeError{0, "sem resposta em " + std::to_string(ms) + " ms"};
            call->done(std::move(a));
        });
    }
    m_http->send(std::move(http), [call, &timers](HttpResponse response) {
        if (call->answered)
            return;
        call->answered = true;
        timers.cancel(call->limit);
        VelkorAnswer a;
        a.status = response.status;
        a.body = std::move(response.body);
        if (response.status == 0) {
            a.error = ExchangeError{0, response.error.empty() ? "sem resposta" : response.error};
        } else if (!response.ok()) {
            // A failing body need not be JSON. When it does not parse, or detail is missing or
            // empty, the status text stands in; a.body keeps the full text either way.
            const auto parsed = json::parse(a.body);
            auto detail = parsed ? json::stringOf(*parsed, "detail") : std::nullopt;
            a.error = ExchangeError{response.status, detail && !detail->empty() ? std::move(*detail)
                                                                                : httpStatusText(response.status)};
        }
        call->done(std::move(a));
    });
}

} // namespace velkor
