#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace velkor::testing {

// Runs the event loop until pred holds or `ms` pass; true when it held. Loopback tests wait this way,
// never with a fixed sleep.
inline bool waitFor(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace velkor::testing
