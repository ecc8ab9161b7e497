#pragma once

#include "runtime/Http.h"
#include "runtime/Timers.h"

#include <boost/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The connection panel's measurements while one window shows it: after one
// discarded warm-up, the exchange's order-book REST `/time` at once and every 3
// s (the last 40 kept), and the default Velkor server's
// `/auth/time` at once and every 15 s. A sample is the whole milliseconds a
// success took, or no answer (a failure, a non-success status or 5 s without an
// answer). Published as the window's slice "conexao": {amostras: [ms or null…],
// servidor: [] or [ms or null], indireto}. Engine thread only.
namespace velkor::status {

class LatencySampler {
public:
    static constexpr const char* kSlice = "conexao";
    static constexpr Millis kExchangeEveryMs = 3'000;
    static constexpr std::size_t kKept = 40;
    static constexpr Millis kServerEveryMs = 15'000;
    static constexpr Millis kTimeoutMs = 5'000;

    using Sample = std::optional<Millis>; // nothing: no answer

    struct Deps {
        const Clock& clock;
        Timers& timers;
        Http& http;
        std::string exchangeUrl;        // the order-book REST `/time`
        std::string serverUrl;          // the default Velkor server's `/auth/time`
        std::function<bool()> indirect; // the book comes through the Velkor server
        std::function<void(boost::json::value)> publish;
    };

    explicit LatencySampler(Deps deps);
    ~LatencySampler();

    // Starts measuring from nothing (the kept samples are dropped); stop() drops
    // the answers still out.
    void start();
    void stop();
    bool running() const { return m_running; }

    const std::deque<Sample>& samples() const { return m_samples; }
    std::optional<Sample> server() const { return m_server; }
    boost::json::value sliceValue() const;

private:
    void measure(const std::string& url, std::function<void(Sample)> done);
    void publish();

    Deps m_deps;
    bool m_running = false;
    std::uint64_t m_generation = 0;
    std::deque<Sample> m_samples;
    std::optional<Sample> m_server;
    TimerSlot m_exchangeTimer;
    TimerSlot m_serverTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::status
