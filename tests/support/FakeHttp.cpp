/*
 * Records each request as a call, then serves it from the script or leaves it for the test. send()
 * uses up the first rule that fits, and its timer ends in answer(), the same function a test calls
 * by hand. Answered calls stay in the list, so an index keeps its meaning.
 */
#include "support/FakeHttp.h"

#include <gtest/gtest.h>

namespace velkor::testing {

void FakeHttp::send(HttpRequest request, Done done)
{
    m_calls.push_back(Call{std::move(request), std::move(done), false});
    const std::size_t index = m_calls.size() - 1;
    const auto& req = m_calls.back().request;
    for (auto it = m_script.begin(); it != m_script.end(); ++it) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (it->method == req.method && req.url.rfind(it->urlPrefix, 0) == 0) {
            Rule rule = std::move(*it);
            m_script.erase(it);
            m_timers.start(rule.delayMs, [this, index, response = std::move(rule.response)] {
                answer(index, response);
            });
            return;
        }
    }
    if (!m_hold)
        ADD_FAILURE() << "unexpected HTTP request: " << req.method << " " << req.url;
}

void FakeHttp::script(std::string method, std::string urlPrefix, HttpResponse response, Millis delayMs)
{
    m_script.push_back(Rule{std::move(method), std::move(urlPrefix), std::move(response), delayMs});
}

void FakeHttp::answer(std::size_t index, HttpResponse response)
{
    ASSERT_LT(index, m_calls.size());
    auto& call = m_calls[index];
    ASSERT_FALSE(call.answered) << "request answered twice: " << call.request.url;
    // Set before the callback runs, so a callback that sends again or reads unanswered() finds
    // this call settled.
    call.answered = true;
    auto done = std::move(call.done);
    done(std::move(response));
}

std::size_t FakeHttp::unanswered() const
{
    std::size_t n = 0;
    for (const auto& c : m_calls)
        n += c.answered ? 0 : 1;
    return n;
}

HttpResponse jsonResponse(int status, std::string body)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.push_back({"Content-Type", "application/json"});
    return r;
}

} // namespace velkor::testing
