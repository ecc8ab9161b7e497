#include "runtime/QtRuntime.h"
#include "support/WaitFor.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace velkor;
using velkor::testing::waitFor;

namespace {

// How the loopback server ends the client's socket.
enum class End { Abort, CloseFrame, MessageThenAbort };

// A connection's owner dropping it from inside its own handlers, as a store does when it reconnects: the socket
// must survive its own signal (the sanitizer build catches a use after free here).
TEST(QtWsConnection, OwnerDropsTheConnectionFromInsideItsHandlers)
{
    for (const End end : {End::Abort, End::CloseFrame, End::MessageThenAbort}) {
        QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QWebSocket* peer = nullptr;
        QObject::connect(&server, &QWebSocketServer::newConnection, [&] { peer = server.nextPendingConnection(); });

        QtWsConnector connector;
        std::unique_ptr<WsConnection> connection;
        bool opened = false;
        int closedCode = 0;
        std::string heard;
        WsHandlers handlers;
        handlers.onOpen = [&] { opened = true; };
        handlers.onText = [&](std::string_view text) {
            heard = std::string(text);
            connection.reset();
        };
        handlers.onClosed = [&](int code, std::string) {
            closedCode = code;
            connection.reset();
        };
        connection = connector.connect("ws://127.0.0.1:" + std::to_string(server.serverPort()), std::move(handlers));
        ASSERT_TRUE(waitFor([&] { return opened && peer; })) << static_cast<int>(end);

        switch (end) {
        case End::Abort: peer->abort(); break;
        case End::CloseFrame: peer->close(QWebSocketProtocol::CloseCodeGoingAway, "bye"); break;
        case End::MessageThenAbort:
            peer->sendTextMessage("last");
            peer->flush();
            break;
        }
        ASSERT_TRUE(waitFor([&] { return !connection; })) << static_cast<int>(end);
        if (end == End::MessageThenAbort) {
            EXPECT_EQ(heard, "last");
            peer->abort();
        } else {
            EXPECT_EQ(closedCode, end == End::Abort ? 1006 : 1001);
        }
        // Let the deferred deletions and any late socket events run.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete peer;
    }
}

} // namespace
