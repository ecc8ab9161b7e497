#pragma once

#include "runtime/Http.h"
#include "runtime/Timers.h"

#include <deque>
#include <string>
#include <vector>

namespace velkor::testing {

// An HTTP fake driven by a script: each scripted answer serves the first request that matches its method
// and URL prefix, after its delay on the given timers. An unscripted request fails the test unless the
// fake is told to hold requests for the test to answer by hand.
class FakeHttp final : public Http {
public:
    explicit FakeHttp(Timers& timers) : m_timers(timers) {}

    struct Call {
        HttpRequest request;
        Done done;
        bool answered = false;
    };

    void send(HttpRequest request, Done done) override;

    void script(std::string method, std::string urlPrefix, HttpResponse response, Millis delayMs = 0);
    void holdUnscripted(bool hold) { m_hold = hold; }
    // Answers a held call (index into calls()).
    void answer(std::size_t index, HttpResponse response);

    const std::deque<Call>& calls() const { return m_calls; }
    std::size_t unanswered() const;
    std::size_t scriptedLeft() const { return m_script.size(); }

private:
    struct Rule {
        std::string method;
        std::string urlPrefix;
        HttpResponse response;
        Millis delayMs;
    };
    Timers& m_timers;
    std::deque<Call> m_calls;
    std::vector<Rule> m_script;
    bool m_hold = false;
};

HttpResponse jsonResponse(int status, std::string body);

} // namespace velkor::testing
