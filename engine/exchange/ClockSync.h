#pragma once

#include "runtime/Clock.h"
#include "runtime/Http.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

class DiagLog;

// The offset in whole seconds between the exchange clock and ours, measured once per run from
// GET /time and then kept: every L2 timestamp is the exchange's time even when our clock is off.
class ClockSync {
public:
    static constexpr std::int64_t kWarnSeconds = 60;

    ClockSync(Http& http, std::string clobBase, const Clock& clock);

    // Measures the offset unless it is known; `diag` hears `relogio.fora.de.hora` when it is ≥ 60 s.
    // A failed or unusable answer leaves it unknown, so a later call tries again.
    void syncClock(DiagLog* diag, std::function<void()> done = {});

    std::optional<std::int64_t> offsetSeconds() const { return m_offset; }
    // Local unix seconds plus the offset; nothing until the offset is known.
    std::optional<std::int64_t> correctedNowSeconds() const;
    // correctedNowSeconds(), else local unix seconds.
    std::int64_t headerTimestamp() const;

    // The /time answer as a number of seconds: trimmed, quotes removed; nothing unless finite and > 0.
    static std::optional<double> parseServerTime(std::string_view body);

private:
    Http& m_http;
    std::string m_clobBase;
    const Clock& m_clock;
    std::optional<std::int64_t> m_offset;
};

} // namespace velkor
