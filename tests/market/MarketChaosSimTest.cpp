// Market data under the simulator's faults, over loopback and in real time. Each scenario is a ladder window
// of its own engine (so each direct one has its own book hub and upstream socket) whose book store is opened
// by `ladder_book_abrir` on the direct transport (through the hub) or the relay, on a token of its own, so
// the faults run side by side within one simulator whose traders keep those books moving. Every 50 ms each
// store's book is compared with the simulator's true book. The bounds asserted are the store's own timers
// plus the connect and fetch times measured in this run, and a fixed allowance for what no timer governs.
// One direct scenario is no fault of the simulator: a second ladder of the same engine, on a market nobody
// trades, shares the busy ladder's hub connection until its silence is cured.
#include "RecordingHttp.h"
#include "RecordingWs.h"

#include "Engine.h"
#include "SimServer.h"
#include "book/BookFoto.h"
#include "config/Endpoints.h"
#include "market/BookStore.h"
#include "market/LadderBook.h"
#include "market/MarketEvent.h"
#include "market/RelayBookFeed.h"
#include "market/SilenceStep.h"
#include "runtime/Json.h"
#include "runtime/QtRuntime.h"
#include "store/StorageKeys.h"
#include "support/FakePage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace velkor;
using namespace velkor::chaos;
using market::BookStatus;
using market::BookStore;
using market::PriceMap;
using market::RelayBookFeed;

namespace {

constexpr Millis kSampleMs = 50;
constexpr Millis kWarmupMs = 1'500;  // live and right this long before the fault
constexpr Millis kSettleMs = 1'000;  // watched this long after recovering
// Ends the run even if some scenario never recovers; the verdict then reports it as a failure.
constexpr Millis kDeadlineMs = 150'000;
// What no timer of the store governs: one sampling period, loopback delivery and timer dispatch on a loaded
// machine. It is also how long a healthy book may lag the simulator while live.
constexpr Millis kSlackMs = 400;
// A measured instant is stamped at most this early against the store's own (event-loop granularity).
constexpr Millis kEarlyMs = 20;

// The longest wait before a reconnection: the base delay plus the whole jitter.
constexpr Millis kReconexaoMaxMs = BookStore::kReconexaoBaseMs + static_cast<Millis>(BookStore::kJitterMs);
constexpr Millis kRelogioJanelaMs = 2 * BookStore::kRelogioMs; // a comparison at most two clock periods apart
// Default-constructed so that the silence limits used in the bounds are the product's defaults,
// not copies of them.
const market::SilenceInput kSilencio{};
// The silence is judged in steps, so a cure may come up to one step after its limit.
const Millis kCuraMaxMs = kSilencio.curaLimiteMs + BookStore::kSilencioPassoMs;
constexpr Millis kDelayDirectMs = book::BookFoto::kLimiteMs + 2'000; // book_foto gives up first
// Must stay under RelayBookFeed::kSnapshotLimiteMs: on the relay the delayed snapshot is expected
// to arrive, not to be given up.
constexpr Millis kDelayRelayMs = 4'000;

// Drop and Freeze act on the socket, Cross, Delay and Fail on the next snapshot, and Quiet injects
// nothing. A new value needs a case in inject, recoveredNow and verdict as well as a name.
enum class Fault { Drop, Freeze, Cross, Delay, Fail, Quiet };

const char* faultName(Fault f)
{
    switch (f) {
    case Fault::Drop: return "closed without a close frame";
    case Fault::Freeze: return "frozen socket answering PONG";
    case Fault::Cross: return "crossed snapshot";
    case Fault::Delay: return "delayed snapshot";
    case Fault::Fail: return "failed snapshot";
    case Fault::Quiet: return "quiet ladder on its connection";
    }
    return "";
}

// A copy of one diagnostic event, with its wall time already moved to the monotonic clock so that
// it can be compared with fetch and socket times.
struct Stamped {
    Millis t; // monotonic
    std::string tag;
    boost::json::value data;
};

// One fault on one transport, with its measurements and verdict. The recorders are declared before
// the engine that is given them, and the pages after it, so destruction goes pages, engine,
// recorders.
struct Scenario {
    Scenario(Fault f, bool d, std::string tok, sim::TokenRef r, Http& innerHttp, WsConnector& innerWs, const Clock& clock)
        : fault(f), direct(d), token(std::move(tok)), ref(r), http(innerHttp, clock), ws(innerWs, clock)
    {
    }
    std::string name() const { return std::string(direct ? "direct" : "relay") + " / " + faultName(fault); }

    Fault fault;
    bool direct;
    std::string token;
    sim::TokenRef ref;
    RecordingHttp http;
    RecordingWs ws;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<velkor::testing::FakePage> page;
    // Not owned: it belongs to the ladder part of the page's session. It stays null if the ladder
    // did not open, and the polling steps then skip the scenario.
    BookStore* store = nullptr;
    market::LadderBook* ladder = nullptr;
    // Fault::Quiet: the quiet market's ladder on the same engine, and whether the busy one left live.
    std::string quietToken;
    std::unique_ptr<velkor::testing::FakePage> quietPage;
    BookStore* quiet = nullptr;
    std::vector<Stamped> quietDiag;
    std::uint64_t quietDiagSeen = 0;
    std::vector<std::string> leftLive;

