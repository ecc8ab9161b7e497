#pragma once

#include "FeedHub.h"
#include "SimConfig.h"
#include "Simulator.h"

#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velkor::sim::testing {

// The feed's sockets as a test sees them: frames sent, aborts and closes.
class RecordingSink final : public FeedSink {
public:
    void sendText(SocketId socket, const std::string& text) override { frames[socket].push_back(text); }
    void abort(SocketId socket) override { aborted.push_back(socket); }
    void close(SocketId socket, int code, std::string_view) override { closed[socket] = code; }

    std::map<SocketId, std::vector<std::string>> frames;
    std::vector<SocketId> aborted;
    std::map<SocketId, int> closed;
};

// A deterministic simulator (traders off) on virtual time, with its routes called directly.
struct SimFixture {
    explicit SimFixture(std::uint64_t seed = 11)
    {
        SimConfig config;
        config.seed = seed;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        sim = std::make_unique<Simulator>(config, time, time, sink);
        sim->router().setOrigin("http://127.0.0.1:9");
    }

    Reply call(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> query = {},
               std::string body = {}, std::vector<HttpHeader> headers = {})
    {
        Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.query = std::move(query);
        r.body = std::move(body);
        r.headers = std::move(headers);
        return sim->router().handle(r);
    }

    Exchange& exchange() { return sim->exchange(); }
    // The first market of a plain yes/no event of the category (tick 0.01).
    std::size_t plainMarket(const std::string& category)
    {
        for (const EventInfo& e : exchange().world().events())
            if (!e.negRisk && !e.sports() && e.tags[0].first == category)
                for (const std::size_t m : e.markets)
                    if (exchange().book(m).tick() == 100)
                        return m;
        return 0;
    }
    // The REST book without its time stamp, to compare before and after.
    std::string bookText(const std::string& token)
    {
        auto v = json::parse(call("GET", "/clob/book", {{"token_id", token}}).body);
        v->as_object().erase("timestamp");
        return json::write(*v);
    }

    VirtualTime time;
    RecordingSink sink;
    std::unique_ptr<Simulator> sim;
};

} // namespace velkor::sim::testing
