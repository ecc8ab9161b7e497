/*
 * Times HTTP requests to two URLs on repeating timers and publishes the results as JSON after each
 * kept answer. Both loops go through measure, which turns a response into a duration or an empty
 * sample. A generation number, raised by every start and stop, lets callbacks recognise that their
 * run is over.
 */
#include "status/LatencySampler.h"

namespace velkor::status {

namespace bj = boost::json;

namespace {

bj::value sampleJson(const LatencySampler::Sample& s) { return s ? bj::value(*s) : bj::value(nullptr); }

} // namespace

LatencySampler::LatencySampler(Deps deps)
    : m_deps(std::move(deps)), m_exchangeTimer(m_deps.timers), m_serverTimer(m_deps.timers)
{
}

LatencySampler::~LatencySampler() { *m_alive = false; }

void LatencySampler::start()
{
    // Cancels the timers and raises the generation before it is captured below, so a restart
    // cannot mix two runs.
    stop();
    m_running = true;
    m_samples.clear();
    m_server.reset();
    publish();
    const std::uint64_t generation = m_generation;
    // The warm-up opens the connection; what it measured would count the
    // handshake, so it is not kept.
    measure(m_deps.exchangeUrl, [this, generation](Sample) {
        if (generation != m_generation)
            return;
        const auto keep = [this, generation] {
            measure(m_deps.exchangeUrl, [this, generation](Sample s) {
                if (generation != m_generation)
                    return;
                m_samples.push_back(s);
                while (m_samples.size() > kKept)
                    m_samples.pop_front();
                publish();
            });
        };
        keep();
        // Armed only once the warm-up has ended, even by failure, so the first kept sample and the
        // 3 s rhythm both count from that answer.
        m_exchangeTimer.startRepeating(kExchangeEveryMs, keep);
    });
    const auto server = [this, generation] {
        measure(m_deps.serverUrl, [this, generation](Sample s) {
            if (generation != m_generation)
                return;
            // A failed request still sets the outer optional, so the slice tells [null], no
            // answer, from [], not measured yet.
            m_server = s;
            publish();
        });
    };
    server();
    m_serverTimer.startRepeating(kServerEveryMs, server);
}

void LatencySampler::stop()
{
    ++m_generation;
    m_running = false;
    m_exchangeTimer.cancel();
    m_serverTimer.cancel();
}

void LatencySampler::measure(const std::string& url, std::function<void(Sample)> done)
{
    HttpRequest request;
    request.url = url;
    request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    request.timeoutMs = kTimeoutMs;
    const Millis began = m_deps.clock.monotonicMs();
    std::weak_ptr<bool> alive = m_alive;
    m_deps.http.send(std::move(request), [this, alive, began, done = std::move(done)](HttpResponse response) {
        // The weak pointer expires with the sampler, so a late answer returns before touching this
        // or done.
        if (!alive.lock())
            return;
        done(response.ok() ? Sample(m_deps.clock.monotonicMs() - began) : Sample());
    });
}

bj::value LatencySampler::sliceValue() const
{
    bj::array samples;
    for (const Sample& s : m_samples)
        samples.push_back(sampleJson(s));
    bj::array server;
    if (m_server)
        server.push_back(sampleJson(*m_server));
    return bj::object{{"amostras", std::move(samples)},
                      {"servidor", std::move(server)},
                      {"indireto", m_deps.indirect ? m_deps.indirect() : false}};
}

void LatencySampler::publish()
{
    if (m_deps.publish)
        m_deps.publish(sliceValue());
}

} // namespace velkor::status
