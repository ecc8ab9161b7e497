/*
 * Turns the page's trading commands into calls on the LadderTrading part of the window that sent
 * them. A handler checks its arguments first, then finds the caller's session by label and the
 * trading part in it, and hands over a callback that sends the reply when the action has ended.
 * Bad input is therefore refused before the window is looked up at all. Cancels and exits share
 * that path through addTradingIntent, while the trade and the stale-order acknowledgement have
 * handlers of their own. A refusal text travels back as a literal BridgeError, and an outcome as
 * plain JSON.
 */
#include "ladder/LadderIntentCommands.h"

#include "bridge/BridgeHost.h"
#include "exchange/MarketFeeCache.h"
#include "ladder/LadderTrading.h"

#include <algorithm>
#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

// A ladder row's price as decimal text: "0." and 1 to 6 digits, strictly between 0 and 1.
bool rowPriceValid(std::string_view p)
{
    // "0." plus one to six digits is 3 to 8 characters: "0.5" and "0.123456" pass, while ".5",
    // "1.0" and "0.1234567" do not. The size test stands first, so the substr calls have enough
    // text to work on.
    if (p.size() < 3 || p.size() > 8 || p.substr(0, 2) != "0.")
        return false;
    const auto digits = p.substr(2);
    // The leading "0." already holds the value below 1, and one digit other than '0' holds it
    // above 0, so "0.00" is refused. Signs, exponents and spaces fail the digit test.
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           digits.find_first_not_of('0') != std::string_view::npos;
}

// A stake beyond this many dollars or shares is no click anyone meant.
constexpr double kMaxStake = 1e7;

using Check = TradingCheck;

// Shared by the trade, the row cancel and the exit at a price. It reads `price` with at(), which
// throws when the member is absent, so a command that uses this check must declare `price` as a
// Text argument.
std::optional<BridgeError> checkPrice(const bj::object& a)
{
    if (!rowPriceValid(a.at("price").get_string()))
        return BridgeError::literal("preço inválido");
    return std::nullopt;
}

} // namespace

