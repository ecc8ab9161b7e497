#pragma once

#include "runtime/Clock.h"

#include <optional>

namespace velkor {

// Decides whether a realized profit read from the account replaces the one the window moved locally:
// a read older than a local sale, a lone zero or an unconfirmed jump is held back.
class RealizedAcceptance {
public:
    static constexpr Millis kPendingWindowMs = 30'000;
    static constexpr Millis kJumpConfirmMs = 5'000;
    static constexpr Millis kMergeJumpWindowMs = 120'000;
    static constexpr double kCent = 0.005;

    // A local sale moved the realized profit.
    void markLocalChange(Millis now) { m_pendingSince = now; }
    // After a merge, jumps are accepted at once for a while.
    void openJumpWindow(Millis now) { m_jumpFreeUntil = now + kMergeJumpWindowMs; }

    // The value to show after reading `read` while `local` is shown; nothing keeps `local`.
    std::optional<double> offer(double read, double local, Millis now);

    bool seeded() const { return m_seeded; }
    // The first value accepted was zero: the window has seen this market's profit from its start.
    bool firstAcceptedZero() const { return m_firstAcceptedZero; }
    Millis pendingSince() const { return m_pendingSince; }

private:
    double accept(double read);

    bool m_seeded = false;
    bool m_firstAcceptedZero = false;
    double m_baseline = 0;
    Millis m_pendingSince = 0;
    bool m_sawNonZero = false;
    int m_zeroStreak = 0;
    std::optional<double> m_jumpValue;
    Millis m_jumpSince = 0;
    Millis m_jumpFreeUntil = 0;
};

} // namespace velkor
