/*
 * Drives the HTTP client over real loopback sockets against a scripted server, and the answer
 * reader on plain strings. The server pops one act per request it has read in full, writes the
 * act's bytes, then keeps, closes or aborts the connection. roundTrip() sends, pumps events until
 * the callback has run and checks that it did not run inside send(). Server and client share one
 * thread, so nothing arrives unless events are processed. The socket tests end with settle(),
 * after their objects are gone where an inner scope holds them.
 */
#include "runtime/HttpAnswerReader.h"
#include "runtime/LeanHttp.h"
#include "support/WaitFor.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using velkor::testing::waitFor;

namespace {

// What the loopback server does after reading a request: answer (or not), then keep, close or drop the connection.
struct Act {
    // Raw bytes, sent as they stand, so a case can hold a broken or unfinished answer. Empty bytes
    // together with Keep make a server that stays silent.
    std::string answer;
    enum End { Keep, Close, Abort } end = Keep;
};

// A loopback HTTP server that follows a script, one act per request it reads, and keeps every request it read.
class ScriptServer {
public:
    ScriptServer()
    {
        // Port 0 lets the system choose a free port, which url() and origin() then read back.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++connections;
                m_peers.push_back(s);
                // The socket is the context object, so the connection to read() ends when the
                // socket is destroyed.
                QObject::connect(s, &QIODevice::readyRead, s, [this, s] { read(s); });
            }
        });
    }
    ~ScriptServer()
    {
        // The sockets may already have been deleted, and the guarded pointers are then null and
        // skipped.
        for (const auto& s : m_peers)
            if (s)
                s->abort();
    }

    std::string url(const std::string& path = "/x") const
    {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + path;
    }
    // The form LeanHttp::connections() is asked with: scheme, host and port, without a path.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()); }
    // The last connection accepted: the test may close it while the client holds it idle.
    QTcpSocket* lastPeer() const { return m_peers.empty() ? nullptr : m_peers.back().data(); }

    // Taken from the front, one per request. When it runs out, the default act answers nothing and
    // leaves the connection open.
    std::deque<Act> script;
    std::vector<std::string> requests; // head and body of each request read, in order
    // Counts connections accepted over the server's life and never goes down, so reuse shows as a
    // number that stays put.
    int connections = 0;

private:
    void read(QTcpSocket* s)
    {
        // TCP does not keep message borders: a request can arrive in pieces, or two in one read.
        // Bytes are gathered per socket until a whole request is there.
        std::string& buffer = m_buffers[s];
        buffer += s->readAll().toStdString();
        for (;;) {
            const auto head = buffer.find("\r\n\r\n");
            if (head == std::string::npos)
                return;
            std::size_t length = 0;
            const auto at = buffer.find("Content-Length: ");
            // Only a length found inside the head counts; the same words in a body, or in a
            // request behind this one, are ignored. The 16 skipped characters are the header name,
            // its colon and the space, and the number ends at the carriage return.
            if (at != std::string::npos && at < head)
                length = std::stoul(buffer.substr(at + 16));
            // The 4 is the blank line's CRLF CRLF. Until the declared body has arrived the bytes
            // stay in the buffer for the next read.
            if (buffer.size() < head + 4 + length)
                return;
            // Recorded before the act runs, so a request whose connection is then dropped is still
            // counted.
            requests.push_back(buffer.substr(0, head + 4 + length));
            buffer.erase(0, head + 4 + length);
            const Act act = script.empty() ? Act{} : script.front();
            if (!script.empty())
                script.pop_front();
            s->write(act.answer.data(), static_cast<qint64>(act.answer.size()));
            // Hands the bytes to the system before a possible abort(), which would discard what is
            // still waiting in the socket's buffer.
            s->flush();
            if (act.end == Act::Close)
                s->disconnectFromHost();
            else if (act.end == Act::Abort)
                s->abort();
            // After a close or an abort, further requests in the buffer are left unread.
            if (act.end != Act::Keep)
                return;
        }
    }

    QTcpServer m_server;
    // Guarded pointers, because the sockets can be deleted while the list still holds them.
    std::vector<QPointer<QTcpSocket>> m_peers;
    std::map<QTcpSocket*, std::string> m_buffers;
};

