// Arbitrary exchange answers: every reader of order, open-orders, balance, position, activity and trade
// answers, and the account reads that consume them over a scripted exchange, must never crash and must
// keep what they return well formed.
#include "diag/DiagLog.h"
#include "exchange/AccountReader.h"
#include "exchange/AccountVault.h"
#include "exchange/AnswerReaders.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/PositionAccounting.h"
#include "exchange/PositionEntries.h"
#include "exchange/RealizedPnl.h"
#include "exchange/UserChannel.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"
#include "support/FakeHttp.h"

#include <QString>

#include <cmath>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace velkor;

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG and the
// fuzzer records a failure as a crash.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Hands the same value to every reader, whatever its shape. A reader may refuse it, but what it
// does return has to meet the checks.
void readers(const boost::json::value& v)
{
    const auto page = readOrdersPage(v);
    for (const auto& o : page.orders)
        check(o.is_object());
    // The end of the pages is an absent cursor, so an empty string must not come back as a cursor
    // to follow.
    check(!page.nextCursor || !page.nextCursor->empty());
    if (const auto order = readSingleOrder(v))
        (void)order->size();
    if (const auto balance = readBalance(v))
        check(std::isfinite(*balance));
    (void)readOrderAnswer(v);
    // NaN already fails the comparison with zero; isfinite is there for infinity.
    if (const auto fd = readFeeDescriptor(v))
        check(fd->r > 0 && std::isfinite(fd->r));

    // Three shapes become rows: [1,2] gives two rows, {"data":[1,2]} gives the same two, and
    // anything else, such as {"data":3}, is taken whole as a single row.
    std::vector<boost::json::value> rows;
    if (const auto* a = v.if_array())
        rows.assign(a->begin(), a->end());
    else if (const auto* data = json::member(v, "data"); data && data->is_array())
        rows.assign(data->get_array().begin(), data->get_array().end());
    else
        rows.push_back(v);

    RealizedPnl walk;
    std::vector<Fill> fills;
    // The walk gets each row unfiltered, while fills collects just the rows that readFill accepts.
    // The raw rows are used again below as both row lists of matchTakerSides.
    for (const auto& row : rows) {
        walk.apply(row);
        if (const auto fill = readFill(row)) {
            check(fill->size > 0 && !fill->asset.empty());
            fills.push_back(*fill);
        }
        if (row.is_object())
            (void)normalisePositionRow(row.get_object());
    }
    // Selling more than was held must not drive a holding negative; zero is allowed.
    for (const auto& [token, h] : walk.holdings())
        check(!(h.size < 0));
    (void)matchTakerSides(fills, rows, rows);
    // The redeemable flag decides the list: active entries must not carry it, settled ones must,
    // and neither list may hold an entry without a positive size.
    const auto entries = positionEntries(rows);
    for (const auto& e : entries.active)
        check(e.size > 0 && !e.redeemable);
    for (const auto& e : entries.settled)
        check(e.size > 0 && e.redeemable);
    (void)json::write(entries.toJson());
}

struct World {
    World()
    {
        // "0x" and 64 hex digits spell a 32-byte key with the value 1, because an all-zero key
        // would not be a valid private key.
        std::string key = "0x" + std::string(63, '0') + "1";
        vault.armSigningKey(SecretBuffer::takeText(key));
        L2Credentials c;
        c.key = "k";
        c.secret = SecretBuffer("c2VjcmV0", 8);
        c.passphrase = SecretBuffer("p", 1);
        c.funder = crypto::Address::parse("0x00000000000000000000000000000000000000aa");
        c.signatureType = 1;
        vault.storeL2Credentials(c, false);
        // Requests without a script stay pending, which lets accountReads answer them later by
        // index.
        http.holdUnscripted(true);
    }
    // Declaration order matters: the clock comes first because http, clock and share are built
    // from it, and http precedes the two clients that use it.
    VirtualTime vt;
    testing::FakeHttp http{vt};
    ExchangeClient client{http, "https://clob", "https://data"};
    ClockSync clock{http, "https://clob", vt};
    MemoryVault vault;
    OpenOrdersShare share{vt, vt};
};

// Every request of the account reads gets the same answer, page after page, up to a few hundred.
void accountReads(std::uint8_t status, const std::string& body)
{
    World world;
    DiagLog diag(world.vt);
    const std::string condition = "0x" + std::string(64, 'c');
    const std::string wallet = "0x00000000000000000000000000000000000000aa";
    AccountReader reader(world.client, world.clock, world.vault, world.share, world.vt, diag, 1);
    // Counts completions over all five reads. The check at the end allows fewer, for a read still
    // waiting, but a sixth would mean that some read completed twice.
    int done = 0;
    reader.readAllOpenOrders([&](auto) { ++done; });
    reader.readOpenOrdersShared(0, [&](auto) { ++done; });
    reader.readOrder("0x" + std::string(64, 'a'), [&](auto) { ++done; });
    reader.readCollateralBalance([&](auto) { ++done; });
    reader.readMarketPnl(condition, wallet, [&](auto) { ++done; });
    HttpResponse response;
    // The remainder by 3 picks success, refusal or no HTTP status at all: 3 gives 200, 4 gives 400
    // and 5 gives 0.
    response.status = status % 3 == 0 ? 200 : status % 3 == 1 ? 400 : 0;
    response.body = body;
    // The size is read again on each pass because an answer can trigger another request, such as
    // the next page. The cap of 400 ends the loop when the body keeps naming a further cursor.
    for (std::size_t i = 0; i < world.http.calls().size() && i < 400; ++i)
        if (!world.http.calls()[i].answered)
            world.http.answer(i, response);
    world.vt.runDue();
    check(done <= 5);
}

// A user-channel message, read and applied to a window's accounting: the shown figures stay finite and no
// side goes below zero.
void userMessage(const std::string& text)
{
    VirtualTime vt;
    DiagLog diag(vt);
    // Opened on the first call and kept for later ones, unlike the clock, log and accounting,
    // which are new each time.
    static std::unique_ptr<KvStore> store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, nullptr);
    LocalStorage storage(*store, vt);
    PositionAccounting acc(vt, vt, diag, storage, PositionAccounting::Market{"111", "222", "0x" + std::string(64, 'c'), "0xaa"}, {});
    acc.noteKnownOrder("o1");
    // The same message is applied twice, so a repeated delivery has to keep the figures within
    // bounds too.
    for (int round = 0; round < 2; ++round)
        for (const auto& e : readUserMessage(text)) {
            if (e.kind == UserEvent::Kind::Trade)
                acc.applyTradeEvent(e.payload);
            else
                acc.applyOrderEvent(e.payload);
        }
    const Position& p = acc.position();
    check(p.size >= 0 && p.oppSize >= 0 && std::isfinite(p.size) && std::isfinite(p.oppSize));
    check(std::isfinite(p.avgPrice) && std::isfinite(p.oppAvg) && std::isfinite(acc.realized()));
    (void)json::write(acc.toJson());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte is the mode, so an input without one has nothing to run.
    if (size == 0)
        return 0;
    // Bit 0 of the mode byte turns on the account reads and bit 1 the user message; the byte
    // shifted right by one also picks the HTTP status. A first byte of 3 runs both, and 3 >> 1 = 1
    // makes the status 400.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Text that is not JSON skips the readers alone; the two paths below still receive it raw.
    if (const auto value = json::parse(text))
        readers(*value);
    if (data[0] & 1)
        accountReads(data[0] >> 1, text);
    if (data[0] & 2)
        userMessage(text);
    return 0;
}
