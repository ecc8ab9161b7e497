#pragma once

#include "runtime/Clock.h"
#include "runtime/Http.h"
#include "runtime/Timers.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velkor::cli {

// What the commands that talk to a running simulator need: HTTP, time, and a way to let answers arrive.
struct CliNetwork {
    Http& http;
    const Clock& clock;
    Timers& timers;
    // Lets the event loop run until `finished` is true; false when it gave up waiting.
    std::function<bool(const std::function<bool()>& finished)> wait;
};

// velkor-cli: one command per run. Output is a pure function of the arguments and the files read, so
// runs can be compared byte for byte with other implementations. The key is read from --key-file or
// standard input, never from the command line. Exit status: 0 success, 1 bad input or a refused call,
// 2 bad usage. Commands that read the exchange run only against a simulator named by --sim URL; `order`
// also runs against the exchange's endpoints (the production addresses unless its flags name others).
class CliApp {
public:
    CliApp(std::istream& in, std::ostream& out, std::ostream& err, CliNetwork* network = nullptr)
        : m_in(in), m_out(out), m_err(err), m_network(network)
    {
    }

    int run(const std::vector<std::string>& args);

private:
    int runOnline(const std::string& simUrl, const std::vector<std::string>& args);
    // `order place|cancel|list` against the simulator, or the endpoints its flags name (throws on bad usage or input).
    int runOrder(const std::optional<std::string>& simUrl, const std::vector<std::string>& args);

    // `catalogue [--event ID]`: the catalogue's games as the engine models them, or one event's game.
    int runCatalogue(const std::optional<std::string>& simUrl, const std::vector<std::string>& args);

    // `update check` against the manifest (the simulator's, or --update-url) and `update verify` of files.
    int runUpdate(const std::optional<std::string>& simUrl, const std::vector<std::string>& args);

    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
    CliNetwork* m_network;
};

} // namespace velkor::cli
