/*
 * Drives CentralDoBook, which lets channels of several owners share upstream WebSocket
 * connections, over real loopback sockets. Page channels are opened with abrir and report through
 * the hub's callback, which the fixture parses into events for find to search; an engine session
 * opened with abrirSessao gets its events in its own callback. Tests compare the hub's view,
 * situacao(), with the number of market sockets the simulator reports, so that both ends must
 * agree. Openings that fail or never finish use a closed port or a SilentTcpServer in place of the
 * simulator.
 */
#include "HubLoopback.h"

#include "SimServer.h"
#include "book/CentralDoBook.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace velkor;
using namespace velkor::hubtest;
using book::CentralDoBook;
using book::Dono;

namespace {

// The hub on real sockets: the simulator's market channel over loopback, the production WebSocket client.
class BookHubSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 9;
        config.traders = false;
        server = std::make_unique<sim::SimServer>(config);
        ASSERT_NE(server->start(), 0);
        origin = server->origin().toStdString();
        token = server->simulator().exchange().market(0).tokenIds[0];
        hub = makeHub("ws" + origin.substr(4) + "/ws/market");
    }
    std::unique_ptr<CentralDoBook> makeHub(const std::string& url)
    {
        // Hubs made here all append to the same events list. A payload that does not parse is kept
        // as JSON null, so it still shows up as an event.
        return std::make_unique<CentralDoBook>(live.runtime(), url, [this](const std::string& janela, std::string payload) {
            events.emplace_back(janela, json::parse(payload).value_or(nullptr));
        });
    }
    // Returns the oldest match, as a pointer into the vector. The next event may reallocate it, so
    // use the result before the event loop runs again.
    const json::bj::value* find(const std::string& tipo) const
    {
        for (const auto& [janela, e] : events)
            if (json::stringOf(e, "tipo") == tipo)
                return &e;
        return nullptr;
    }
    // An empty body means GET, anything else is a POST. The HTTP status is not checked; the caller
    // gets the body as it came.
    std::string adminPost(const std::string& path, const std::string& body)
    {
        QNetworkRequest request(QUrl(QString::fromStdString(origin + "/admin" + path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = body.empty() ? nam.get(request) : nam.post(request, QByteArray::fromStdString(body));
        EXPECT_TRUE(waitFor([reply] { return reply->isFinished(); }));
        const std::string out = reply->readAll().toStdString();
        reply->deleteLater();
        return out;
    }
    // Asks the simulator over HTTP, so the event loop runs during the call and hub events can
    // arrive meanwhile. It gives -1 when the field is missing, which no expected count matches.
    std::int64_t marketSockets() { return json::integerOf(*json::parse(adminPost("/state", "")), "market_sockets").value_or(-1); }

    LiveRuntime live;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<CentralDoBook> hub;
    QNetworkAccessManager nam;
    std::vector<std::pair<std::string, json::bj::value>> events;
    std::string origin;
    std::string token;
};

} // namespace

TEST_F(BookHubSimTest, AChannelOpensSubscribesAndReceivesTheBook)
{
    // An empty optional means the open was accepted; the connection itself is made later, hence
    // the wait.
    ASSERT_EQ(hub->abrir(Dono::pagina("ladder-1"), "c", {token}), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return find("msg") != nullptr; }));
    ASSERT_TRUE(find("aberto"));
    // The data field is a string that itself holds JSON, so the frame needs a second parse.
    const auto frame = json::parse(*json::stringOf(*find("msg"), "data"));
    ASSERT_TRUE(frame);
    EXPECT_NE(json::write(*frame).find(token), std::string::npos);
    EXPECT_EQ(hub->situacao().abertas, 1u);
    EXPECT_EQ(marketSockets(), 1);
}

