#pragma once

#include "runtime/Clock.h"
#include "runtime/Http.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor::chaos {

// One request of an engine as its HTTP client saw it.
struct Fetch {
    std::string url;
    Millis sent = 0;
    std::optional<Millis> answered;
    int status = 0;
    bool load = false;           // the store was loading a snapshot (its book waits for it), else comparing
    bool cruzadoNaFonte = false; // the store's mark when it asked
};

// The engine's HTTP client, passed through, with every request's times kept.
class RecordingHttp final : public Http {
public:
    RecordingHttp(Http& inner, const Clock& clock) : m_inner(inner), m_clock(clock) {}
    ~RecordingHttp() override { *m_alive = false; }
    RecordingHttp(const RecordingHttp&) = delete;
    RecordingHttp& operator=(const RecordingHttp&) = delete;

    void send(HttpRequest request, Done done) override
    {
        const std::size_t i = fetches.size();
        fetches.push_back({request.url, m_clock.monotonicMs(), std::nullopt, 0, false, false});
        if (onSend)
            onSend(fetches[i]);
        m_inner.send(std::move(request), [this, alive = m_alive, i, done = std::move(done)](HttpResponse r) {
            if (*alive) {
                fetches[i].answered = m_clock.monotonicMs();
                fetches[i].status = r.status;
            }
            done(std::move(r));
        });
    }

    std::size_t outstanding() const
    {
        std::size_t n = 0;
        for (const auto& f : fetches)
            n += f.answered ? 0 : 1;
        return n;
    }

    // Runs as each request leaves, to note what the requester was doing.
    std::function<void(Fetch&)> onSend;
    std::vector<Fetch> fetches;

private:
    Http& m_inner;
    const Clock& m_clock;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::chaos
