/*
 * Pins the exact report text and the fee sniffing of a log on a virtual clock, which makes
 * timestamps predictable. Events enter through record or sniffFees and are read back through
 * renderReport or events. A report is a title, a start-time and count line, an optional context
 * line, then the events, oldest first.
 */
#include "diag/DiagLog.h"
#include "runtime/VirtualTime.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace velkor;
namespace bj = boost::json;

namespace {
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}
} // namespace

TEST(DiagLog, RingKeepsTheLast400)
{
    VirtualTime vt(1'765'000'000'000);
    DiagLog log(vt);
    // One more than the ring holds: i=0 at 1ms is dropped, leaving i=1 at 2ms through i=400 at
    // 401ms.
    for (int i = 0; i < 401; ++i) {
        vt.advance(1);
        log.record("book.aberto", bj::value{{"i", i}});
    }
    const auto report = lines(log.renderReport());
    ASSERT_EQ(report.size(), 2u + 400u);
    // The t=0 stamp stays at the clock's starting value although 401ms have passed.
    EXPECT_EQ(report[1], "# 2025-12-06T05:46:40.000Z (t=0) · 400 eventos");
    EXPECT_EQ(report[2], "      2ms book.aberto {\"i\":1}");
    EXPECT_EQ(report.back(), "    401ms book.aberto {\"i\":400}");
}

TEST(DiagLog, HeaderCarriesVersionLabelAndContext)
{
    VirtualTime vt;
    DiagLog log(vt);
    EXPECT_EQ(lines(log.renderReport())[0], "# diagnóstico da ladder · build book-por-janela-2026-11-01");

    // Trimming comes before the cut to 32 characters, so a cut can leave a trailing space; the
    // ellipsis counts as one character.
    log.setUserLabel("   0x1234…abcd and a label that is far too long   ");
    EXPECT_EQ(log.userLabel(), "0x1234…abcd and a label that is ");
    const bj::value context = {{"build", "book-por-janela-2026-11-01"}, {"versao", "1.2.3"}, {"preco", 0.55}};
    vt.advance(1234567);
    log.record("clique.ordem");
    const auto report = lines(log.renderReport(&context));
    EXPECT_EQ(report[0], "# diagnóstico da ladder · build book-por-janela-2026-11-01 · v1.2.3 · 0x1234…abcd and a label that is ");
    EXPECT_EQ(report[2], "# {\"build\":\"book-por-janela-2026-11-01\",\"versao\":\"1.2.3\",\"preco\":0.55}");
    EXPECT_EQ(report[3], "1234567ms clique.ordem");

    // An empty versao drops its title segment instead of leaving a bare "v".
    const bj::value noVersion = {{"versao", ""}};
    EXPECT_EQ(lines(log.renderReport(&noVersion))[0],
              "# diagnóstico da ladder · build book-por-janela-2026-11-01 · 0x1234…abcd and a label that is ");
}

TEST(DiagLog, SniffFeesOncePerTag)
{
    VirtualTime vt;
    DiagLog log(vt);
    const bj::value trade = bj::parse(R"({"id":"t1","fee_rate_bps":"0","Taxes":{"x":1},"maker_orders":[{"order_id":"o","makerRebate":"0.1"}]})");
    log.sniffFees("ws.trade.campos", trade, "maker_orders");
    log.sniffFees("ws.trade.campos", trade, "maker_orders");
    log.sniffFees("rest.activity.campos", bj::value("not an object"));
    ASSERT_EQ(log.events().size(), 1u);
    const auto& data = *log.events()[0].data;
    // Taxes holds an object, so it is listed in campos but not copied into taxa; the array is
    // summarised as one object.
    EXPECT_EQ(bj::serialize(data),
              R"({"campos":["id","fee_rate_bps","Taxes","maker_orders"],"taxa":{"fee_rate_bps":"0"},"achou":true,)"
              R"("maker_orders":{"campos":["order_id","makerRebate"],"taxa":{"makerRebate":"0.1"}}})");

    // An object without fee fields is still recorded, with achou false.
    log.sniffFees("rest.vps.campos", bj::value{{"size", 1}});
    EXPECT_EQ(bj::serialize(*log.events()[1].data), R"({"campos":["size"],"taxa":{},"achou":false})");
}
