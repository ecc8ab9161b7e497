#pragma once

#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velkor {

class DiagLog;

// The stale-order warning of one window: every second, since when each of the window's order rows exists (rows
// that disappear are forgotten); the warning is on while one has existed for the threshold. Each time it turns
// on it logs `plantada.velha` and, with sound on, asks for the alert tone; an acknowledgement makes every row
// count as new from then. Runs only with a threshold and while the book is up; a stop forgets every row.
// Sans-I/O; engine thread only.
class RestingOrderAlert {
public:
    static constexpr Millis kCheckMs = 1'000;
    static constexpr int kMaxSeconds = 3'600;

    struct Effects {
        std::function<std::vector<std::string>()> rows; // ids of the window's order rows now
        std::function<void()> tone;                      // the alert tone (only asked with sound on)
        std::function<void()> changed;                   // what `toJson` shows changed
    };

    RestingOrderAlert(const Clock& clock, Timers& timers, DiagLog& diag, Effects effects);
    RestingOrderAlert(const RestingOrderAlert&) = delete;
    RestingOrderAlert& operator=(const RestingOrderAlert&) = delete;

    // The layout's `avisoPlantadaSeg` (0 or anything outside 1..3600 after rounding: off) and `sound`.
    void setThreshold(int seconds);
    void setSound(bool on) { m_sound = on; }
    void setRunning(bool running);
    // A mouse press in the window (`onReconhecerPlantada`): false, and nothing logged, when the warning is off.
    bool reconhecer();

    bool velha() const { return !m_stale.empty(); }
    // {plantadaVelha, ordens: ids of the rows past the threshold}
    boost::json::object toJson() const;

private:
    void update();
    void check();
    void stop();

    const Clock& m_clock;
    DiagLog& m_diag;
    Effects m_fx;
    int m_seconds = 0;
    bool m_sound = true;
    bool m_running = false;
    std::map<std::string, Millis, std::less<>> m_since;
    std::vector<std::string> m_stale;
    TimerSlot m_timer;
};

} // namespace velkor
