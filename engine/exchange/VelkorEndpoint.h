#pragma once

#include "exchange/ExchangeError.h"
#include "runtime/Http.h"
#include "runtime/Timers.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct VelkorRequest {
    std::string method = "GET";
    std::string path; // after the REST base, with its query
    std::vector<HttpHeader> headers;
    std::string body;
    Millis limiteMs = 0; // 0: no limit of our own
};

struct VelkorAnswer {
    int status = 0;    // 0: no answer (network failure or the limit passed)
    std::string body;  // the answer's text (also on an error status)
    // A failing status carries the body's `detail`, else the status text; no answer carries the transport's text.
    std::optional<ExchangeError> error;

    bool ok() const { return !error; }
};

// One Velkor server REST base and the rules of every request to it: `Content-Type: application/json` unless
// the caller set one, an error status fails with the body's `detail` or the status text, and a limit holds
// whatever the HTTP client does. A value: copies share the runtime's client and timers.
class VelkorEndpoint {
public:
    using Done = std::function<void(VelkorAnswer)>;

    VelkorEndpoint(Http& http, Timers& timers, std::string apiBase);

    const std::string& restBase() const { return m_base; }
    // The REST base with the matching WebSocket scheme (https → wss, http → ws) and without its final /api or /api/.
    std::string wsBase() const { return wsBaseOf(m_base); }
    static std::string wsBaseOf(std::string_view apiBase);

    // `done` runs once on the engine thread, never inside the call; an answer after the limit is dropped.
    void send(VelkorRequest request, Done done) const;
    void get(std::string path, Millis limiteMs, Done done) const;

private:
    Http* m_http;
    Timers* m_timers;
    std::string m_base;
};

} // namespace velkor
