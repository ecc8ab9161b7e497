/*
 * Exercises the fetch of one token's order book over a fake HTTP layer and virtual time. The
 * fixture's fetch hands the token to buscar, and the callback stores a Resultado holding either
 * the body or a "status|message" text. Tests then run due work, advance the clock or answer held
 * requests to decide how each call ends. They cover token validation, text clean-up and
 * shortening, the ten-second limit and calls that overlap.
 */
#include "book/BookFoto.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakeWs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velkor;
using book::BookFoto;

namespace {

struct BookFotoTest : ::testing::Test {
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    // Must stay below the clock and the fakes, because its initialiser uses them and members are
    // built in order of declaration.
    BookFoto foto{Runtime{vt, vt, http, ws}, "https://clob.test"};
    std::vector<BookFoto::Resultado> results;

    void fetch(const std::string& token)
    {
        foto.buscar(token, [this](BookFoto::Resultado r) { results.push_back(std::move(r)); });
    }
    // Status 0 with an error text stands for a request that got no HTTP answer at all.
    static HttpResponse answer(int status, std::string body, std::string error = {})
    {
        HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        r.error = std::move(error);
        return r;
    }
};

// Far too large for a 64-bit integer, which is why ids are handled as text and checked digit by
// digit.
const std::string kToken = "71321045679252212594626385532706912750332728571942532289631379312455583992563";

} // namespace

// The 101-digit token has only valid characters, so its length alone gets it refused. The refusal
// uses the same "status|message" form as a server error.
TEST_F(BookFotoTest, TokensThatAreNotDecimalIdsAreRefusedWithoutARequest)
{
    for (const std::string& token : {std::string("0x1f"), std::string(), std::string(101, '7'), std::string("12a"),
                                    std::string(" 12"), std::string("1/../admin"), std::string("1&token_id=2")}) {
        results.clear();
        fetch(token);
        // Even an immediate refusal is delivered later, so a caller can finish its own set-up
        // before the callback runs.
        EXPECT_TRUE(results.empty()); // never inside the call
        vt.runDue();
        ASSERT_EQ(results.size(), 1u) << token;
        EXPECT_FALSE(results[0].ok);
        EXPECT_EQ(results[0].texto, "400|token inválido");
    }
    EXPECT_TRUE(http.calls().empty());
}

TEST_F(BookFotoTest, AnswersBecomeTheBodyOrStatusBarMessage)
{
    // Placed so that the 200-character cut falls after two-byte letters: 10 + 150 + 2 + 38 = 200
    // characters, but 10 + 150 + 4 + 38 = 202 bytes. A cut by bytes would keep two fewer y's.
    const std::string longJson = R"({"error":")" + std::string(150, 'x') + "çã" + std::string(100, 'y') + "\"}";
    // Any success status returns the body, even an empty one. Each stray byte that cannot form a
    // character becomes one U+FFFD (EF BF BD), in success and error bodies alike. With no HTTP
    // answer, the message takes the transport's error text after "0|".
    struct Case {
        const char* name;
        HttpResponse response;
        bool ok;
        std::string text;
    } cases[] = {
        {"book", answer(200, R"({"market":"0x1","bids":[],"asks":[]})"), true, R"({"market":"0x1","bids":[],"asks":[]})"},
        {"empty body", answer(200, ""), true, ""},
        {"other success status", answer(204, ""), true, ""},
        {"invalid UTF-8 replaced", answer(200, "{\"a\":\"\xff\xfe ok \xc3\"}"), true, "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD\"}"},
        {"404 with a JSON body", answer(404, R"({"error":"No orderbook exists for the requested token id"})"), false,
         R"(404|{"error":"No orderbook exists for the requested token id"})"},
        {"error body cut at 200 characters, not bytes", answer(500, longJson), false,
         "500|" + longJson.substr(0, 10 + 150 + 4 + 38)},
        {"error body with invalid UTF-8", answer(503, "\xff"), false, "503|\xEF\xBF\xBD"},
        {"no answer", answer(0, "", "Connection refused"), false, "0|Connection refused"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        http.script("GET", "https://clob.test/book?token_id=" + kToken, c.response);
        fetch(kToken);
        vt.runDue();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].ok, c.ok);
        EXPECT_EQ(results[0].texto, c.text);
    }
    const auto& request = http.calls().back().request;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://clob.test/book?token_id=" + kToken);
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(request.timeoutMs, 10'000);
}

// Steps of 9,999 ms and 1 ms pin the limit to exactly 10 s. The callback must run once only, so
// the answer that comes afterwards adds no second result.
TEST_F(BookFotoTest, NoAnswerWithinTenSecondsFailsAndTheLateAnswerIsDropped)
{
    http.holdUnscripted(true);
    fetch(kToken);
    vt.advance(9'999);
    EXPECT_TRUE(results.empty());
    vt.advance(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].texto.substr(0, 2), "0|");
    http.answer(0, answer(200, "{}"));
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(BookFotoTest, SeveralCallsInFlightEachGetTheirOwnAnswer)
{
    http.holdUnscripted(true);
    const std::vector<std::string> tokens = {"1", "22", "333"};
    std::vector<std::pair<std::string, std::string>> got;
    // The token is captured by value, because each callback runs after the loop variable is gone
    // and must still name its own call.
    for (const auto& t : tokens)
        foto.buscar(t, [&got, t](BookFoto::Resultado r) { got.emplace_back(t, r.texto); });
    ASSERT_EQ(http.unanswered(), 3u);
    http.answer(2, answer(200, "c"));
    http.answer(0, answer(404, "a"));
    // Only "22" is still open, so it alone times out; its answer on the next step comes too late
    // and is ignored. The expected list is therefore in order of completion, not of calling.
    vt.advance(20'000); // the answered calls' limits do not fire again
    http.answer(1, answer(200, "b"));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"333", "c"}, {"1", "404|a"}, {"22", "0|tempo esgotado: sem resposta em 10 s"}}));
}

// Lengths count whole characters: "aç" is two although it takes three bytes, and the four-byte
// emoji is one. Asking for more than there is returns the whole text.
TEST_F(BookFotoTest, CharacterHelpers)
{
    EXPECT_EQ(BookFoto::primeirosCaracteres("ação", 2), "aç");
    EXPECT_EQ(BookFoto::primeirosCaracteres("ab", 5), "ab");
    EXPECT_EQ(BookFoto::primeirosCaracteres("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
    // A zero byte is valid UTF-8 and must be kept. The explicit length 3 is needed because
    // building the string from the literal alone would stop at that byte.
    EXPECT_EQ(BookFoto::utf8Valido(std::string("a\0b", 3)), std::string("a\0b", 3));
}