TEST_F(BookHubSimTest, ARefusedEndpointClosesTheChannelsWith1006)
{
    // Listening on port 0 makes the system choose a free port. The probe closes at the end of the
    // block, leaving a port number on which nothing listens.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    auto refused = makeHub("ws://127.0.0.1:" + std::to_string(closedPort) + "/ws/market");
    ASSERT_EQ(refused->abrir(Dono::pagina("main"), "c", {token}), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return find("fechou") != nullptr; }));
    // 1006 is the WebSocket code for a connection that ended without a close frame; it is reported
    // locally and never sent over the wire.
    EXPECT_EQ(json::integerOf(*find("fechou"), "codigo"), 1006);
    const auto reason = json::stringOf(*find("fechou"), "motivo").value_or("");
    // The text after the prefix comes from the client and can differ between systems, so the test
    // only asks that there is some.
    EXPECT_EQ(reason.rfind("não conectou: ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("não conectou: ").size()) << "the client's error text follows";
    EXPECT_EQ(refused->situacao().conexoes, 0u);
}

TEST_F(BookHubSimTest, ASocketDroppedWithoutACloseFrameEndsEveryChannel)
{
    hub->abrir(Dono::pagina("main"), "a", {token});
    hub->abrir(Dono::pagina("ladder-1"), "b", {token});
    // Two owners of the same token share one connection, so both counts settle at 1, not 2.
    // Waiting for both ends ensures there is an established socket to drop.
    ASSERT_TRUE(waitFor([&] { return hub->situacao().abertas == 1 && marketSockets() == 1; }));
    adminPost("/faults/drop", R"({"channel":"market"})");
    ASSERT_TRUE(waitFor([&] { return hub->situacao().conexoes == 0; }));
    int closed = 0;
    for (const auto& [janela, e] : events)
        if (json::stringOf(e, "tipo") == "fechou") {
            ++closed;
            EXPECT_EQ(json::integerOf(e, "codigo"), 1006);
            EXPECT_FALSE(json::stringOf(e, "motivo").value_or("").empty());
        }
    // One close for each channel, although only one socket was lost.
    EXPECT_EQ(closed, 2);
}

TEST_F(BookHubSimTest, AnEngineOwnerEndingItsConnectionClosesTheUpstreamSocket)
{
    int fechou = 0;
    const auto opened = hub->abrirSessao("ladder-1", {token}, [&](const book::EventoDoCanal& e) {
        fechou += e.tipo == book::EventoDoCanal::Tipo::Fechou ? 1 : 0;
    });
    ASSERT_TRUE(waitFor([&] { return marketSockets() == 1 && hub->situacao().abertas == 1; }));
    EXPECT_TRUE(hub->encerrarConexaoDoCanal(Dono::sessao("ladder-1"), opened.canal, 4000, "book mudo"));
    // Checked without waiting, so the owner must have had its close event by the time the call
    // returns. The upstream socket ends later, which is why the next check waits.
    EXPECT_EQ(fechou, 1);
    // The close frame goes out: the exchange side sees its socket end.
    EXPECT_TRUE(waitFor([&] { return marketSockets() == 0; }));
}

TEST(WsOpeningTest, AnOpeningThatNeverFinishesEndsAsACloseWithoutAFrameAtTheLimit)
{
    // The TCP connection succeeds and only the upgrade goes unanswered, so nothing but the
    // connector's own limit can end the opening.
    SilentTcpServer silent;
    const Millis limite = 300;
    QtWsConnector connector(limite);
    bool opened = false;
    std::optional<std::pair<int, std::string>> closed;
    QElapsedTimer clock;
    clock.start();
    WsHandlers h;
    h.onOpen = [&] { opened = true; };
    h.onClosed = [&](int code, std::string reason) {
        EXPECT_FALSE(closed) << "one end only";
        closed.emplace(code, std::move(reason));
    };
    auto socket = connector.connect(silent.wsUrl("/ws/market"), std::move(h));
    ASSERT_TRUE(waitFor([&] { return closed.has_value(); }));
    const Millis after = clock.elapsed();
    // The lower bound rules out an early failure taken for the timeout; the two extra seconds
    // above leave room for a slow machine.
    EXPECT_GE(after, limite);
    EXPECT_LT(after, limite + 2'000);
    EXPECT_FALSE(opened);
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_NE(silent.request().find("Upgrade: websocket"), std::string::npos) << "the upgrade was asked and never answered";
    EXPECT_EQ(closed->first, 1006);
    EXPECT_EQ(closed->second, "tempo esgotado");
    // The predicate never holds, so this simply runs the event loop for 200 ms. A second onClosed
    // in that time would trip the check inside the handler.
    waitFor([] { return false; }, 200); // nothing more arrives
    socket.reset();
}

TEST_F(BookHubSimTest, AHubConnectionWhoseOpeningNeverFinishesClosesItsChannelsAndTheNextOpenTakesAFreshOne)
{
    SilentTcpServer silent;
    // Only the connector is replaced, to get the 300 ms limit; the clock, timers and HTTP stay
    // those of the live runtime. It is declared before the hub so that it outlives it.
    QtWsConnector connector(300);
    std::vector<std::string> closed;
    CentralDoBook stuck(Runtime{live.qt.clock, live.qt.timers, live.qt.http, connector}, silent.wsUrl("/ws/market"),
                        [&](const std::string&, std::string payload) {
                            const auto e = json::parse(payload).value_or(nullptr);
                            if (json::stringOf(e, "tipo") == "fechou")
                                closed.push_back(std::to_string(json::integerOf(e, "codigo").value_or(0)) + " "
                                                 + json::stringOf(e, "motivo").value_or(""));
                        });
    ASSERT_EQ(stuck.abrir(Dono::pagina("ladder-1"), "a", {token}), std::nullopt);
    ASSERT_EQ(stuck.abrir(Dono::pagina("ladder-2"), "b", {token}), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return closed.size() == 2; }));
    // A single timed-out opening closes both channels. The hub puts its own prefix before the
    // connector's reason "tempo esgotado".
    EXPECT_EQ(closed, (std::vector<std::string>{"1006 não conectou: tempo esgotado", "1006 não conectou: tempo esgotado"}));
    EXPECT_EQ(stuck.situacao().conexoes, 0u);
    // The same owner and channel name are accepted again, so the failed opening must have released
    // them.
    ASSERT_EQ(stuck.abrir(Dono::pagina("ladder-1"), "a", {token}), std::nullopt);
    EXPECT_EQ(stuck.situacao().conexoes, 1u);
    // Two accepted sockets in total: one shared by the first two channels and one for the reopened
    // channel. Separate connections for "a" and "b" would have made it three.
    EXPECT_TRUE(waitFor([&] { return silent.accepted() == 2; })) << "a reopened channel starts a fresh connection";
}
