#pragma once

#include "exchange/AnswerReaders.h"
#include "exchange/OrderTypes.h"
#include "exchange/Projections.h"
#include "ladder/OrderCancel.h"
#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkor {

class DiagLog;
class OpenOrdersList;

// One window's placement of orders: a click becomes shares, an opposite position is reduced before a new one
// is opened (dust and minimums decide what goes), buys pass the minimums and the self-cross check, sells hold a
// reservation until the list shows them; each answer becomes a pending row and an optimistic fill, each refusal
// a notice in the user's language (balance refusals of a sell retried, a changed tick retried once). Every
// order request is bounded: after 15 s without an answer it counts as unanswered, not as refused, and the
// window's orders and position are read again. Sans-I/O; engine thread only.
class OrderPlacement {
public:
    static constexpr double kMinShares = 5;
    static constexpr double kMinValue = 1;
    static constexpr Millis kInFlightBuyMs = 15'000;
    static constexpr Millis kReservationMs = 12'000;
    static constexpr Millis kRequestLimitMs = 15'000;
    static constexpr Millis kUnconfirmedTradeMs = 60'000;
    static constexpr Millis kAfterSellMs = 8'500;
    static constexpr Millis kSellRetryMs[2] = {700, 1'200};
    static constexpr double kMaxShares = 1e9;
    static constexpr Millis kSilentBookMs = 6'000;
    static constexpr Millis kResyncSpacingMs = 30'000;
    static inline const std::vector<Millis> kRefreshAfterOrderMs{0, 1'500, 3'500, 6'000};

    enum class ValueMode { Cotas, Stake, Liability };
    struct Trade {
        bool lay = false;
        double price = 0; // ladder price, in (0, 1)
        double stake = 0; // the selected value
        ValueMode mode = ValueMode::Cotas;
    };

    // What came back for one order request.
    struct SendResult {
        std::optional<OrderAnswer> answer; // an answer that is not a refusal
        int status = 0;                    // HTTP status of a failure; 0: no answer
        std::string error;                 // the refusal's (or the failure's) text
        std::optional<Notice> keyed;       // a failure with a catalogue text of its own (signing)
        Millis signMs = 0;
        Millis netMs = 0;
    };
    using SendDone = std::function<void(SendResult)>;

    struct Effects {
        std::function<void(const OrderInput&, Side, SendDone)> send;
        // The tick of a fresh snapshot of the token; nothing when it could not be read.
        std::function<void(const std::string& token, std::function<void(std::optional<double>)>)> freshTick;
        std::function<double()> bookTick; // the book's tick (0.01 when unknown)
        std::function<Position()> position;
        std::function<double(const std::string& orderId)> counted; // fills counted for an order (accounting)
        std::function<void(const std::string& orderId, const std::string& token, double price, double size,
                           const OrderAnswer&, bool buy)> ack; // optimistic fill
        std::function<void(const std::string& token, double balance)> correctToBalance;
        std::function<bool()> unconfirmedTrade; // one of my trades seen < 60 s ago is not CONFIRMED or FAILED
        std::function<void(Notice title, std::optional<Notice> detail)> notice;
        std::function<void(const std::string& text)> refusalSeen; // for the status monitor and region check
        std::function<void()> conferirBook;
        std::function<void()> ressincronizar;
        std::function<void()> refreshOrders;
        std::function<void()> refreshPosition;
        // Whether the live book shows size at the price on that side; nothing when the book is not live.
        std::function<std::optional<bool>(bool bids, double price)> bookShows;
        // The book's depth at and against a clicked row, for the click's log.
        std::function<boost::json::object(bool lay, double price)> liquidity;
    };

    // How an action ended, for the page (it drops its click marker).
    struct Outcome {
        std::string resultado; // enviada, abatida, parada, recusada, sem-resposta, interrompida
        std::vector<std::string> ordens;
        boost::json::object toJson() const;
    };
    using Done = std::function<void(Outcome)>;

    OrderPlacement(const Clock& clock, Timers& timers, DiagLog& diag, OpenOrdersList& orders, std::string token,
                   std::string oppToken, Effects effects);
    ~OrderPlacement();
    OrderPlacement(const OrderPlacement&) = delete;
    OrderPlacement& operator=(const OrderPlacement&) = delete;

    // A click on a ladder row (`handleTrade`). Bad input (price outside (0, 1), a stake that is not a positive
    // finite number, shares beyond 1e9) is refused with a text and sends nothing.
    void handleTrade(const Trade& trade, std::function<void(std::optional<std::string> refusal, Outcome)> done);

    struct Sell {
        std::string token;
        double price = 0;
        double size = 0;
        Notice label;
        std::optional<double> expectedPrice;
        double tick = 0; // 0: the book's
    };
    // `sellShares`: true when the shares were sold (or a pending fill had already closed them).
    void sellShares(const Sell& sell, std::function<void(bool ok, std::string error)> done);

    // A buy that locks shares an exit could not sell (held in my resting sells): a lay at ladder price `price`
    // buys the opposite token at 1 − price, a back the main token at it; the whole size counts as already
    // hedged, and a balance refusal speaks of the exit and of the `sellOrders` holding the shares.
    struct LockBuy {
        bool lay = false;
        double price = 0; // ladder price, in (0, 1)
        double shares = 0;
        int sellOrders = 0;
    };
    void buyLocked(const LockBuy& lock, Done done);

    // The hedging split of one click (exposed for its table of cases).
    struct Split {
        double abater = 0, jaHedgeado = 0, abrir = 0, entradaPura = 0;
    };
    static Split split(double shares, double held, double covered, double free);

    // Shares of the token that a new sell may take: held minus my open sells and young reservations (only the
    // reservations right after my open orders were cancelled).
    double freeShares(const std::string& token, double held, bool ignoreOpenOrders = false) const;
    // Shares of the token bought and not yet visible (young in-flight buys).
    double inFlightBuys(const std::string& token) const;

    // From the user channel and reads.
    void orderEnded(const std::string& orderId);                  // cancelled or gone
    void orderMatched(const std::string& orderId, double matched); // matched grew
    void orderPlaced(const std::string& orderId);                  // placement without a match
    // My order rests on the main token: 6 s later, if it still does and the live book shows nothing at its price
    // on its side, the book is resynchronised (at most once per 30 s). One check at a time.
    void checkBookAfterPlacement(const std::string& orderId, bool buy, double price);
    const std::set<std::string, std::less<>>& entradaNovaIds() const { return m_entradaNova; }

    // The text speaks of an invalid price or tick.
    static bool tickRefusal(std::string_view text);

private:
    struct Click;
    struct InFlight {
        std::string token;
        double size = 0;
        Millis at = 0;
    };
    void buy(std::shared_ptr<Click> click, double shares, double price, double tick, bool tickRetry);
    void bought(std::shared_ptr<Click> click, const std::string& vooKey, double shares, double price, double tick,
                bool tickRetry, SendResult r);
    void sell(const Sell& s, int attempt, bool tickRetry, std::function<void(bool, std::string)> done);
    void sold(const Sell& s, const std::string& tmpKey, double price, double size, double tick, int attempt,
              bool tickRetry, std::function<void(bool, std::string)> done, SendResult r);
    void sendBounded(const OrderInput& input, Side side, SendDone done);
    void retryTick(const std::string& token, double price, double tick, bool buy,
                   std::function<void(std::optional<std::pair<double, double>>)> then);
    void sellRefused(const Sell& s, int attempt, const SendResult& r, std::function<void(bool, std::string)> done);
    void buyRefused(const std::string& text, const std::optional<Notice>& keyed, const Click& click);
    void noAnswer(const std::string& text);
    void afterOrder(const std::vector<Millis>& ordersAt, const std::vector<Millis>& positionAt);
    void noticeOnce(const std::string& token, const Notice& title, const Notice& detail);
    bool meetsMinimums(double shares, double price) const;
    void cleanRecords();
    void log(std::string_view tag, boost::json::object data);

    const Clock& m_clock;
    Timers& m_timers;
    DiagLog& m_diag;
    OpenOrdersList& m_orders;
    std::string m_token;
    std::string m_opp;
    Effects m_fx;

    std::uint64_t m_next = 0;
    std::map<std::string, InFlight, std::less<>> m_inFlight;    // voo_<n>, then the order id
    std::map<std::string, InFlight, std::less<>> m_reservations; // tmp_<n>, then the order id
    std::set<std::string, std::less<>> m_entradaNova;
    std::set<std::string, std::less<>> m_shownOnce; // notice key + token
    std::vector<Timers::Handle> m_timersStarted;
    std::vector<std::weak_ptr<Click>> m_clicks; // clicks not ended yet
    TimerSlot m_silentBook;
    Millis m_lastResync = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
