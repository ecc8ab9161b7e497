#pragma once

#include "runtime/Clock.h"
#include "runtime/Http.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::sim {

// One HTTP request as the simulator's routes see it: the path without the query, the query decoded.
struct Request {
    std::string method = "GET";
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<HttpHeader> headers;
    std::string body;

    std::optional<std::string> param(std::string_view name) const;
    std::vector<std::string> params(std::string_view name) const;
    std::string header(std::string_view name) const; // case-insensitive; empty when absent
};

// The answer, and how to deliver it: at once, after `delayMs`, or never (the connection is held open).
struct Reply {
    int status = 200;
    std::string body;
    std::vector<HttpHeader> headers;
    std::string contentType = "application/json";
    Millis delayMs = 0;
    bool never = false;
    // A body cut short: the full Content-Length is announced, `cutAt` bytes are sent, then the connection
    // is closed or held open with nothing more.
    enum class Cut { None, Close, Hold };
    Cut cut = Cut::None;
    std::size_t cutAt = 0;

    static Reply json(std::string body, int status = 200);
    // The exchange's error shape: {"error": text}.
    static Reply error(int status, std::string_view text);
    // The Velkor server's error shape: {"detail": text}.
    static Reply detail(int status, std::string_view text);
};

} // namespace velkor::sim