    std::vector<Stamped> diag;
    std::uint64_t diagSeen = 0;
    BookStatus lastStatus = BookStatus::Offline;
    std::vector<Millis> wentLive; // polls where the status turned live
    // Must stay 0: a store waiting for a snapshot may not call its book live.
    int liveWhileInFlight = 0;
    bool sawCrossedLive = false;

    // The first sample that was live and right. It is not cleared if the book later goes wrong;
    // the warmup counts from here.
    std::optional<Millis> readyAt;
    std::optional<Millis> injectedAt;
    // Sizes of the recorded lists when the fault went in. Entries from these positions on belong
    // to the fault, those before to the warmup.
    std::size_t socketsAtInjection = 0;
    std::size_t fetchesAtInjection = 0;
    std::optional<Millis> recoveredAt;
    // Start of the wrong-while-live stretch now open, empty while the book is right or not live.
    std::optional<Millis> wrongSince;
    std::optional<Millis> lastCorrection;
    // How far sample has read the diagnostics, so that an event is looked at once.
    std::size_t correctionsScanned = 0;
    Millis longestWrongBefore = 0; // while healthy, before the fault
    Millis longestWrong = 0;       // from the fault on
    bool done = false;

    // The verdict.
    std::optional<Millis> detectedAt;
    std::string detectedBy;
    // Both bounds stay 0 until the fault's own verdict sets them, so a verdict that gives up early
    // can't widen what is allowed.
    Millis bound = 0;      // recovery bound from the injection
    Millis wrongBound = 0; // longest wrong-while-live allowed
    std::vector<std::string> failures;
};

// Builds one side of the true book in the store's own map type. Prices go through decimal text and
// the market parser because sameSide compares the keys exactly.
PriceMap truthSide(const sim::Exchange& ex, sim::TokenRef ref, sim::Side side)
{
    PriceMap m;
    for (const auto& l : ex.levels(ref, side))
        m[market::parseDecimal(sim::pipsText(l.price))] = market::parseDecimal(sim::microsText(l.size));
    return m;
}

// Prices must match exactly, while sizes may differ by up to kDiferencaMinima. The size check
// comes first because the loop tests only the first iterator for its end.
bool sameSide(const PriceMap& a, const PriceMap& b)
{
    if (a.size() != b.size())
        return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || std::abs(ia->second - ib->second) > BookStore::kDiferencaMinima)
            return false;
    return true;
}

std::string ms(Millis v) { return std::to_string(v) + " ms"; }

// Drives the scenarios together on one event loop. Scenarios are added first, then execute takes
// them through warmup, injection, recovery and settling and judges them; report and timeline read
// the results afterwards. A scenario's state changes in poll, sample and advance, in that order
// within a pass.
class ChaosRun {
public:
    ChaosRun(QtRuntime& qt, sim::SimServer& server, Endpoints endpoints)
        : m_qt(qt), m_server(server), m_endpoints(std::move(endpoints))
        , m_wallOffset(qt.clock.wallMs() - qt.clock.monotonicMs())
    {
    }

    // Builds the engine over the scenario's own recorders and opens its ladder page. The returned
    // reference survives later additions because the vector holds pointers. A quiet market adds a
    // second page to the same engine, which is what makes the two ladders share a connection.
    Scenario& add(Fault fault, bool direct, std::size_t market, std::optional<std::size_t> quietMarket = std::nullopt)
    {
        const sim::TokenRef ref{market, 0};
        auto s = std::make_unique<Scenario>(fault, direct, m_server.simulator().exchange().tokenId(ref), ref, m_qt.http,
                                            m_qt.ws, m_qt.clock);
        EngineConfig config;
        config.endpoints = m_endpoints;
        QString error;
        s->engine = Engine::create(Runtime{m_qt.clock, m_qt.timers, s->http, s->ws}, config, &error);
        EXPECT_TRUE(s->engine) << error.toStdString();
        // Set before the page opens the book, so that the store is opened on the relay from the
        // start.
        if (!direct)
            s->engine->store().set(keys::kDados, "servidor");
        s->page = std::make_unique<velkor::testing::FakePage>(s->engine->bridge(), "ladder-1", "/ladder");
        s->page->call("ladder_book_abrir", boost::json::object{{"token", s->token}});
        if (auto* session = s->engine->bridge().session("ladder-1"))
            s->ladder = session->part<market::LadderBook>();
        EXPECT_TRUE(s->ladder) << s->name();
        if (quietMarket) {
            s->quietToken = m_server.simulator().exchange().tokenId(sim::TokenRef{*quietMarket, 0});
            s->quietPage = std::make_unique<velkor::testing::FakePage>(s->engine->bridge(), "ladder-2", "/ladder");
            s->quietPage->call("ladder_book_abrir", boost::json::object{{"token", s->quietToken}});
            if (auto* session = s->engine->bridge().session("ladder-2"))
                if (auto* q = session->part<market::LadderBook>())
                    s->quiet = &q->store();
            EXPECT_TRUE(s->quiet) << s->name();
        }
        if (s->ladder) {
            s->store = &s->ladder->store();
            BookStore* store = s->store;
            // Whether a fetch is a load or a comparison is read from the store as the request
            // leaves, since that state may have changed by the time the answer arrives. The later
            // checks on loads and comparisons rest on this mark.
            s->http.onSend = [store](Fetch& f) {
                f.load = store->snapshotInFlight();
                f.cruzadoNaFonte = store->cruzadoNaFonte();
            };
        }
        m_scenarios.push_back(std::move(s));
        return *m_scenarios.back();
    }

