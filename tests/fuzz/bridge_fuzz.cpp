// Arbitrary messages from a page: command names, argument JSON and protocol frames must never crash the
// engine, and refusals must leave the store alone.
#include "bridge/BridgeHost.h"
#include "bridge/PageLink.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakeWs.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct NullLink final : velkor::PageLink {
    void deliver(std::string) override {}
};

// Built once per process and shared by every input. Members are destroyed in reverse order, so the
// host goes before the store, the network fakes and the clock it was built from.
struct World {
    World()
    {
        QString error;
        store = velkor::KvStore::open(QStringLiteral(":memory:"), 4096, &error);
        if (!store)
            std::abort();
        host = std::make_unique<velkor::BridgeHost>(velkor::Runtime{vt, vt, http, ws}, *store);
        // The handler replies with the very arguments it received, so whatever passes the argument
        // check also travels back out through the reply path.
        host->dispatcher().add(velkor::Command{"echo",
                                               {{"a", velkor::ArgType::Text}, {"n", velkor::ArgType::UInt16, true},
                                                {"l", velkor::ArgType::TextList, true}},
                                               velkor::kMainOnly | velkor::kLadderOnly,
                                               [](const velkor::Caller&, const boost::json::object& args, velkor::Reply reply) {
                                                   reply(boost::json::value(args));
                                               }});
    }
    velkor::VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    std::unique_ptr<velkor::KvStore> store;
    std::unique_ptr<velkor::BridgeHost> host;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // QCoreApplication keeps a reference to argc and needs argv for its whole life, so these are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "bridge_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static World world;
    world.http.holdUnscripted(true);

    // The parity of the input size picks the window label: 11 bytes speak as "main", 10 bytes as
    // "ladder-1". A given input therefore replays under the same label.
    const auto link = world.host->openLink(std::make_shared<NullLink>(), size % 2 ? "main" : "ladder-1");
    world.host->receive(link, R"({"t":"hello","route":"/markets"})");
    // Each line is one message, so one input can exercise a sequence.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    // The bound is inclusive so that a final empty line still counts: "a\n" sends "a" and then "",
    // and an empty input sends one empty message.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        world.host->receive(link, std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    world.vt.advance(100);
    world.host->closeLink(link);
    // The world outlives this call, so stored values are wiped to keep the next input from
    // depending on this one.
    world.store->clear();
    return 0;
}
