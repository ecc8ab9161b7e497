#pragma once

#include "diag/DiagLog.h"
#include "runtime/Clock.h"
#include "runtime/Http.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

// The offset in whole seconds between the exchange clock and ours, measured once per run from
// GET /time and then kept: every L2 timestamp is the exchange's time even when our clock is off.
class ClockSync {
public:
    static constexpr std::int64_t kWarnSeconds = 60;
    // Beyond this an answer is no time at all (year 33,000 and later); it also keeps the arithmetic in range.
    static constexpr double kMaxServerSeconds = 1e12;

    ClockSync(Http& http, std::string clobBase, const Clock& clock);

    // Measures the offset unless it is known; `diag` hears `relogio.fora.de.hora` when it is ≥ 60 s, if its
    // window is still open when the answer comes. A failed or unusable answer leaves it unknown, so a later
    // call tries again.
    void syncClock(DiagLog::Ref diag, std::function<void()> done = {});

    std::optional<std::int64_t> offsetSeconds() const { return m_offset; }
    // Local unix seconds plus the offset; nothing until the offset is known.
    std::optional<std::int64_t> correctedNowSeconds() const;
    // correctedNowSeconds(), else local unix seconds.
    std::int64_t headerTimestamp() const;

    // The /time answer as a number of seconds: trimmed, quotes removed; nothing unless finite, > 0 and at
    // most kMaxServerSeconds.
    static std::optional<double> parseServerTime(std::string_view body);

private:
    Http& m_http;
    std::string m_clobBase;
    const Clock& m_clock;
    std::optional<std::int64_t> m_offset;
};

} // namespace velkor