void registerLadderIntentCommands(BridgeHost& host)
{
    auto& d = host.dispatcher();
    // A click on a row: placed by the window's trading part, answered with its outcome when the action ended;
    // every message for the user goes as a notice, so a rejection means bad input or a window without a market.
    d.add(Command{"ladder_handle_trade",
                  {{"side", ArgType::Text}, {"price", ArgType::Text}, {"stake", ArgType::Number}, {"valueMode", ArgType::Text}},
                  kLadderOnly, [&host](const Caller& caller, const bj::object& a, Reply reply) {
                      const auto side = a.at("side").get_string();
                      if (side != "back" && side != "lay") {
                          reply(BridgeError::literal("lado inválido"));
                          return;
                      }
                      if (auto bad = checkPrice(a)) {
                          reply(*bad);
                          return;
                      }
                      const double stake = a.at("stake").to_number<double>();
                      // The isfinite test is needed beside the range: NaN compares false both with
                      // `<= 0` and with `> kMaxStake`, so the range alone would let it through.
                      if (!std::isfinite(stake) || stake <= 0 || stake > kMaxStake) {
                          reply(BridgeError::literal("valor inválido"));
                          return;
                      }
                      const auto mode = a.at("valueMode").get_string();
                      if (mode != "cotas" && mode != "stake" && mode != "liability") {
                          reply(BridgeError::literal("modo de valor inválido"));
                          return;
                      }
                      // The part is looked up at the moment of the click, not when the command is
                      // registered, because windows come and go while the command stays.
                      WindowSession* session = host.session(caller.label);
                      LadderTrading* trading = session ? session->part<LadderTrading>() : nullptr;
                      if (!trading) {
                          reply(BridgeError::literal("janela sem mercado"));
                          return;
                      }
                      OrderPlacement::Trade trade;
                      trade.lay = side == "lay";
                      // Here the price becomes a number. The row cancel below keeps it as text
                      // instead, because there it is compared with the text of the rows.
                      trade.price = std::strtod(std::string(a.at("price").get_string()).c_str(), nullptr);
                      trade.stake = stake;
                      // The check above left three possible modes, so the last branch can only be
                      // "liability". A new mode has to be added in both places.
                      trade.mode = mode == "cotas" ? OrderPlacement::ValueMode::Cotas
                          : mode == "stake"        ? OrderPlacement::ValueMode::Stake
                                                   : OrderPlacement::ValueMode::Liability;
                      trading->tradeIntent(trade, [reply](std::optional<std::string> refusal, bj::value outcome) {
                          if (refusal)
                              reply(BridgeError::literal(*refusal));
                          else
                              reply(std::move(outcome));
                      });
                  }});
    // A mouse press while the stale-order warning is on: every order row counts as new from now.
    d.add(Command{"ladder_reconhecer_plantada", {}, kLadderOnly, [&host](const Caller& caller, const bj::object&, Reply reply) {
                      // A window without a trading part answers `reconhecida` false and not an
                      // error, since there is no warning to acknowledge.
                      WindowSession* session = host.session(caller.label);
                      LadderTrading* trading = session ? session->part<LadderTrading>() : nullptr;
                      reply(bj::value(bj::object{{"reconhecida", trading && trading->reconhecerPlantada()}}));
                  }});
    // Cancels run in the window's trading part and are answered when they ended; a window without a market cancels nothing.
    const auto cancel = [&host](const char* name, std::vector<ArgSpec> args, TradingCheck check,
                                std::function<LadderTrading::CancelAsk(const bj::object&)> ask) {
        // The answer for a window without a market has the same two members as a real cancel, both
        // 0, so the page reads one shape in either case.
        addTradingIntent(host, name, std::move(args), std::move(check),
                         [ask](LadderTrading& trading, const bj::object& a, TradingDone done) { trading.cancelIntent(ask(a), std::move(done)); },
                         bj::value(bj::object{{"cancelados", 0}, {"falharam", 0}}));
    };
    using Scope = LadderTrading::CancelScope;
    // `ids` is optional. With ids the listed orders are cancelled; without them, or with an empty
    // list, the orders whose row shows this price are.
    cancel("ladder_cancel_orders_at", {{"price", ArgType::Text}, {"ids", ArgType::TextList, true}},
           [](const bj::object& a) -> std::optional<BridgeError> {
               if (auto bad = checkPrice(a))
                   return bad;
               // One malformed id refuses the whole command before any cancel is sent, so a bad
               // list never leads to a partly cancelled row.
               if (const auto* ids = a.if_contains("ids"); ids && ids->is_array())
                   for (const auto& id : ids->get_array())
                       if (!isHex32(id.get_string()))
                           return BridgeError::literal("ordem inválida");
               return std::nullopt;
           },
           [](const bj::object& a) {
               // The price stays exactly as typed, because cancelIntent compares it as text with a
               // row's `ladderPrice`: "0.5" does not match a row written "0.50".
               LadderTrading::CancelAsk ask{Scope::Row, {}, std::string(a.at("price").get_string()), {}};
               if (const auto* ids = a.if_contains("ids"); ids && ids->is_array())
                   for (const auto& id : ids->get_array())
                       ask.ids.emplace_back(id.get_string());
               return ask;
           });
    cancel("ladder_cancel_order", {{"orderId", ArgType::Text}},
           [](const bj::object& a) -> std::optional<BridgeError> {
               if (!isHex32(a.at("orderId").get_string()))
                   return BridgeError::literal("ordem inválida");
               return std::nullopt;
           },
           [](const bj::object& a) { return LadderTrading::CancelAsk{Scope::One, std::string(a.at("orderId").get_string()), {}, {}}; });
    // These three carry no arguments, so they pass a null check, which addTradingIntent skips; the
    // scope alone tells cancelIntent which rows to take.
    cancel("ladder_cancel_all", {}, nullptr, [](const bj::object&) { return LadderTrading::CancelAsk{Scope::All, {}, {}, {}}; });
    cancel("ladder_cancel_back", {}, nullptr, [](const bj::object&) { return LadderTrading::CancelAsk{Scope::Back, {}, {}, {}}; });
    cancel("ladder_cancel_lay", {}, nullptr, [](const bj::object&) { return LadderTrading::CancelAsk{Scope::Lay, {}, {}, {}}; });
    // Exits are answered when they ended; their messages are notices.
    addTradingIntent(host, "ladder_close_at_price", {{"price", ArgType::Text}}, checkPrice,
         [](LadderTrading& trading, const bj::object& a, TradingDone done) {
             trading.closeAtPriceIntent(std::strtod(std::string(a.at("price").get_string()).c_str(), nullptr), std::move(done));
         });
    addTradingIntent(host, "ladder_close_market", {}, nullptr,
         [](LadderTrading& trading, const bj::object&, TradingDone done) { trading.closeMarketIntent(std::move(done)); });
}

// The handler registered here runs long after this call has returned, so it holds copies of
// `check`, `run` and `withoutMarket`. The host is held by reference and must outlive the commands
// in its dispatcher.
void addTradingIntent(BridgeHost& host, const char* name, std::vector<ArgSpec> args, TradingCheck check, TradingRun run,
                      std::optional<bj::value> withoutMarket)
{
    host.dispatcher().add(Command{name, std::move(args), kLadderOnly,
                                  [&host, check, run, withoutMarket](const Caller& caller, const bj::object& a, Reply reply) {
                                      if (check)
                                          if (auto refused = check(a)) {
                                              reply(*refused);
                                              return;
                                          }
                                      WindowSession* session = host.session(caller.label);
                                      LadderTrading* trading = session ? session->part<LadderTrading>() : nullptr;
                                      if (!trading) {
                                          // The stored answer is copied into the reply and not
                                          // moved, since the same handler serves later calls too.
                                          if (withoutMarket)
                                              reply(*withoutMarket);
                                          else
                                              reply(BridgeError::literal("janela sem mercado"));
                                          return;
                                      }
                                      // `run` gets the part by reference for this call. Work that
                                      // continues afterwards has to guard itself, as
                                      // LadderTrading's own callbacks do; the reply is copied into
                                      // the callback and can wait.
                                      run(*trading, a, [reply](std::optional<std::string> refusal, bj::value outcome) {
                                          if (refusal)
                                              reply(BridgeError::literal(*refusal));
                                          else
                                              reply(std::move(outcome));
                                      });
                                  }});
}

} // namespace velkor
