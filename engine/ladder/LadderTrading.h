#pragma once

#include "bridge/WindowSession.h"
#include "exchange/AccountServices.h"
#include "exchange/DepositRelayer.h"
#include "exchange/PositionAccounting.h"
#include "ladder/MergeWatch.h"
#include "ladder/OpenOrdersList.h"
#include "ladder/OrderCancel.h"
#include "ladder/OrderExit.h"
#include "ladder/OrderPlacement.h"
#include "ladder/RestingOrderAlert.h"
#include "runtime/Runtime.h"

#include <memory>
#include <set>
#include <string>

namespace velkor {

class AccountReader;
class SigningSession;
namespace market {
class LadderBook;
}
namespace status {
class StatusMonitor;
}

// A ladder window session's trading: the account as this window sees it — its open orders, position and
// profit, fed by the account's user channel and by reads — published as the `conta` and `ordens` slices.
// Its records live as long as the window keeps its market and the account its identity; a change of either
// starts them again. Engine thread only.
class LadderTrading final : public SessionPart {
public:
    static constexpr const char* kSliceConta = "conta";
    static constexpr const char* kSliceOrdens = "ordens";
    static constexpr const char* kEventoSom = "conta:som";
    static constexpr const char* kEventoAviso = "conta:aviso";
    // A relayer batch's state as it goes: {operacao: "juntar" | "v2", estado}.
    static constexpr const char* kEventoRelayer = "relayer:progresso";
    static constexpr Millis kPositionPeriodMs = 20'000;
    static constexpr Millis kOrdersPeriodMs = 10'000;
    static constexpr Millis kOrdersPeriodMaxAgeMs = 9'000;
    static constexpr Millis kOpenedMaxAgeMs = 2'000;
    static constexpr Millis kAfterFillMs = 8'500;

    // `status` hears the text of every refused order (may be null).
    LadderTrading(WindowSession& session, Runtime runtime, AccountServices& account, market::LadderBook& book,
                  status::StatusMonitor* status = nullptr);
    ~LadderTrading() override;

    // The window's market (from the book's start); a different one starts the records again.
    void abrir(const std::string& token, const std::string& opp, const std::string& conditionId);

    // The page's cancel intents, for orders this window holds; `done` gets {cancelados, falharam} when they ended,
    // or a refusal text for an id the window does not hold.
    enum class CancelScope { One, Row, All, Back, Lay };
    struct CancelAsk {
        CancelScope scope = CancelScope::All;
        std::string orderId;          // One
        std::string ladderPrice;      // Row
        std::vector<std::string> ids; // Row: the ids the page shows on that row (it groups rows; the engine does not)
    };
    void cancelIntent(const CancelAsk& ask, std::function<void(std::optional<std::string> refusal, boost::json::value)> done);
    // The page's trade intent (a click on a row); `done` gets the outcome when the action ended, or a refusal
    // text for bad input or a window without a market.
    void tradeIntent(const OrderPlacement::Trade& trade,
                     std::function<void(std::optional<std::string> refusal, boost::json::value)> done);

    // Exits: a P/L-column click at a ladder price, and the close-at-market tool or key. `done` gets the outcome
    // when the exit ended, or a refusal text for bad input or a window without a market.
    using ExitDone = std::function<void(std::optional<std::string> refusal, boost::json::value)>;
    void closeAtPriceIntent(double price, ExitDone done);
    void closeMarketIntent(ExitDone done);
    OrderExit* exits() { return m_exit.get(); }

    // Pair merging and the version-2 approval through the relayer (deposit wallets). One batch at a time per
    // window; `done` gets the outcome, or a refusal text for a window without a market or a batch in flight.
    using RelayerDone = std::function<void(std::optional<std::string> refusal, boost::json::value)>;
    // The merge button: merges the free pairs (at most `maxPairs`) with the market's neg-risk flag and version;
    // a merge asked while a batch is in flight sends nothing and is answered {ok: false, emAndamento: true}.
    void mergeIntent(double maxPairs, RelayerDone done);
    void v2Check(RelayerDone done);
    void v2Approve(RelayerDone done);
    // A mouse press in the window while the stale-order warning is on; answers whether it was on.
    bool reconhecerPlantada();
    // Merges and the version-2 button: {paresLivres, juntando, botao, v2: nada | botao | liberando | site}.
    static constexpr const char* kSliceJuntar = "juntar";
    // The stale-order warning: {plantadaVelha, ordens}.
    static constexpr const char* kSlicePlantada = "plantada";