    void execute()
    {
        QTimer beat; // wakes the loop so every store is polled at least this often
        // The loop below blocks until an event comes, so without this timer a quiet moment would
        // delay polling, and short status changes could go unseen.
        beat.start(5);
        m_start = now();
        Millis nextSample = m_start;
        while (now() - m_start < kDeadlineMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const Millis t = now();
            bool all = true;
            // Polling comes first because sample reads the diagnostics it collects. Advancing
            // comes last because it acts on the ready and recovered times that sample sets.
            for (auto& s : m_scenarios) {
                poll(*s, t);
                all = all && s->done;
            }
            if (t >= nextSample) {
                // Counted from this pass, not from the planned time, so a late pass is not
                // followed by a burst of samples to catch up.
                nextSample = t + kSampleMs;
                for (auto& s : m_scenarios)
                    sample(*s, t);
            }
            for (auto& s : m_scenarios)
                if (s->store && !s->done)
                    advance(*s, t);
            if (all)
                break;
        }
        m_wall = now() - m_start;
        // Judged after the loop, when the recorded lists no longer grow and the fetch and connect
        // times that the bounds use are known.
        for (auto& s : m_scenarios)
            verdict(*s);
    }

    // One summary line and a table row for each scenario. The worst wrong stretch from the faults
    // stands beside the worst healthy lag, to show how much the faults added.
    std::string report() const
    {
        std::ostringstream out;
        int injected = 0;
        int detected = 0;
        Millis worst = 0;
        Millis healthy = 0;
        for (const auto& s : m_scenarios) {
            injected += s->injectedAt ? 1 : 0;
            detected += s->detectedAt ? 1 : 0;
            worst = std::max(worst, s->longestWrong);
            healthy = std::max(healthy, s->longestWrongBefore);
        }
        out << "market chaos: " << injected << " faults injected, " << detected << " detected, wall " << ms(m_wall)
            << "; longest wrong while live " << ms(worst) << " (healthy lag at most " << ms(healthy) << ")\n";
        // A row whose texts fit their columns takes 128 characters, newline included; snprintf
        // cuts a longer one at the buffer's end.
        char line[256];
        std::snprintf(line, sizeof line, "  %-44s %-30s %10s %12s %14s %10s\n", "scenario", "detected by", "after",
                      "wrong-live", "recovered in", "bound");
        out << line;
        for (const auto& s : m_scenarios) {
            // Times are shown from the injection: a detection at 12,300 for a fault at 12,000
            // prints "300 ms". A dash means that either moment is missing.
            const auto rel = [&](std::optional<Millis> t) { return t && s->injectedAt ? ms(*t - *s->injectedAt) : std::string("-"); };
            std::snprintf(line, sizeof line, "  %-44s %-30s %10s %12s %14s %10s\n", s->name().c_str(),
                          s->detectedBy.empty() ? "-" : s->detectedBy.c_str(), rel(s->detectedAt).c_str(),
                          ms(s->longestWrong).c_str(), rel(s->recoveredAt).c_str(), ms(s->bound).c_str());
            out << line;
        }
        return out.str();
    }

    const std::vector<std::unique_ptr<Scenario>>& scenarios() const { return m_scenarios; }

    // What the store logged and fetched, from the fault on: read when a bound is missed.
    std::string timeline(const Scenario& s) const
    {
        // Without an injection the times count from the start of the run, and fetchesAtInjection
        // is still 0, so the whole run is listed.
        const Millis t0 = s.injectedAt.value_or(m_start);
        std::ostringstream out;
        for (const auto& e : s.diag)
            if (e.t >= t0)
                out << "\n    " << e.t - t0 << " " << e.tag << " " << json::write(e.data);
        for (std::size_t i = s.fetchesAtInjection; i < s.http.fetches.size(); ++i) {
            const Fetch& f = s.http.fetches[i];
            out << "\n    " << f.sent - t0 << " fetch " << (f.load ? "load " : "comparison ") << f.status << " after "
                << (f.answered ? ms(*f.answered - f.sent) : std::string("-"));
        }
        return out.str();
    }

private:
    Millis now() const { return m_qt.clock.monotonicMs(); }

    // Calls the simulator's router directly instead of over HTTP, so the fault is in place when
    // this returns and the request doesn't appear among a scenario's recorded fetches.
    std::string admin(const std::string& path, const std::string& body)
    {
        sim::Request r;
        r.method = "POST";
        r.path = "/admin" + path;
        r.body = body;
        const sim::Reply reply = m_server.simulator().router().handle(r);
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return reply.body;
    }

