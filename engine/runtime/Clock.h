#pragma once

#include <cstdint>

namespace velkor {

using Millis = std::int64_t;

// Source of time for the engine: production reads the system, tests advance it by hand.
class Clock {
public:
    virtual ~Clock() = default;
    // Never goes back; the origin is unspecified.
    virtual Millis monotonicMs() const = 0;
    // Milliseconds since the Unix epoch.
    virtual Millis wallMs() const = 0;
};

} // namespace velkor
