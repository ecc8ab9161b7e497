/*
 * Passes each realized-profit read through the pending-sale, zero and jump checks, in that order.
 * accept() is the only place a value is taken, and it clears the state of all three.
 */
#include "exchange/RealizedAcceptance.h"

#include <algorithm>
#include <cmath>

namespace velkor {

double RealizedAcceptance::accept(double read)
{
    if (!m_seeded)
        m_firstAcceptedZero = std::fabs(read) < kCent;
    m_seeded = true;
    m_baseline = read;
    m_pendingSince = 0;
    m_jumpValue.reset();
    m_zeroStreak = 0;
    if (std::fabs(read) >= kCent)
        m_sawNonZero = true;
    return read;
}

std::optional<double> RealizedAcceptance::offer(double read, double local, Millis now)
{
    if (!m_seeded)
        return accept(read);
    const bool zero = std::fabs(read) < kCent;
    if (!zero)
        m_zeroStreak = 0;
    const bool pending = m_pendingSince != 0;
    if (pending && now - m_pendingSince <= kPendingWindowMs) {
        if (zero)
            return std::nullopt;
        const double movedLocal = local - m_baseline;
        const double movedRead = read - m_baseline;
        // The read must move from the baseline the same way as local and at least as far, less
        // half a cent: baseline 10 and local 12 hold back 11 but accept 12.
        const bool follows = std::fabs(movedLocal) > kCent
            ? (movedRead > 0) == (movedLocal > 0) && movedRead != 0
                  && std::fabs(movedRead) >= std::fabs(movedLocal) - kCent
            : std::fabs(movedRead) > kCent;
        if (follows)
            return accept(read);
        return std::nullopt;
    }
    if (zero && m_sawNonZero) {
        // Needs two zeros in a row; a non-zero read in between restarts the count.
        if (++m_zeroStreak >= 2)
            return accept(read);
        return std::nullopt;
    }
    // Once the pending window has run out, the read is accepted without the jump check.
    const bool stalePending = pending && now - m_pendingSince > kPendingWindowMs;
    if (!stalePending && now >= m_jumpFreeUntil
        && std::fabs(read - local) > std::max(0.5, 0.05 * std::fabs(local))) {
        // A different jump value restarts the 5 s wait, so only a repeated figure is confirmed.
        if (!m_jumpValue || std::fabs(*m_jumpValue - read) > kCent) {
            m_jumpValue = read;
            m_jumpSince = now;
            return std::nullopt;
        }
        if (now - m_jumpSince >= kJumpConfirmMs)
            return accept(read);
        return std::nullopt;
    }
    return accept(read);
}

} // namespace velkor