// Sends one request and waits for its answer; checks that the answer never came inside send().
HttpResponse roundTrip(LeanHttp& http, HttpRequest request)
{
    std::optional<HttpResponse> answer;
    // True only while send() is running. The callback copies it into early, which reveals an
    // answer delivered before send() returned.
    bool inside = true;
    bool early = false;
    http.send(std::move(request), [&](HttpResponse r) {
        early = inside;
        answer = std::move(r);
    });
    inside = false;
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(early) << "answered inside send()";
    // Without an answer the failure is already recorded above, and an empty response lets the
    // caller's own checks run on.
    return answer.value_or(HttpResponse{});
}

// The default body is 11 bytes long, the number the parameterized test looks for in the
// Content-Length header.
HttpRequest post(const std::string& url, std::string body = R"({"order":1})")
{
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = std::move(body);
    r.headers = {{"POLY_API_KEY", "k"}};
    r.trading = true;
    return r;
}

// Lets the sockets' deferred deletions run before the next case (the sanitizer build checks them).
void settle()
{
    // The first call handles pending socket events. Deferred deletions posted outside a running
    // event loop are not reliably handled by it, so the second call sends those explicitly, for
    // all objects.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct OneCase {
    const char* name;
    Act act;
    // A zero in either limit does not expire at once: the plain cases pass 0 for both and still
    // get their answer.
    Millis timeoutMs;
    Millis headersTimeoutMs;
    int status;
    const char* body;
    const char* errorHas; // in the error text when status is 0
};
// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const OneCase& c, std::ostream* os) { *os << c.name; }

class LeanHttpAnswers : public ::testing::TestWithParam<OneCase> {};

// Sends the same POST in each case and lets the table vary what comes back.
TEST_P(LeanHttpAnswers, OneRequestOneAnswer)
{
    const OneCase& c = GetParam();
    {
        // The inner scope destroys client and server before settle() runs, so the deletions they
        // post are covered by it.
        ScriptServer server;
        server.script.push_back(c.act);
        LeanHttp http;
        HttpRequest request = post(server.url());
        request.timeoutMs = c.timeoutMs;
        request.headersTimeoutMs = c.headersTimeoutMs;
        const HttpResponse r = roundTrip(http, request);
        EXPECT_EQ(r.status, c.status) << r.error;
        EXPECT_EQ(r.body, c.body);
        // Status 0 stands for no usable answer, and then the error text is checked. The answered
        // cases each carry the trace header, spelt X-Trace, X-TRACE or x-trace, and one lower-case
        // lookup must find them all.
        if (c.status == 0)
            EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << r.error;
        else
            EXPECT_EQ(r.header("x-trace"), "t1") << "header names compare without case";
        ASSERT_EQ(server.requests.size(), 1u) << "sent once, never again";
        const std::string& seen = server.requests[0];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(seen.rfind("POST /x HTTP/1.1\r\n", 0), 0u) << seen;
        EXPECT_NE(seen.find("\r\nContent-Length: 11\r\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("\r\nPOLY_API_KEY: k\r\n"), std::string::npos) << seen;
    }
    settle();
}

// The chunked case joins 3 bytes and 2 bytes into hello and skips the extension after the
// semicolon. A 100 answer is passed over for the final 201, and a 302 is handed back without being
// followed. Without a length, the close ends the body; with one, a close after 3 of 10 bytes is a
// failure and the partial body is not returned. In whole_time_out the head arrives at once, so the
// 150 ms total limit ends the wait, not the 5000 ms one for headers.
INSTANTIATE_TEST_SUITE_P(
    Table, LeanHttpAnswers,
    ::testing::Values(
        OneCase{"content_length", {"HTTP/1.1 200 OK\r\nX-Trace: t1\r\nContent-Length: 5\r\n\r\nhello"}, 0, 0, 200, "hello", ""},
        OneCase{"chunked",
                {"HTTP/1.1 200 OK\r\nX-TRACE: t1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\n\r\n"},
                0, 0, 200, "hello", ""},
        OneCase{"interim_then_final", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nx-trace: t1\r\nContent-Length: 2\r\n\r\nok"},
                0, 0, 201, "ok", ""},
        OneCase{"body_until_close", {"HTTP/1.1 200 OK\r\nX-Trace: t1\r\n\r\nhello", Act::Close}, 0, 0, 200, "hello", ""},
        OneCase{"client_error_kept", {"HTTP/1.1 400 Bad Request\r\nX-Trace: t1\r\nContent-Length: 13\r\n\r\n{\"error\":\"x\"}"},
                0, 0, 400, "{\"error\":\"x\"}", ""},
        OneCase{"server_error_kept", {"HTTP/1.1 503 Service Unavailable\r\nX-Trace: t1\r\nContent-Length: 4\r\n\r\nbusy"},
                0, 0, 503, "busy", ""},
        OneCase{"redirect_answered_as_is", {"HTTP/1.1 302 Found\r\nX-Trace: t1\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"},
                0, 0, 302, "", ""},
        OneCase{"closed_mid_body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", Act::Close}, 0, 0, 0, "",
                "no answer: the connection closed before the answer was complete"},
        OneCase{"closed_without_answer", {"", Act::Close}, 0, 0, 0, "", "no answer"},
        OneCase{"reset_without_answer", {"", Act::Abort}, 0, 0, 0, "", "no answer"},
        OneCase{"malformed_status", {"HTTP/1.1 2x0 OK\r\n\r\n"}, 0, 0, 0, "", "no answer: malformed status line"},
        OneCase{"headers_time_out", {""}, 0, 100, 0, "", "time-out: no complete answer within 100 ms"},
        OneCase{"whole_time_out", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel"}, 150, 5000, 0, "",
                "time-out: no complete answer within 150 ms"}),
    [](const ::testing::TestParamInfo<OneCase>& p) { return std::string(p.param.name); });

// Proves both that the connection is reused and that the second request is written during send()
// itself.
TEST(LeanHttp, KeepAliveCarriesTheNextRequestWrittenInsideSend)
{
    {
        ScriptServer server;
        server.script = {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"}, {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"}};
        LeanHttp http;
        EXPECT_EQ(roundTrip(http, post(server.url())).body, "a");
        // Counted after the answer, so this is the connection now held idle for the next request.
        ASSERT_EQ(http.connections(server.origin()), 1u);
        QTcpSocket* peer = server.lastPeer();
        ASSERT_TRUE(peer);

        std::optional<HttpResponse> second;
        // Written with no events processed in between. The wait that follows blocks on the
        // server's socket alone, so it succeeds only if send() had already written the bytes
        // itself.
        http.send(post(server.url("/y")), [&](HttpResponse r) { second = std::move(r); });
        // The request is on the wire before the client's event loop runs again.
        ASSERT_TRUE(peer->waitForReadyRead(2000));
        ASSERT_TRUE(waitFor([&] { return second.has_value(); }));
        EXPECT_EQ(second->body, "b");
        EXPECT_EQ(server.connections, 1);
        ASSERT_EQ(server.requests.size(), 2u);
        EXPECT_EQ(server.requests[1].rfind("POST /y HTTP/1.1\r\n", 0), 0u);
    }
    settle();
}