    void poll(Scenario& s, Millis t)
    {
        if (!s.store)
            return;
        const BookStatus status = s.store->bookStatus();
        // Counted in polls, not in time: a single poll that finds both at once is enough to fail
        // the scenario.
        if (status == BookStatus::Live && s.store->snapshotInFlight())
            ++s.liveWhileInFlight;
        if (status == BookStatus::Live && s.lastStatus != BookStatus::Live)
            s.wentLive.push_back(t);
        // Compares with lastStatus, so it must come before that is updated below. A status that
        // lasts many polls is noted once, when it begins.
        if (s.quiet && s.injectedAt && !s.done && status != BookStatus::Live && status != s.lastStatus)
            s.leftLive.push_back(std::string(market::bookStatusName(status)) + " at " + ms(t - *s.injectedAt));
        s.lastStatus = status;
        // Asks for the flag and for a book that is itself crossed, so the flag alone doesn't count
        // as the crossed snapshot having been installed.
        if (status == BookStatus::Live && s.store->cruzadoNaFonte() && s.store->state().crossed())
            s.sawCrossedLive = true;
        collect(s, "ladder-1", s.diag, s.diagSeen);
        if (s.quiet)
            collect(s, "ladder-2", s.quietDiag, s.quietDiagSeen);
    }

    // Reads by the log's running count, not by ring position: a long run fills the ring and then drops from its front.
    void collect(Scenario& s, const char* label, std::vector<Stamped>& out, std::uint64_t& seen)
    {
        if (auto* session = s.engine->bridge().session(label)) {
            const auto& events = session->diag().events();
            const std::uint64_t recorded = session->diag().recorded();
            // With 500 events in the ring, 1,200 recorded and 1,190 seen, 10 are fresh and
            // positions 490 to 499 are read. If more were recorded than the ring holds, the
            // minimum limits the read to what is still there.
            const std::uint64_t fresh = std::min<std::uint64_t>(recorded - seen, events.size());
            // Log times are wall times, so the offset is taken off: with an offset of 1,000,000, a
            // stamp of 1,000,500 becomes 500 on the monotonic clock.
            for (std::size_t i = events.size() - fresh; i < events.size(); ++i)
                out.push_back({events[i].t - m_wallOffset, events[i].tag, events[i].data.value_or(nullptr)});
            seen = recorded;
        }
    }

    // Compares the store's book with the simulator's and keeps track of wrong stretches. Only a
    // book shown as live can be wrong here: a store that admits it is not live misleads nobody, so
    // leaving live closes the stretch.
    void sample(Scenario& s, Millis t)
    {
        if (!s.store)
            return;
        const sim::Exchange& ex = m_server.simulator().exchange();
        const auto& book = s.store->state();
        const bool right = sameSide(book.bids, truthSide(ex, s.ref, sim::Side::Buy))
            && sameSide(book.asks, truthSide(ex, s.ref, sim::Side::Sell));
        const bool live = s.store->bookStatus() == BookStatus::Live && s.store->isConnected();
        // Files a finished stretch by when it began. With a fault at 10,000, one from 9,980 to
        // 10,090 counts its 110 ms as healthy lag, while one from 10,020 counts against the fault.
        // It reads wrongSince, so a stretch must be open.
        const auto endRun = [&s](Millis until) {
            Millis& longest = s.injectedAt && *s.wrongSince >= *s.injectedAt ? s.longestWrong : s.longestWrongBefore;
            longest = std::max(longest, until - *s.wrongSince);
            s.wrongSince.reset();
        };
        // A comparison's corrective snapshot makes the book the exchange's at that moment: a later wrong
        // stretch (traders moved on) is a new one.
        for (; s.correctionsScanned < s.diag.size(); ++s.correctionsScanned)
            if (s.diag[s.correctionsScanned].tag == "book.conferencia")
                s.lastCorrection = s.diag[s.correctionsScanned].t;
        if (live && !right) {
            // Say the book was wrong from 1,000, was corrected at 1,600 and is wrong again in the
            // sample at 1,650. The first stretch closes with 600 ms and a new one opens at 1,600,
            // instead of one lasting 650 ms.
            if (s.wrongSince && s.lastCorrection && *s.lastCorrection > *s.wrongSince) {
                endRun(*s.lastCorrection);
                s.wrongSince = s.lastCorrection;
            }
            if (!s.wrongSince)
                s.wrongSince = t;
            return;
        }
        // Reached when the book is right or not live; both end the stretch at this sample.
        if (s.wrongSince)
            endRun(t);
        if (!live)
            return;
        if (!s.readyAt)
            s.readyAt = t;
        // Being live and right is not enough by itself, since the book may still look right just
        // after the injection. recoveredNow asks for proof that belongs to the fault.
        if (s.injectedAt && !s.recoveredAt && recoveredNow(s))
            s.recoveredAt = t;
    }

    const Stamped* diagAfter(const Scenario& s, const std::string& tag, Millis from, const char* key = nullptr,
                             const char* value = nullptr) const
    {
        return diagIn(s.diag, tag, from, key, value);
    }

    // Gives the first match in log order, or null. The pointer goes into the vector, so it must
    // not be kept across a poll, which may append and move the events.
    static const Stamped* diagIn(const std::vector<Stamped>& diag, const std::string& tag, Millis from,
                                 const char* key = nullptr, const char* value = nullptr)
    {
        for (const auto& e : diag)
            if (e.t >= from && e.tag == tag && (!key || json::stringOf(e.data, key) == value))
                return &e;
        return nullptr;
    }

