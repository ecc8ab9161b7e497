#pragma once

#include "runtime/Http.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace velkor {

// The order path's HTTP/1.1 client, on the thread that uses it: a request goes out on an idle keep-alive
// connection of its origin, written inside send(), or on a new connection as soon as it opens. http:// over TCP,
// https:// over TLS with the system's CAs and full peer and host-name verification. A request is never sent
// twice: any failure, also after it was written, is status 0. Redirects are answered as they are. Create and
// use it on one thread with a running Qt event loop.
class LeanHttp final : public Http {
public:
    static constexpr int kMaxPerOrigin = 6;        // connections at once; further requests wait for one
    static constexpr int kIdlePerOrigin = 4;       // kept open between requests
    static constexpr Millis kIdleLimitMs = 50'000; // under the usual server keep-alive (60–75 s)

    LeanHttp();
    ~LeanHttp() override;
    LeanHttp(const LeanHttp&) = delete;
    LeanHttp& operator=(const LeanHttp&) = delete;

    void send(HttpRequest request, Done done) override;
    // Opens a connection to the URL's origin unless one is idle or opening already.
    void preconnect(const std::string& url) override;

    // Connections open or opening to an origin given as "scheme://host:port".
    std::size_t connections(const std::string& origin) const;

    struct Target; // where a URL's request goes

private:
    struct Connection;
    struct Exchange;

    void dispatch(const std::shared_ptr<Exchange>& ex);
    void open(const Target& target, const std::shared_ptr<Exchange>& ex);
    void assign(Connection* c, const std::shared_ptr<Exchange>& ex);
    void write(Connection* c);
    void opened(Connection* c);
    void readable(Connection* c);
    void ended(Connection* c, const std::string& socketError);
    void complete(Connection* c, bool reusable);
    void failOn(Connection* c, std::string text); // text by value: the connection and its reader go first
    void park(Connection* c);
    void drop(Connection* c);
    void pump(const std::string& origin);
    void timedOut(const std::shared_ptr<Exchange>& ex, Millis ms);
    void finish(const std::shared_ptr<Exchange>& ex, HttpResponse response);
    std::size_t count(const std::string& origin, bool idleOnly) const;

    std::unique_ptr<QObject> m_context; // owns deferred answers: none runs after this client is gone
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::deque<std::shared_ptr<Exchange>> m_waiting;
    int m_sending = 0; // inside send(): answers are deferred to the event loop
};

} // namespace velkor
