#pragma once

#include "config/Endpoints.h"

#include <QString>

#include <optional>

namespace velkor {

// What the command line and the environment asked for.
struct Options {
    bool serve = false;
    bool demo = false;      // paper trading on an in-process simulator with a generated wallet
    bool demoDeposit = false; // the demo trades from a deposit wallet of the generated key (signature type 3)
    quint16 port = 0;       // 0: any free port
    QString dataDir;
    QString installPath; // the executable an update replaces
    Endpoints endpoints;

    // Parses argv and the environment; on a malformed value prints why to stderr and gives nothing.
    static std::optional<Options> parse(const QStringList& arguments);
};

} // namespace velkor
