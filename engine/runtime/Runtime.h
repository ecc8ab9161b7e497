#pragma once

#include "runtime/Clock.h"
#include "runtime/Http.h"
#include "runtime/Timers.h"
#include "runtime/WebSocket.h"

namespace velkor {

// The effects the engine may ask for. Production binds Qt; tests bind virtual time and scripted fakes.
struct Runtime {
    Clock& clock;
    Timers& timers;
    Http& http;
    WsConnector& ws;
};

} // namespace velkor
