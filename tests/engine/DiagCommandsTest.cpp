/*
 * Drives the diagnostic commands through a bridge host and two fake pages on a virtual clock. One
 * page records an event, has malformed tags refused and then asks for its report; the other page's
 * report must lack that event. A call returns an id, and its reply is looked up by that id.
 */
#include "bridge/BridgeHost.h"
#include "diag/DiagCommands.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakePage.h"
#include "support/FakeWs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace velkor;
namespace bj = boost::json;

TEST(DiagCommands, PagesRecordIntoTheirOwnRingAndReadTheirReport)
{
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    QString error;
    auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
    // Locals are destroyed in reverse order, so the pages go before the host, and the host before
    // the store and clock.
    BridgeHost host{Runtime{vt, vt, http, ws}, *store};
    registerDiagCommands(host);
    velkor::testing::FakePage ladder(host, "ladder-1");
    velkor::testing::FakePage other(host, "ladder-2");

    vt.advance(250);
    const int ok = ladder.call("diag_record", {{"tag", "clique.pressionou"}, {"data", {{"preco", "0.55"}}}});
    EXPECT_EQ(ladder.reply(ok)->at("ok"), true);
    // Uppercase, an empty segment, an empty tag, a space and a semicolon must each be refused.
    for (const char* bad : {"Clique", "clique..x", "", "a b", "x.y;rm"}) {
        const int id = ladder.call("diag_record", {{"tag", bad}});
        EXPECT_EQ(ladder.reply(id)->at("ok"), false) << bad;
    }
    const int rep = ladder.call("diag_report", {{"context", {{"mercado", "abc123"}, {"versao", "forged"}}}});
    const std::string report(ladder.reply(rep)->at("value").as_string());
    EXPECT_NE(report.find("# diagnóstico da ladder · build book-por-janela-2026-11-01 · v" VELKOR_VERSION), std::string::npos)
        << report;
    EXPECT_NE(report.find("\"mercado\":\"abc123\""), std::string::npos);
    // The time is right-aligned in seven columns, so 250 gets four leading spaces.
    EXPECT_NE(report.find("    250ms clique.pressionou {\"preco\":\"0.55\"}"), std::string::npos) << report;
    EXPECT_EQ(report.find("forged"), std::string::npos) << "the engine's own fields win";

    const int otherRep = other.call("diag_report");
    EXPECT_EQ(std::string(other.reply(otherRep)->at("value").as_string()).find("clique.pressionou"), std::string::npos)
        << "each window reports only its own events";
}
