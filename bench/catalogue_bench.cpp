// A catalogue of the real one's size: the simulator's large world (5,000 more events) served in-process to the
// engine's catalogue, which loads its parts and models every event and market as the markets page reads them
// (the slice's publication), beside the bare JSON parse of the same texts in the same run. Before the runs it
// prints the resident memory a loaded catalogue adds beside the size of its text.
#include "ResidentMemory.h"
#include "SimConfig.h"
#include "Simulator.h"

#include "catalog/CatalogueService.h"
#include "catalog/CatalogueSource.h"
#include "config/Endpoints.h"
#include "runtime/VirtualTime.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

using namespace velkor;
namespace bj = boost::json;

constexpr std::size_t kExtraEvents = 5'000;

struct NoSink final : sim::FeedSink {
    void sendText(sim::SocketId, const std::string&) override {}
    void abort(sim::SocketId) override {}
    void close(sim::SocketId, int, std::string_view) override {}
};

// The simulator's routes without sockets: each answer delivered on the next turn of the virtual clock.
class RouterHttp final : public Http {
public:
    RouterHttp(sim::Router& router, Timers& timers) : m_router(router), m_timers(timers) {}
    void send(HttpRequest request, Done done) override
    {
        const QUrl url(QString::fromStdString(request.url));
        sim::Request r;
        r.method = request.method;
        r.path = url.path().toStdString();
        for (const auto& [k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            r.query.emplace_back(k.toStdString(), v.toStdString());
        r.headers = request.headers;
        sim::Reply reply = m_router.handle(r);
        auto response = std::make_shared<HttpResponse>();
        response->status = reply.status;
        response->body = std::move(reply.body);
        response->headers = std::move(reply.headers);
        m_timers.start(0, [done = std::move(done), response] { done(std::move(*response)); });
    }

private:
    sim::Router& m_router;
    Timers& m_timers;
};

struct World {
    VirtualTime vt;
    NoSink sink;
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<RouterHttp> http;
    Endpoints endpoints;
    std::vector<std::string> texts; // every part's body
    std::size_t markets = 0;

    World()
    {
        sim::SimConfig config;
        config.seed = 7;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        config.extraEvents = kExtraEvents;
        sim = std::make_unique<sim::Simulator>(config, vt, vt, sink);
        sim->router().setOrigin("http://127.0.0.1:1");
        std::string error;
        endpoints = *Endpoints::fromManifest(sim->router().manifest(), error);
        http = std::make_unique<RouterHttp>(sim->router(), vt);
        for (std::size_t p = 0; p < sim->catalogue().partCount(); ++p) {
            sim::Request r;
            r.query = {{"parte", std::to_string(p)}};
            texts.push_back(sim->catalogue().part(r).body);
        }
        markets = sim->exchange().marketCount();
    }
    std::size_t textBytes() const
    {
        std::size_t n = 0;
        for (const auto& t : texts)
            n += t.size();
        return n;
    }
};

World& world()
{
    static World w;
    return w;
}

// A fresh engine catalogue (no entity tags cached) loaded to its end.
struct Loaded {
    catalog::CatalogueSource source;
    catalog::CatalogueService service;
    explicit Loaded(World& w)
        : source(catalog::CatalogueSource::Deps{w.vt, w.vt, *w.http, [&w] { return w.endpoints.velkor; }, w.endpoints.gamma,
                                                [] { return false; }, [](Millis) { return 0; },
                                                [](std::string_view, bj::value) {}}),
          service(catalog::CatalogueService::Deps{source, w.vt, w.vt, [](Millis) { return 0; },
                                                  [](std::string_view, bj::value) {}})
    {
        service.refresh();
        while (service.loading())
            w.vt.advance(1);
    }
};

void BM_ParseTexts(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state)
        for (const auto& t : w.texts)
            benchmark::DoNotOptimize(bj::parse(t));
    state.counters["bytes"] = static_cast<double>(w.textBytes());
}
BENCHMARK(BM_ParseTexts)->Unit(benchmark::kMillisecond);

void BM_LoadAndModel(benchmark::State& state)
{
    World& w = world();
    std::size_t events = 0;
    for (auto _ : state) {
        Loaded loaded(w); // its last publication modelled every event
        events = loaded.service.eventCount();
    }
    state.counters["events"] = static_cast<double>(events);
    state.counters["markets"] = static_cast<double>(w.markets);
}
BENCHMARK(BM_LoadAndModel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    World& w = world();
    {
        // Memory: the process before and after one loaded catalogue (the simulator's own world is already built).
        malloc_trim(0); // what is held, not what the allocator kept after freeing
        const long before = residentKiB();
        auto loaded = std::make_unique<Loaded>(w);
        malloc_trim(0);
        const long after = residentKiB();
        std::printf("catalogue: %zu events, %zu markets, %zu parts, %.1f MiB of JSON text; resident memory added by the "
                    "loaded catalogue %.1f MiB (%.2f x the text)\n",
                    loaded->service.eventCount(), w.markets, w.texts.size(), w.textBytes() / 1048576.0,
                    (after - before) / 1024.0, (after - before) * 1024.0 / static_cast<double>(w.textBytes()));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
