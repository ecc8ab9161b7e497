/*
 * Reads the open orders and cancels an order over one of two paths, the exchange or the Velkor
 * server, and gives the caller the same result shape from both. The path is chosen once per call
 * from the account's identity; a failure on the chosen path is reported, not retried on the other.
 * Answer callbacks test the caller's alive token before anything else.
 */
#include "exchange/AccountCalls.h"

#include "exchange/AccountReader.h"
#include "exchange/AccountServices.h"
#include "exchange/AnswerReaders.h"
#include "exchange/SigningSession.h"
#include "exchange/VelkorServer.h"
#include "runtime/Json.h"
#include "runtime/Limit.h"

#include <QByteArray>

namespace velkor {

namespace bj = boost::json;

void readAccountOrders(AccountServices& account, AccountReader* reader, const std::string& velkorBase, Millis maxAgeMs,
                       std::weak_ptr<bool> alive, std::function<void(std::optional<OrdersRead>, std::string error)> done)
{
    const AccountIdentity& id = account.identity();
    // Reading needs credentials, a wallet and a reader, while cancelling needs the key,
    // credentials and a signing session. One account can therefore read from the exchange and
    // cancel through the server.
    if (id.hasCreds && !id.wallet.empty() && reader) {
        reader->readOpenOrdersShared(maxAgeMs, [done = std::move(done), alive](AccountResult<OpenOrdersShare::Shared> r) {
            // Comes first because done may refer to an owner that no longer exists.
            if (!alive.lock())
                return;
            if (!r.ok()) {
                done(std::nullopt, r.error ? r.error->text : std::string("falhou"));
                return;
            }
            done(OrdersRead{std::move(r.value->ordens), r.value->fonte}, {});
        });
        return;
    }
    // maxAgeMs plays no part on this path: each call asks the server.
    const VelkorEndpoint server = account.velkor().em(velkorBase);
    server.get("/order/open", kServerReadLimitMs, [done = std::move(done), alive](VelkorAnswer a) {
        if (!alive.lock())
            return;
        if (!a.ok()) {
            done(std::nullopt, a.error ? a.error->message : std::string("falhou"));
            return;
        }
        const auto parsed = json::parse(a.body);
        if (!parsed) {
            done(std::nullopt, "resposta ilegível");
            return;
        }
        done(OrdersRead{readOrdersPage(*parsed).orders, "servidor"}, {});
    });
}

void sendAccountCancel(AccountServices& account, Timers& timers, const SigningSession* signing,
                       const std::string& velkorBase, const std::string& orderId, std::weak_ptr<bool> alive,
                       std::function<void(CancelSent)> done)
{
    const AccountIdentity& who = account.identity();
    if (who.hasKey && who.hasCreds && signing) {
        auto request = signing->cancelOrderRequest(orderId);
        if (!request.ok()) {
            // Signing failed before any request was made, so done runs before this function
            // returns. The flag still says exchange because that was the chosen path.
            done({std::nullopt, request.error ? request.error->what() : std::string("falhou"), true});
            return;
        }
        // At the time limit the last lambda supplies an ordinary failed result with status 0,
        // which takes the same route through the alive test to done. Its text spells out 15 s, so
        // it must change together with kTradingRequestLimitMs.
        account.client().sendClob(
            std::move(*request.value),
            withLimit<JsonResult>(
                timers, kTradingRequestLimitMs,
                [done = std::move(done), alive](JsonResult r) {
                    if (!alive.lock())
                        return;
                    if (r.ok())
                        done({std::move(r.value), {}, true});
                    else
                        done({std::nullopt, r.error ? r.error->message : std::string("falhou"), true});
                },
                [] { return JsonResult{nullptr, ExchangeError{0, "sem resposta em 15 s"}}; }));
        return;
    }
    const VelkorEndpoint server = account.velkor().em(velkorBase);
    VelkorRequest request;
    request.method = "DELETE";
    // Percent-encoding keeps the id a single path segment: "a/b" becomes "a%2Fb".
    request.path = "/order/" + QByteArray::fromStdString(orderId).toPercentEncoding().toStdString();
    request.limiteMs = kServerReadLimitMs;
    server.send(std::move(request), [done = std::move(done), alive](VelkorAnswer a) {
        if (!alive.lock())
            return;
        if (!a.ok()) {
            done({std::nullopt, a.error ? a.error->message : std::string("falhou"), false});
            return;
        }
        // The status already says the cancel was accepted, so an unreadable body becomes {} here,
        // whereas the orders read above treats one as an error.
        auto parsed = json::parse(a.body);
        done({parsed ? std::optional<bj::value>(std::move(*parsed)) : std::optional<bj::value>(bj::object{}), {}, false});
    });
}

} // namespace velkor