    // Snapshot loads (not comparisons) asked since the fault.
    std::vector<const Fetch*> loads(const Scenario& s) const
    {
        // The pointers go into the recorded list, so callers use them at once and don't keep them
        // while the loop still runs.
        std::vector<const Fetch*> out;
        for (std::size_t i = s.fetchesAtInjection; i < s.http.fetches.size(); ++i)
            if (s.http.fetches[i].load)
                out.push_back(&s.http.fetches[i]);
        return out;
    }

    // A socket opened after the fault (a reconnection).
    const Socket* reopened(const Scenario& s) const
    {
        // A connection attempt that did not open is passed over, so the result is the first that
        // succeeded.
        for (std::size_t i = s.socketsAtInjection; i < s.ws.sockets.size(); ++i)
            if (s.ws.sockets[i].opened)
                return &s.ws.sockets[i];
        return nullptr;
    }

    // Called on a live and right sample after the fault: has the fault's recovery happened?
    bool recoveredNow(const Scenario& s) const
    {
        switch (s.fault) {
        case Fault::Drop:
        case Fault::Freeze:
            // A frozen direct book can be live and right through comparisons alone, so a new open
            // socket is what shows that the link itself recovered.
            return reopened(s) != nullptr;
        case Fault::Cross:
            // The mark must have started after the fault and be gone now. Testing only that it is
            // gone would also hold before the crossed snapshot arrived.
            return diagAfter(s, "book.cruzadoNaFonte", *s.injectedAt, "estado", "comecou") && !s.store->cruzadoNaFonte();
        case Fault::Delay:
        case Fault::Fail: {
            // A load answered with 200 is needed, because the failed or abandoned one doesn't
            // bring a book.
            const auto l = loads(s);
            return std::any_of(l.begin(), l.end(), [](const Fetch* f) { return f->answered && f->status == 200; });
        }
        case Fault::Quiet:
            return heardAfterCure(s) && s.quiet->bookStatus() == BookStatus::Live && !s.quiet->snapshotInFlight();
        }
        return false;
    }

    void advance(Scenario& s, Millis t)
    {
        if (!s.injectedAt) {
            // A snapshot fault must meet the load the store starts now, not a comparison already on its way.
            const bool quiet = s.http.outstanding() == 0 && s.store->bookStatus() == BookStatus::Live;
            // Three conditions: the book was first right at least the warmup ago, it is live now,
            // and no request is on its way.
            if (s.readyAt && t >= *s.readyAt + kWarmupMs && quiet)
                inject(s, t);
            return;
        }
        // The extra second lets a relapse just after the recovery still count in the wrong
        // stretches and status polls.
        if (s.recoveredAt && t >= *s.recoveredAt + kSettleMs)
            s.done = true;
    }

