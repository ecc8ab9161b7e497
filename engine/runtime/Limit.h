#pragma once

#include "runtime/Timers.h"

#include <functional>
#include <memory>
#include <utility>

namespace velkor {

// A callback that runs `done` once: with the answer, or with `late()` when `limitMs` pass first; an answer after
// that is dropped. Whoever `done` captures must still be checked for life, as for any answer.
template <class T>
std::function<void(T)> withLimit(Timers& timers, Millis limitMs, std::function<void(T)> done, std::function<T()> late)
{
    struct Once {
        std::function<void(T)> done;
        Timers::Handle timer = 0;
    };
    auto once = std::make_shared<Once>();
    once->done = std::move(done);
    once->timer = timers.start(limitMs, [once, late = std::move(late)] {
        if (auto d = std::exchange(once->done, nullptr))
            d(late());
    });
    return [once, &timers](T answer) {
        if (auto d = std::exchange(once->done, nullptr)) {
            timers.cancel(once->timer);
            d(std::move(answer));
        }
    };
}

} // namespace velkor
