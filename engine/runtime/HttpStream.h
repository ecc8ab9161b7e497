#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// A GET whose body arrives in pieces. Handlers run on the engine thread, never inside open(), in the order
// headers, data…, end; none runs after the stream is destroyed (which aborts the transfer).
struct HttpStreamHandlers {
    std::function<void(int status, std::optional<std::uint64_t> contentLength)> onHeaders;
    std::function<void(std::string_view chunk)> onData;
    std::function<void(std::string error)> onEnd; // empty error: the body is complete
};

class HttpStream {
public:
    virtual ~HttpStream() = default;
};

class HttpStreamer {
public:
    virtual ~HttpStreamer() = default;
    virtual std::unique_ptr<HttpStream> open(const std::string& url, HttpStreamHandlers handlers) = 0;
};

} // namespace velkor