    // Notes the positions in the recorded lists before the fault acts, so that whatever it causes
    // falls after them. The socket faults return from their case; the snapshot faults go on to the
    // resync at the end.
    void inject(Scenario& s, Millis t)
    {
        s.injectedAt = t;
        s.socketsAtInjection = s.ws.sockets.size();
        s.fetchesAtInjection = s.http.fetches.size();
        // The simulator names the two feeds differently: "market" for direct sockets and
        // "orderbook" for the relay's.
        const std::string channel = s.direct ? "market" : "orderbook";
        const std::string token = "\"token_id\":\"" + s.token + "\"";
        switch (s.fault) {
        case Fault::Drop:
            // Exactly one socket must match. With 0 there would be no fault to detect, and with
            // more the fault would reach beyond this scenario.
            EXPECT_EQ(json::integerOf(*json::parse(admin("/faults/drop", R"({"channel":")" + channel + "\"," + token + "}")), "dropped"), 1)
                << s.name();
            return;
        case Fault::Freeze:
            EXPECT_EQ(json::integerOf(*json::parse(admin("/faults/freeze", R"({"channel":")" + channel + "\"," + token + "}")), "frozen"), 1)
                << s.name();
            return;
        case Fault::Cross:
            admin("/faults/snapshot", R"({"mode":"cross",)" + token + "}");
            break;
        case Fault::Delay:
            admin("/faults/snapshot",
                  R"({"mode":"delay","ms":)" + std::to_string(s.direct ? kDelayDirectMs : kDelayRelayMs) + "," + token + "}");
            break;
        case Fault::Fail:
            admin("/faults/snapshot", R"({"mode":"fail","status":500,)" + token + "}");
            break;
        case Fault::Quiet:
            return; // the quiet market is the fault: its silence began when its ladder opened
        }
        // Asked for after the fault is set, so that the load it starts is the one to meet it.
        // Without it the store might not fetch a snapshot for a long time.
        s.store->ressincronizar();
    }

    // The slowest successful fetch since the fault, used to widen bounds by what the network
    // really cost. Failed and unanswered fetches are left out; with none left the result is 0.
    Millis maxFetch(const Scenario& s, bool comparisons) const
    {
        Millis m = 0;
        for (std::size_t i = s.fetchesAtInjection; i < s.http.fetches.size(); ++i) {
            const Fetch& f = s.http.fetches[i];
            if (f.answered && f.status == 200 && (!comparisons || !f.load))
                m = std::max(m, *f.answered - f.sent);
        }
        return m;
    }

    // The first poll at which the store turned live at or after t.
    std::optional<Millis> liveFrom(const Scenario& s, Millis t) const
    {
        for (const Millis l : s.wentLive)
            if (l >= t)
                return l;
        return std::nullopt;
    }

    void fail(Scenario& s, const std::string& what) { s.failures.push_back(what); }

    // Both ends are allowed. The lower one matters as much as the upper: a timer that fires too
    // soon is a failure too.
    void within(Scenario& s, const std::string& what, Millis value, Millis lo, Millis hi)
    {
        if (value < lo || value > hi)
            fail(s, what + " took " + ms(value) + ", expected " + ms(lo) + " to " + ms(hi));
    }

    void verdict(Scenario& s)
    {
        if (!s.injectedAt) {
            fail(s, "never live and right, so the fault was never injected");
            return;
        }
        const Millis t0 = *s.injectedAt;
        if (s.liveWhileInFlight > 0)
            fail(s, "live while a snapshot was in flight at " + std::to_string(s.liveWhileInFlight) + " polls");
        // The fault's own verdict sets the detection and the two bounds, so it must run before the
        // general checks below. If it returns early the bounds remain 0, and those checks will
        // usually fail beside the specific message.
        switch (s.fault) {
        case Fault::Drop: verdictReconnect(s, t0); break;
        case Fault::Freeze: verdictFreeze(s, t0); break;
        case Fault::Cross: verdictCross(s, t0); break;
        case Fault::Delay: verdictDelay(s, t0); break;
        case Fault::Fail: verdictFail(s, t0); break;
        case Fault::Quiet: verdictQuiet(s, t0); break;
        }
        if (!s.recoveredAt)
            fail(s, "never live and right again");
        else if (*s.recoveredAt - t0 > s.bound)
            fail(s, "recovered in " + ms(*s.recoveredAt - t0) + ", bound " + ms(s.bound));
        // Only stretches that began at or after the fault are held against this bound; the healthy
        // lag is reported but not judged here.
        if (s.longestWrong > s.wrongBound)
            fail(s, "wrong while live for " + ms(s.longestWrong) + ", bound " + ms(s.wrongBound));
    }

    // Reopen plus the first snapshot after it: the measured costs a reconnection adds to the store's timers.
    Millis reopenAndSnapshot(Scenario& s)
    {
        const Socket* r = reopened(s);
        if (!r)
            return 0;
        // From the connection attempt to the opening. An attempt at 5,000 that opens at 5,030 and
        // is live at 5,090 costs 30 plus 60, so 90 ms.
        const Millis reopen = *r->opened - r->connected;
        const auto live = liveFrom(s, *r->opened);
        return reopen + (live ? *live - *r->opened : 0);
    }

    // Follows a dropped socket through three moments: the store hears the close, tries again
    // within its delay and turns live on the new connection. The wait must also reach the base
    // delay, so an immediate reconnection fails.
    void verdictReconnect(Scenario& s, Millis t0)
    {
        const Stamped* fechou = diagAfter(s, "book.fechou", t0);
        if (!fechou) {
            fail(s, "the store never heard its socket close");
            return;
        }
        s.detectedAt = fechou->t;
        s.detectedBy = "book.fechou " + std::to_string(json::integerOf(fechou->data, "codigo").value_or(0));
        within(s, "noticing the drop", fechou->t - t0, 0, kSlackMs);
        if (const Socket* r = reopened(s))
            within(s, "reconnecting after the close", r->connected - fechou->t, BookStore::kReconexaoBaseMs - kEarlyMs,
                   kReconexaoMaxMs + kSlackMs);
        s.bound = kReconexaoMaxMs + reopenAndSnapshot(s) + kSlackMs;
        // The close is noticed at once, so the book should stop being live before it can drift
        // further than the normal lag.
        s.wrongBound = kSlackMs;
    }

    void verdictFreeze(Scenario& s, Millis t0)
    {
        // Reporting and curing are separate steps with separate limits, and both must appear in
        // the log.
        const Stamped* silencio = diagAfter(s, "book.silencio", t0, "tipo", "comecou");
        const Stamped* cura = diagAfter(s, "book.silencio.cura", t0);
        if (!silencio || !cura) {
            fail(s, "the silence was not reported and cured");
            return;
        }
        s.detectedAt = silencio->t;
        s.detectedBy = "book.silencio comecou";
        // A missing field gives -1, which lies below the lower limits and so fails the check
        // instead of passing as zero.
        const auto mudo = [](const Stamped* e) { return json::integerOf(e->data, "mudoHaMs").value_or(-1); };
        // Uses the silence the store measured itself, since that counts from its last frame and
        // not from the injection.
        within(s, "reporting the silence (mudoHaMs)", mudo(silencio), kSilencio.limiteMs,
               kSilencio.limiteMs + BookStore::kSilencioPassoMs + kSlackMs);
        within(s, "curing the silence (mudoHaMs)", mudo(cura), kSilencio.curaLimiteMs, kCuraMaxMs + kSlackMs);
        // The lower end is 0 because the socket may have been silent for a while before it was
        // frozen.
        within(s, "the cure after the freeze", cura->t - t0, 0, kCuraMaxMs + kSlackMs);
        // The worst case in order: the cure comes as late as allowed, the reconnection waits its
        // longest delay, and then the connection and first snapshot take their measured time.
        s.bound = kCuraMaxMs + kReconexaoMaxMs + reopenAndSnapshot(s) + kSlackMs;
        // On the direct transport comparisons go on correcting the book while the socket is
        // frozen, so it may be wrong only for the clock window plus a fetch. On the relay nothing
        // is expected to correct it before the cure, hence the longer bound.
        if (s.direct) {
            int corrections = 0;
            for (const auto& e : s.diag)
                corrections += e.t >= t0 && e.t < cura->t && e.tag == "book.conferencia" ? 1 : 0;
            if (corrections == 0)
                fail(s, "no comparison corrected the frozen book");
            s.wrongBound = kRelogioJanelaMs + maxFetch(s, true) + kSlackMs;
        } else {
            s.wrongBound = kCuraMaxMs + kSlackMs;
        }
    }

    void verdictCross(Scenario& s, Millis t0)
    {
        const Stamped* cruzou = diagAfter(s, "book.cruzadoNaFonte", t0, "estado", "comecou");
        if (!cruzou) {
            fail(s, "the crossed snapshot was not marked cruzadoNaFonte");
            return;
        }
        s.detectedAt = cruzou->t;
        s.detectedBy = "book.cruzadoNaFonte comecou";
        if (!s.sawCrossedLive)
            fail(s, "the crossed snapshot was never installed as the live book");
        const auto l = loads(s);
        // Checks the space between neighbouring loads, but only when the later one was sent while
        // the source was marked crossed. Starting at 1 gives each load looked at a predecessor.
        for (std::size_t i = 1; i < l.size(); ++i)
            if (l[i]->cruzadoNaFonte && l[i]->sent - l[i - 1]->sent < BookStore::kEspacoCruzadoNaFonteMs - kEarlyMs)
                fail(s, "two resyncs " + ms(l[i]->sent - l[i - 1]->sent) + " apart while crossed at the source");
        const Millis fetch = maxFetch(s, false);
        // Direct: a comparison replaces it within two clock periods; relay: the resync the spacing allows.
        const Millis replace = s.direct ? (cruzou->t - t0) + kRelogioJanelaMs : BookStore::kEspacoCruzadoNaFonteMs;
        s.bound = replace + fetch + kSlackMs;
        // The crossed book is installed and shown as live, so it may be wrong for the whole
        // recovery, unlike the faults that take the store out of live.
        s.wrongBound = s.bound;
    }

    void verdictDelay(Scenario& s, Millis t0)
    {
        const auto l = loads(s);
        if (l.empty()) {
            fail(s, "no snapshot load after the fault");
            return;
        }
        // The store has no live book while it waits for a load, so a slow answer must not add to
        // the wrong time.
        s.wrongBound = kSlackMs;
        if (!s.direct) {
            s.detectedAt = l[0]->answered;
            s.detectedBy = "resync in flight";
            if (l[0]->answered)
                within(s, "the delayed snapshot", *l[0]->answered - l[0]->sent, kDelayRelayMs - kEarlyMs,
                       RelayBookFeed::kSnapshotLimiteMs);
            // The bound follows the answer that was measured: sent at the fault and answered 4,050
            // ms later, it allows 4,050 ms plus the slack. Without an answer only the slack is
            // left.
            s.bound = (l[0]->answered ? *l[0]->answered - t0 : 0) + kSlackMs;
            return;
        }
        const Stamped* falhou = diagAfter(s, "book.snapshot.falhou", t0);
        // Here the delay outlasts the fetch's own limit, so the first load must be given up and a
        // second one sent. The checks below time both steps.
        if (!falhou || l.size() < 2) {
            fail(s, "book_foto did not give up and retry");
            return;
        }
        s.detectedAt = falhou->t;
        s.detectedBy = "book.snapshot.falhou";
        within(s, "book_foto giving up", falhou->t - l[0]->sent, book::BookFoto::kLimiteMs - kEarlyMs,
               book::BookFoto::kLimiteMs + kSlackMs);
        within(s, "the retry after giving up", l[1]->sent - falhou->t, BookStore::kFalhaAtrasoMs - kEarlyMs,
               BookStore::kFalhaAtrasoMs + kSlackMs);
        s.bound = (l[1]->sent - t0) + (l[1]->answered ? *l[1]->answered - l[1]->sent : 0) + kSlackMs;
    }

    void verdictFail(Scenario& s, Millis t0)
    {
        const auto l = loads(s);
        const Stamped* falhou = diagAfter(s, "book.snapshot.falhou", t0);
        if (!falhou || l.size() < 2 || !l[0]->answered) {
            fail(s, "the failed snapshot was not retried");
            return;
        }
        s.detectedAt = falhou->t;
        s.detectedBy = "book.snapshot.falhou";
        // The retry waits for the later of two times: the failure delay after the answer and the
        // normal spacing after the request. If those were 1,000 and 2,000 ms, a load sent at 0 and
        // answered at 10 would be retried at 2,000, not at 1,010.
        const Millis expected = std::max(*l[0]->answered + BookStore::kFalhaAtrasoMs, l[0]->sent + BookStore::kEspacoMs);
        within(s, "the retry after the failure (from the failure)", l[1]->sent - *l[0]->answered,
               expected - *l[0]->answered - kEarlyMs, expected - *l[0]->answered + kSlackMs);
        // Uses the expected retry time, not the measured one, so a late retry eats into the slack
        // instead of moving the bound.
        s.bound = (expected - t0) + (l[1]->answered ? *l[1]->answered - l[1]->sent : 0) + kSlackMs;
        s.wrongBound = kSlackMs;
    }

    // The quiet ladder applied a feed frame after its cure: the renewed subscription's book.
    bool heardAfterCure(const Scenario& s) const
    {
        const Stamped* cura = diagIn(s.quietDiag, "book.silencio.cura", *s.injectedAt);
        // The cure's log entry holds the event count at that moment, so a higher count now means
        // that something arrived afterwards.
        return cura && s.quiet->eventos() > static_cast<std::uint64_t>(json::integerOf(cura->data, "eventos").value_or(0));
    }

    // Judges two ladders on one connection. The quiet one must be cured by renewing its own token,
    // and the busy one must not notice: no status change, no closed link and no new socket.
    void verdictQuiet(Scenario& s, Millis t0)
    {
        const Stamped* cura = diagIn(s.quietDiag, "book.silencio.cura", t0);
        if (!cura) {
            fail(s, "the quiet ladder's silence was not cured");
            return;
        }
        s.detectedAt = cura->t;
        s.detectedBy = "book.silencio.cura (quiet)";
        // The field must be present, a boolean and true; anything else counts as a cure that ended
        // the connection.
        const auto* renovado = json::member(cura->data, "renovado");
        if (!renovado || !renovado->is_bool() || !renovado->get_bool())
            fail(s, "the quiet ladder's cure ended the shared connection instead of renewing its token alone");
        within(s, "curing the quiet ladder (mudoHaMs)", json::integerOf(cura->data, "mudoHaMs").value_or(-1), kSilencio.curaLimiteMs,
               kCuraMaxMs + kSlackMs);
        if (!heardAfterCure(s))
            fail(s, "the quiet ladder heard nothing after its token was renewed");
        for (const auto& l : s.leftLive)
            fail(s, "the busy ladder left live: " + l);
        if (diagAfter(s, "book.fechou", t0))
            fail(s, "the busy ladder's link closed");
        // An equal count shows that no socket was created, not even one that failed to open.
        if (s.ws.sockets.size() != s.socketsAtInjection)
            fail(s, "a new hub connection was opened");
        // The quiet one's silence began before the injection, at its last frame.
        s.bound = kCuraMaxMs + maxFetch(s, false) + kSlackMs;
        s.wrongBound = kSlackMs;
    }

    QtRuntime& m_qt;
    sim::SimServer& m_server;
    Endpoints m_endpoints;
    // Measured once at construction and applied to the log times of the whole run, so those times
    // line up only while the wall clock isn't stepped.
    Millis m_wallOffset;
    Millis m_start = 0;
    Millis m_wall = 0;
    std::vector<std::unique_ptr<Scenario>> m_scenarios;
};

} // namespace

