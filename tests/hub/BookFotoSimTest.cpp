/*
 * Fetches order books through BookFoto over real loopback sockets and checks the text handed to
 * the caller. The fixture starts a simulator, takes a token from its first market and points
 * BookFoto at the /clob path; fetch turns the asynchronous buscar into a result the test can wait
 * for. A good answer carries the body as its text, while a failed one carries "status|detail",
 * with 0 as the status when no complete answer arrived. Delays are injected through the
 * simulator's /admin path, and malformed answers come from a RawHttpServer.
 */
#include "HubLoopback.h"

#include "SimServer.h"
#include "book/BookFoto.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <optional>

using namespace velkor;
using namespace velkor::hubtest;
using book::BookFoto;

namespace {

// book_foto against the simulator on loopback, through the production HTTP client.
class BookFotoSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::SimConfig config;
        config.seed = 5;
        config.traders = false;
        server = std::make_unique<sim::SimServer>(config);
        // start() yields 0 on failure, and the origin is read only after it because the address
        // depends on the running server.
        ASSERT_NE(server->start(), 0);
        origin = server->origin().toStdString();
        token = server->simulator().exchange().market(0).tokenIds[0];
        foto = std::make_unique<BookFoto>(live.runtime(), origin + "/clob");
    }

    // Waits until the callback has filled the result. A timeout records a failure and returns an
    // empty optional, so callers assert on it before dereferencing.
    std::optional<BookFoto::Resultado> fetch(BookFoto& f, const std::string& t, int waitMs = 5000)
    {
        std::optional<BookFoto::Resultado> out;
        f.buscar(t, [&out](BookFoto::Resultado r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }, waitMs));
        return out;
    }
    // An ASSERT in here leaves this helper only; the calling test carries on, though it is marked
    // as failed.
    void admin(const std::string& path, const std::string& body)
    {
        QNetworkRequest request(QUrl(QString::fromStdString(origin + "/admin" + path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = nam.post(request, QByteArray::fromStdString(body));
        ASSERT_TRUE(waitFor([reply] { return reply->isFinished(); }));
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << reply->readAll().toStdString();
        reply->deleteLater();
    }

    // Members are destroyed in reverse order, so foto goes before the server it talks to and the
    // runtime it was built on.
    LiveRuntime live;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<BookFoto> foto;
    QNetworkAccessManager nam;
    std::string origin;
    std::string token;
};

} // namespace

TEST_F(BookFotoSimTest, TheBookComesBackAsTheExchangeWroteIt)
{
    const auto r = fetch(*foto, token);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->ok) << r->texto;
    const auto book = json::parse(r->texto);
    ASSERT_TRUE(book);
    EXPECT_EQ(json::stringOf(*book, "asset_id"), token);
    EXPECT_TRUE(json::member(*book, "bids")->is_array());
}

TEST_F(BookFotoSimTest, AnUnknownTokenIsTheStatusAndTheJsonBody)
{
    const auto r = fetch(*foto, "123456789");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->texto, R"(404|{"error":"No orderbook exists for the requested token id"})");
    // The prefix makes the token more than plain digits. It is refused with 400 and a plain
    // message, not with the JSON body that an unknown but numeric token gets.
    const auto refused = fetch(*foto, "0x" + token);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->texto, "400|token inválido");
}

TEST_F(BookFotoSimTest, EmptyAndNonUtf8BodiesFromALoopbackServer)
{
    // Each byte that is not valid UTF-8 becomes U+FFFD (EF BF BD): \xff can never occur, and \xc3
    // opens a two-byte sequence that the quote after it breaks, so two replacements are expected.
    // The last case announces 100 bytes but sends 8 before closing, which must count as a failure
    // with status 0 even though a 200 line was received.
    struct Case {
        const char* name;
        std::string response;
        bool ok;
        std::string text;
    } cases[] = {
        {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true, ""},
        {"invalid UTF-8", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n{\"a\":\"\xff\xc3\"}", true,
         "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"error with invalid UTF-8", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 3\r\nConnection: close\r\n\r\nx\xfe" "y", false,
         "502|x\xEF\xBF\xBDy"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"bids\":", false, "0|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since one instance has a single fixed response and keeps
        // appending to the request it recorded.
        RawHttpServer raw(c.response);
        BookFoto local(live.runtime(), raw.origin());
        const auto r = fetch(local, token);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ok, c.ok) << r->texto;
        // What follows "0|" is the client's own error text, so only the prefix is compared.
        if (c.text == "0|")
            EXPECT_EQ(r->texto.substr(0, 2), "0|") << r->texto;
        else
            EXPECT_EQ(r->texto, c.text);
        // rfind with position 0 is a starts-with test: the request line must be exactly this, with
        // the token unchanged in the query.
        EXPECT_EQ(raw.request().rfind("GET /book?token_id=" + token + " HTTP/1.1\r\n", 0), 0u) << raw.request();
    }
}

TEST_F(BookFotoSimTest, ASnapshotThatNeverComesFailsAtTenSecondsWhileOthersAreServed)
{
    // With a count of 1 the delay hits a single snapshot request. The slow call is issued first so
    // that it takes the delay and the later ones do not.
    admin("/faults/snapshot", R"({"mode":"delay","ms":15000,"count":1})");
    QElapsedTimer clock;
    clock.start();
    std::optional<BookFoto::Resultado> slow;
    std::optional<qint64> slowAt;
    foto->buscar(token, [&](BookFoto::Resultado r) {
        slow = std::move(r);
        slowAt = clock.elapsed();
    });
    // Two more calls in flight beside the stuck one are answered at once.
    std::optional<BookFoto::Resultado> a;
    std::optional<BookFoto::Resultado> b;
    foto->buscar(token, [&](BookFoto::Resultado r) { a = std::move(r); });
    foto->buscar("99", [&](BookFoto::Resultado r) { b = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return a && b; }, 5000));
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(b->texto.substr(0, 4), "404|");
    // Still unanswered while the other two are done, so calls do not queue behind one another.
    EXPECT_FALSE(slow);
    ASSERT_TRUE(waitFor([&] { return slow.has_value(); }, 13'000));
    EXPECT_FALSE(slow->ok);
    EXPECT_EQ(slow->texto.substr(0, 2), "0|") << slow->texto;
    // The window brackets a ten-second limit and ends well before the 15-second delay, so the
    // failure cannot be the late answer arriving.
    EXPECT_GE(*slowAt, 9'900);
    EXPECT_LE(*slowAt, 11'500);
}
