#pragma once

#include "exchange/Projections.h"
#include "ladder/OrderCancel.h"
#include "ladder/OrderPlacement.h"
#include "runtime/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

class DiagLog;
class OpenOrdersList;
namespace market {
struct BookState;
}

// One window's exits: at a price (sell what is free at that price, lock what my resting sells hold by buying the
// other side) and at market (sell the leftovers below the book, confirmed by a second click within 3 s). Every
// order goes through the placement's sell and buy, every cancel through the window's cancel; the orders of one
// exit are sent one after the other, each after the previous one was answered, and an exit asked while one runs
// sends nothing. Sans-I/O; engine thread only.
class OrderExit {
public:
    static constexpr Millis kConfirmWindowMs = 3'000;
    static constexpr double kMarketOffset = 0.05;
    static constexpr double kLimitWithoutBook = 0.45;

    enum class CancelFirst { Nada, Vendas, Todas };
    // The stored layout's word; anything else is `nada`.
    static CancelFirst cancelFirstOf(std::string_view word);

    struct Effects {
        std::function<Position()> position;
        std::function<CancelFirst()> cancelFirst;
        std::function<const market::BookState&()> book; // the main token's book
        std::function<std::optional<double>()> currentPrice;
        std::function<void(Notice title, std::optional<Notice> detail)> notice;
        std::function<void()> refreshPosition;
        std::function<void()> refreshOrders;
    };

    // How an exit ended, for the page: enviada (something was sent), armada (first click of a close at market),
    // parada (nothing to send), ocupada (another exit of this window still runs), interrompida (market switched).
    struct Outcome {
        std::string resultado;
        boost::json::object toJson() const { return boost::json::object{{"resultado", resultado}}; }
    };
    using Done = std::function<void(Outcome)>;

    // One leg of a close at market: the leftover of one side, sold below the book.
    struct Leg {
        std::string token;
        bool main = true;
        double size = 0;
        double average = 0;
        double limit = 0;    // the price sent
        double fallback = 0; // what the shares are worth without buyers
        std::optional<double> expected; // volume-weighted price of selling the size into the book
    };
    // The legs the position and the book give (exposed for their table of cases).
    static std::vector<Leg> legsOf(const Position& p, const market::BookState& book, std::optional<double> current,
                                   const std::string& token, const std::string& opp);

    OrderExit(const Clock& clock, DiagLog& diag, OpenOrdersList& orders, OrderPlacement& placement, OrderCancel& cancel,
              std::string token, std::string oppToken, Effects effects);
    ~OrderExit();
    OrderExit(const OrderExit&) = delete;
    OrderExit& operator=(const OrderExit&) = delete;

    // A click on the P/L column at ladder price `price`. Bad input (outside (0, 1)) is refused with a text and
    // changes nothing.
    void closeAtPrice(double price, std::function<void(std::optional<std::string> refusal, Outcome)> done);
    // The close-at-market tool or key.
    void closeMarket(Done done);

    bool busy() const { return m_running != nullptr; }

private:
    struct Run;
    std::shared_ptr<Run> start(Done done);
    void end(const std::shared_ptr<Run>& run, std::string resultado);
    void stopUncancelled(const std::shared_ptr<Run>& run);
    // Cancels `ids` (all done when empty); `then(true)` when none survived.
    void cancelFirst(const std::shared_ptr<Run>& run, std::vector<std::string> ids, std::function<void(bool)> then);
    void atPriceAfterCancel(const std::shared_ptr<Run>& run, double price, bool cancelled);
    void sendSteps(const std::shared_ptr<Run>& run, std::size_t at);
    std::vector<std::string> myOrders(bool sellsOnly) const;
    int sellOrdersOn(const std::string& token) const;
    void log(std::string_view tag, boost::json::object data);

    const Clock& m_clock;
    DiagLog& m_diag;
    OpenOrdersList& m_orders;
    OrderPlacement& m_placement;
    OrderCancel& m_cancel;
    std::string m_token;
    std::string m_opp;
    Effects m_fx;
    Millis m_armedAt = -1;
    std::shared_ptr<Run> m_running;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