TEST(MarketChaosSimTest, EveryFaultIsDetectedAndRecoveredWithinTheStoresOwnBounds)
{
    // Declared before the server and the run, so it outlives both; the scenarios' engines and
    // recorders use its clock and network.
    QtRuntime qt;
    sim::SimConfig config;
    config.seed = 23;
    config.traderRate = 60;
    config.tickChangeEveryMs = 0;
    config.catalogueRefreshMs = 0;
    sim::SimServer server(config);
    ASSERT_NE(server.start(), 0);
    sim::Exchange& ex = server.simulator().exchange();

    // Plain markets on a 0.01 tick, one per scenario; the traders act on these only, and one more stays quiet.
    std::vector<std::size_t> markets;
    // Twelve are needed: five faults on two transports take ten, the quiet scenario's busy ladder
    // takes one and its quiet ladder the last.
    for (std::size_t m = 0; m < ex.marketCount() && markets.size() < 12; ++m)
        if (!ex.market(m).negRisk && ex.book(m).tick() == 100)
            markets.push_back(m);
    ASSERT_EQ(markets.size(), 12u);
    const std::size_t quietMarket = markets.back();
    // Taken out before the traders are given their markets, because trading there would break the
    // silence that the scenario depends on.
    markets.pop_back();
    server.simulator().traders().focus(markets);

    std::string error;
    const auto endpoints = Endpoints::fromManifest(server.simulator().router().manifest(), error);
    ASSERT_TRUE(endpoints) << error;
    ChaosRun run(qt, server, *endpoints);
    // Hands each scenario its own market: positions 0 to 9 go to the paired faults and 10 to the
    // quiet scenario, so a token's fault can't reach another scenario's book.
    std::size_t next = 0;
    for (const Fault fault : {Fault::Drop, Fault::Freeze, Fault::Cross, Fault::Delay, Fault::Fail})
        for (const bool direct : {true, false})
            run.add(fault, direct, markets[next++]);
    run.add(Fault::Quiet, true, markets[next++], quietMarket);
    run.execute();
    std::printf("%s", run.report().c_str());
    // One expectation for each scenario, so a failing one doesn't hide the others, and its message
    // carries the timeline from its fault on.
    for (const auto& s : run.scenarios()) {
        std::string all;
        for (const auto& f : s->failures)
            all += "\n  " + f;
        EXPECT_TRUE(s->failures.empty()) << s->name() << ":" << all << "\n  timeline:" << run.timeline(*s);
    }
}
