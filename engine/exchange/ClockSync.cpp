/*
 * Measures how far the local clock is from the exchange's and applies that offset to the
 * timestamps of signed requests. syncClock fills the offset once; until then headerTimestamp falls
 * back to local time, so requests can be signed before any answer.
 */
#include "exchange/ClockSync.h"

#include <charconv>
#include <cmath>

namespace velkor {

ClockSync::ClockSync(Http& http, std::string clobBase, const Clock& clock)
    : m_http(http), m_clobBase(std::move(clobBase)), m_clock(clock)
{
}

std::optional<double> ClockSync::parseServerTime(std::string_view body)
{
    std::string text;
    for (const char c : body)
        if (c != '"')
            text.push_back(c);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    text = text.substr(first, last - first + 1);
    double value = 0;
    // The whole text must be consumed, so "17x" is refused although it starts with a number.
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(value) || value <= 0
        || value > kMaxServerSeconds)
        return std::nullopt;
    return value;
}

void ClockSync::syncClock(DiagLog::Ref diag, std::function<void()> done)
{
    if (m_offset) {
        if (done)
            done();
        return;
    }
    HttpRequest request;
    request.url = m_clobBase + "/time";
    m_http.send(std::move(request), [this, diag, done = std::move(done)](HttpResponse response) {
        // Two calls may both be waiting for an answer; the first usable one sets the offset and
        // the later one leaves it alone.
        if (!m_offset && response.ok()) {
            if (const auto server = parseServerTime(response.body)) {
                const std::int64_t mine = m_clock.wallMs() / 1000;
                const auto theirs = static_cast<std::int64_t>(std::floor(*server));
                // With 1700000100.7 from the server and 1700000000 here the offset is 100, which
                // is also large enough to be recorded.
                m_offset = theirs - mine;
                if (std::llabs(*m_offset) >= kWarnSeconds)
                    diag.record("relogio.fora.de.hora",
                                boost::json::object{{"desvioSeg", *m_offset}, {"meu", mine}, {"deles", theirs}});
            }
        }
        if (done)
            done();
    });
}

std::optional<std::int64_t> ClockSync::correctedNowSeconds() const
{
    if (!m_offset)
        return std::nullopt;
    return m_clock.wallMs() / 1000 + *m_offset;
}

std::int64_t ClockSync::headerTimestamp() const
{
    return correctedNowSeconds().value_or(m_clock.wallMs() / 1000);
}

} // namespace velkor