// Covers two ways an idle connection stops being usable: the answer announced its end, or the
// server closed it later.
TEST(LeanHttp, ConnectionCloseAndPeerClosedIdleConnectionsAreNotReused)
{
    {
        ScriptServer server;
        server.script = {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\na"},
                         {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"},
                         {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc"}};
        LeanHttp http;
        EXPECT_EQ(roundTrip(http, post(server.url())).body, "a");
        EXPECT_EQ(roundTrip(http, post(server.url())).body, "b");
        EXPECT_EQ(server.connections, 2) << "Connection: close ends the first connection";

        // The server ends the idle connection; the client sends before its event loop has seen that.
        server.lastPeer()->disconnectFromHost();
        // The third request has to travel on a third connection and reach the server once. Three
        // requests in total show that the attempt on the dead connection did not count twice.
        EXPECT_EQ(roundTrip(http, post(server.url())).body, "c");
        EXPECT_EQ(server.connections, 3);
        EXPECT_EQ(server.requests.size(), 3u);
    }
    settle();
}

// Once a request is written the client cannot know whether the server acted on it, so sending an
// order again could place it twice. The loss must be reported instead.
TEST(LeanHttp, AFailureAfterWritingIsNeverResent)
{
    {
        ScriptServer server;
        server.script = {{"", Act::Close}, {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"}};
        LeanHttp http;
        const HttpResponse lost = roundTrip(http, post(server.url("/order"), R"({"id":"first"})"));
        EXPECT_EQ(lost.status, 0);
        // The prefix tells the caller that the request may have arrived.
        EXPECT_EQ(lost.error.rfind("no answer", 0), 0u) << lost.error;
        // A resend would reach the server before this later request.
        EXPECT_EQ(roundTrip(http, post(server.url("/order"), R"({"id":"later"})")).body, "next");
        ASSERT_EQ(server.requests.size(), 2u);
        EXPECT_NE(server.requests[0].find("first"), std::string::npos);
        EXPECT_NE(server.requests[1].find("later"), std::string::npos);
    }
    settle();
}

// The connection opened ahead must be the one the first request takes, not an extra one beside it.
TEST(LeanHttp, PreconnectOpensTheConnectionTheFirstRequestUses)
{
    {
        ScriptServer server;
        server.script = {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"}};
        LeanHttp http;
        http.preconnect(server.url("/"));
        http.preconnect(server.url("/")); // one is enough
        ASSERT_TRUE(waitFor([&] { return server.connections == 1; }));
        // The client counts the idle connection too, and both preconnect() calls together made
        // just one.
        EXPECT_EQ(http.connections(server.origin()), 1u);
        EXPECT_EQ(roundTrip(http, post(server.url())).body, "a");
        // Still one accepted connection after the request, so the one opened ahead carried it.
        EXPECT_EQ(server.connections, 1);
    }
    settle();
}

// These failures are known early, some before any socket is needed. roundTrip() still insists that
// the callback comes after send() has returned.
TEST(LeanHttp, RefusedAndBadRequestsAnswerStatusZeroOutsideSend)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // Binding and releasing a port yields a number at which nothing is listening once the
        // block ends.
        closedPort = probe.serverPort();
    }
    LeanHttp http;
    const HttpResponse refused = roundTrip(http, post("http://127.0.0.1:" + std::to_string(closedPort) + "/order"));
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
    // The words are kept for failures after writing. A refused connection must read differently,
    // because here the request cannot have been received.
    EXPECT_EQ(refused.error.find("no answer"), std::string::npos) << "nothing was written: " << refused.error;

    HttpRequest injected = post("http://127.0.0.1:1/order");
    // Written out as it stands, this value would end its line and start a second header. The
    // request is refused with the name of the offending header.
    injected.headers.push_back({"X", "a\r\nEvil: 1"});
    EXPECT_EQ(roundTrip(http, injected).error, "invalid header: X");
    EXPECT_EQ(roundTrip(http, post("ftp://127.0.0.1/x")).error, "unsupported scheme: ftp");
    EXPECT_EQ(roundTrip(http, post("http://127.0.0.1/a b")).error.rfind("invalid URL", 0), 0u);
    settle();
}

// The reader fed its input split at every byte gives the same answer as fed at once.
TEST(HttpAnswerReader, SplitAtEveryByte)
{
    struct Case {
        std::string wire;
        // False stands for any outcome other than Done; the loop does not tell More from Failed.
        bool done;
        int status;
        std::string body;
        // Whether the connection may carry another request afterwards. Connection: close forbids
        // it, and so does an HTTP/1.0 answer without keep-alive.
        bool reusable;
    };
    // The last three must not complete: two lengths that disagree, a chunk size that is not hex,
    // and a header line that starts with a space.
    const std::vector<Case> cases{
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "hello", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nT: 1\r\n\r\n", true, 200, "hello", true},
        {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true, 204, "", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", false, 0, "", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 0, "", false},
        {"HTTP/1.1 200 OK\r\n bad\r\n\r\n", false, 0, "", false},
    };
    for (const Case& c : cases) {
        // Both ends are included: a cut at 0 feeds an empty piece first, and a cut at the full
        // size feeds everything at once.
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            HttpAnswerReader reader;
            auto step = reader.feed(std::string_view(c.wire).substr(0, cut));
            // The rest is fed only while the reader wants more, so a finished or failed reader is
            // left alone.
            if (step == HttpAnswerReader::Step::More)
                step = reader.feed(std::string_view(c.wire).substr(cut));
            ASSERT_EQ(step == HttpAnswerReader::Step::Done, c.done) << c.wire << " cut at " << cut;
            if (!c.done)
                continue;
            EXPECT_EQ(reader.response().status, c.status);
            EXPECT_EQ(reader.response().body, c.body);
            EXPECT_EQ(reader.reusable(), c.reusable) << c.wire;
        }
    }
    // The argument marks the answer as one to HEAD, so the declared 5 bytes are not waited for.
    HttpAnswerReader head(true);
    EXPECT_EQ(head.feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), HttpAnswerReader::Step::Done)
        << "an answer to HEAD has no body";
    HttpAnswerReader cut;
    EXPECT_EQ(cut.feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"), HttpAnswerReader::Step::More);
    // Reports that the connection ended with 3 of the 5 bytes read, which turns an unfinished
    // answer into a failed one.
    EXPECT_EQ(cut.end(), HttpAnswerReader::Step::Failed);
}

} // namespace
