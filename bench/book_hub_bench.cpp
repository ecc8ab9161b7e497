// Book hub fan-out: one upstream frame handed to 1, 10 and 100 channels (pages and engine sessions), beside a
// bare Boost.JSON parse of the same frame as baseline; and the memory one open channel costs.
#include "book/CentralDoBook.h"
#include "runtime/Http.h"
#include "runtime/VirtualTime.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>

namespace {

using namespace velkor;

// A socket that only keeps its handlers, so the bench can play the exchange.
struct StubWs final : WsConnector {
    struct Connection final : WsConnection {
        void sendText(std::string_view) override {}
        void close(int, std::string_view) override {}
    };
    std::unique_ptr<WsConnection> connect(const std::string&, WsHandlers h) override
    {
        handlers = std::move(h);
        return std::make_unique<Connection>();
    }
    WsHandlers handlers;
};

struct NoHttp final : Http {
    void send(HttpRequest, Done) override {}
};

const std::string kToken = "71321045679252212594626385532706912750332728571942532289631379312455583992563";

// A price_change frame of five changes (about 1.3 KB), the most common market-channel frame.
std::string priceChangeFrame()
{
    std::string out = R"({"market":"0x5f65177b394277fd294cd75650044e32ba009a95022d88a0c1d565897d72f8f1","price_changes":[)";
    for (int i = 0; i < 5; ++i) {
        if (i)
            out += ',';
        out += R"({"asset_id":")" + kToken + R"(","price":"0.)" + std::to_string(40 + i)
            + R"(","size":"1520.25","side":"BUY","hash":"0x7c1d4ef5c0b6a8f1e2d3c4b5a6978877665544332211","best_bid":"0.44","best_ask":"0.46"})";
    }
    out += R"(],"timestamp":"1767225600123","event_type":"price_change"})";
    return out;
}

struct Hub {
    VirtualTime time;
    NoHttp http;
    StubWs ws;
    std::size_t delivered = 0;
    std::size_t bytes = 0;
    book::CentralDoBook central{Runtime{time, time, http, ws}, "wss://market.test/ws/market",
                                [this](const std::string&, std::string payload) {
                                    ++delivered;
                                    bytes += payload.size();
                                }};
};

void fanOut(benchmark::State& state, bool pages)
{
    Hub hub;
    const auto channels = static_cast<int>(state.range(0));
    for (int i = 0; i < channels; ++i) {
        if (pages) {
            hub.central.abrir(book::Dono::pagina("ladder-" + std::to_string(i)), "c", {kToken});
        } else {
            hub.central.abrirSessao("ladder-" + std::to_string(i), {kToken}, [&hub](const book::EventoDoCanal& e) {
                hub.bytes += e.frame ? 1 : 0;
                ++hub.delivered;
            });
        }
    }
    hub.ws.handlers.onOpen();
    hub.delivered = 0; // the "aberto" of each channel
    const std::string frame = priceChangeFrame();
    for (auto _ : state)
        hub.ws.handlers.onText(frame);
    if (hub.delivered != static_cast<std::size_t>(channels) * state.iterations())
        state.SkipWithError("a frame did not reach every channel");
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
    state.counters["per_channel"] = benchmark::Counter(static_cast<double>(state.iterations()) * channels,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FanOutToPages(benchmark::State& state) { fanOut(state, true); }
BENCHMARK(BM_FanOutToPages)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_FanOutToEngineSessions(benchmark::State& state) { fanOut(state, false); }
BENCHMARK(BM_FanOutToEngineSessions)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// Baseline: the same frame parsed once with Boost.JSON into a reused arena, nothing else.
void BM_BareParseBaseline(benchmark::State& state)
{
    const std::string frame = priceChangeFrame();
    std::unique_ptr<unsigned char[]> arena(new unsigned char[64 * 1024]);
    for (auto _ : state) {
        boost::json::monotonic_resource mr(arena.get(), 64 * 1024);
        boost::json::error_code ec;
        auto v = boost::json::parse(frame, ec, &mr);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_BareParseBaseline)->Unit(benchmark::kMicrosecond);

// Heap bytes held per open channel: 1,000 channels on one shared token (one connection), by owner kind.
void memoryPerChannel(benchmark::State& state, bool pages)
{
    constexpr int kChannels = 1000;
    double perChannel = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto hub = std::make_unique<Hub>();
        hub->central.abrir(book::Dono::pagina("main"), "first", {kToken}); // the connection itself is not counted
        hub->ws.handlers.onOpen();
        const std::string label = "ladder-0123456789"; // a label of typical length
        const auto before = mallinfo2().uordblks;
        state.ResumeTiming();
        for (int i = 0; i < kChannels; ++i) {
            if (pages)
                hub->central.abrir(book::Dono::pagina(label + std::to_string(i)), "book", {kToken});
            else
                hub->central.abrirSessao(label, {kToken}, [](const book::EventoDoCanal&) {});
        }
        state.PauseTiming();
        perChannel = static_cast<double>(mallinfo2().uordblks - before) / kChannels;
        hub.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_channel"] = perChannel;
}

void BM_MemoryPerPageChannel(benchmark::State& state) { memoryPerChannel(state, true); }
BENCHMARK(BM_MemoryPerPageChannel)->Iterations(5)->Unit(benchmark::kMicrosecond);

void BM_MemoryPerEngineChannel(benchmark::State& state) { memoryPerChannel(state, false); }
BENCHMARK(BM_MemoryPerEngineChannel)->Iterations(5)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
