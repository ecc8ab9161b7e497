#pragma once

#include "runtime/Clock.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    Millis timeoutMs = 0;        // 0: no limit of our own
    Millis headersTimeoutMs = 0; // until the status line and headers arrive; 0: none
};

struct HttpResponse {
    int status = 0;       // 0: no answer (connection failure, time-out)
    std::string body;
    std::vector<HttpHeader> headers;
    std::string error;    // transport error text when status is 0

    // Case-insensitive lookup; empty when absent.
    std::string header(std::string_view name) const;
    bool ok() const { return status >= 200 && status <= 299; }
};

// Header names compare without regard to case.
bool sameHeaderName(std::string_view a, std::string_view b);

// HTTP client of the engine thread. `done` runs exactly once, on the engine thread, never inside send().
class Http {
public:
    using Done = std::function<void(HttpResponse)>;
    virtual ~Http() = default;
    virtual void send(HttpRequest request, Done done) = 0;
};

} // namespace velkor
