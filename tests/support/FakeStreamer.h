#pragma once

#include "runtime/HttpStream.h"

#include <memory>
#include <string>
#include <vector>

namespace velkor::testing {

// Streams as a test drives them: each open() is recorded with its handlers;
// `alive` turns false when the stream is destroyed (the transfer aborted).
class FakeStreamer final : public HttpStreamer {
public:
    struct Opened {
        std::string url;
        HttpStreamHandlers handlers;
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    };
    class Stream final : public HttpStream {
    public:
        explicit Stream(std::shared_ptr<bool> alive)
            : m_alive(std::move(alive))
        {
        }
        ~Stream() override { *m_alive = false; }

    private:
        std::shared_ptr<bool> m_alive;
    };
    std::unique_ptr<HttpStream> open(const std::string& url, HttpStreamHandlers handlers) override
    {
        opened.push_back({url, std::move(handlers)});
        return std::make_unique<Stream>(opened.back().alive);
    }
    std::vector<Opened> opened;
};

} // namespace velkor::testing