    PositionAccounting* accounting() { return m_accounting.get(); }
    OpenOrdersList* orders() { return m_orders.get(); }
    SigningSession* signing() { return m_signing.get(); }
    OrderPlacement* placement() { return m_placement.get(); }

    void describe(boost::json::object& context) const override;

private:
    void restart();
    void teardown();
    void bookStatus(bool up);
    void onEvent(const UserEvent& event);
    void onOrderEvent(const boost::json::object& payload);
    void refreshPositionsAt(std::initializer_list<Millis> delays);
    void readOrders(Millis maxAgeMs, OpenOrdersList::ReadDone done);
    void readPositions(const std::string& conditionId, const std::string& wallet, PositionAccounting::ReadDone done);
    void probeOrder(const std::string& id, OpenOrdersList::ProbeDone done);
    std::optional<double> currentPrice() const;
    void followSettings();
    void publishConta();
    void publishOrdens();
    void emitNotice(const Notice& title, const std::optional<Notice>& detail);
    void sendCancel(const std::string& id, std::function<void(OrderCancel::Answer)> done);
    void sendOrder(const OrderInput& input, Side side, OrderPlacement::SendDone done);
    void freshTick(const std::string& token, std::function<void(std::optional<double>)> done);
    bool unconfirmedTrade() const;

    WindowSession& m_session;
    Runtime m_runtime;
    AccountServices& m_account;
    market::LadderBook& m_book;
    status::StatusMonitor* m_status;
    std::string m_token, m_opp, m_cond;
    std::uint64_t m_generation = 0;
    AccountServices::WindowId m_windowId = 0;
    UserChannel::Status m_ws = UserChannel::Status::Offline;
    bool m_bookUp = false;
    bool m_showFees = true;
    int m_storeSubscription = 0;

    std::unique_ptr<AccountReader> m_reader;
    std::unique_ptr<SigningSession> m_signing;
    std::unique_ptr<PositionAccounting> m_accounting;
    std::unique_ptr<OpenOrdersList> m_orders;
    std::unique_ptr<OrderCancel> m_cancel;
    std::unique_ptr<OrderPlacement> m_placement;
    std::unique_ptr<DepositRelayer> m_relayer;
    // Exits, and the stored layout's choice of what they cancel first.
    std::unique_ptr<OrderExit> m_exit;
    OrderExit::CancelFirst m_cancelFirst = OrderExit::CancelFirst::Nada;
    // One batch per window at a time: false (answered) when the window has no relayer, is not `ready`, or is busy.
    bool startBatch(bool ready, const RelayerDone& done);
    bool m_batchInFlight = false;
    // Merges, the version-2 button and the stale-order warning, from the layout's settings.
    void startWatches();
    void runWatches(bool up);
    void followWatchSettings(const boost::json::value* layout);
    void publishJuntar();
    void publishPlantada();
    void checkV2Button();
    void merge(double maxPairs, std::function<void(MergeWatch::Outcome)> done);
    double freePairs() const;
    std::unique_ptr<MergeWatch> m_merges;
    std::unique_ptr<RestingOrderAlert> m_plantada;
    std::string m_v2 = "nada";
    bool m_v2Asked = false;
    bool m_juntarAutomatico = true;
    bool m_sound = true;
    int m_avisoPlantadaSeg = 0;
    std::map<std::string, Millis, std::less<>> m_unconfirmedTrades; // trade id → when seen
    TimerSlot m_positionTimer;
    TimerSlot m_ordersTimer;
    std::vector<Timers::Handle> m_oneShots;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
