/*
 * Runs the trading of one ladder window. It joins the shared account services and, for the
 * window's market, builds the parts that read positions and orders, sign, place, cancel, exit and
 * merge; these reach each other and the page through the effect callbacks wired in restart.
 * Account events, timers and the book's state feed the order list and the position accounting,
 * whose changes are published as slices. A new market or account tears the parts down and builds
 * them again. Late answers are therefore tested against m_alive, and mostly against the generation
 * too, before they touch the window.
 */
#include "ladder/LadderTrading.h"
#include "runtime/Ascii.h"

#include "diag/DiagLog.h"
#include "exchange/AccountCalls.h"
#include "exchange/AccountReader.h"
#include "exchange/AccountVault.h"
#include "exchange/Nickname.h"
#include "exchange/OrderAmounts.h"
#include "exchange/SigningSession.h"
#include "exchange/VelkorServer.h"
#include "market/LadderBook.h"
#include "runtime/Json.h"
#include "runtime/Limit.h"
#include "status/StatusMonitor.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

#include <QByteArray>

#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

// Every request on the trading path ends by then: silence is an answer of its own, never a wait for ever.
constexpr Millis kTradingLimitMs = OrderPlacement::kRequestLimitMs;
// The two constants live in different headers. The limits set in this code use the first, so the
// build stops if they drift apart.
static_assert(kTradingLimitMs == kTradingRequestLimitMs, "one limit for every trading request");

// rfind with position 0 tests the start of the text and nothing else, so "CANCEL" matches both
// "CANCELED" and "CANCELLED".
bool startsWithAny(const std::string& text, std::initializer_list<std::string_view> prefixes)
{
    for (auto p : prefixes)
        if (text.rfind(p, 0) == 0)
            return true;
    return false;
}

// The wallet's word for the page and the reports. Without a signature type the word depends on the
// credentials alone; a type without a name of its own keeps its number, so 7 reads "tipo-7".
std::string walletWord(const AccountIdentity& id)
{
    if (!id.signatureType)
        return id.hasCreds ? "tipo-?" : "sem-login";
    switch (*id.signatureType) {
    case 1:
        return "email-proxy";
    case 2:
        return "metamask-safe";
    case 3:
        return "deposit-wallet";
    default:
        return "tipo-" + std::to_string(*id.signatureType);
    }
}

} // namespace

// No trading part is built here; that waits for abrir. An account change before then runs restart,
// which finds an empty token and only tears down, so the handlers test the parts for null. The
// settings are read first, and restart hands them to the parts later.
LadderTrading::LadderTrading(WindowSession& session, Runtime runtime, AccountServices& account, market::LadderBook& book,
                             status::StatusMonitor* status)
    : m_session(session), m_runtime(runtime), m_account(account), m_book(book), m_status(status), m_positionTimer(runtime.timers),
      m_ordersTimer(runtime.timers)
{
    m_generation = m_account.generation();
    followSettings();
    m_storeSubscription = m_session.storage().store().subscribe([this, alive = std::weak_ptr<bool>(m_alive)](const StoreChange& c) {
        if (alive.lock() && c.key == keys::kLadderLayout)
            followSettings();
    });
    AccountServices::Window w;
    // These callbacks hold a bare `this`. They rely on the destructor leaving the account before
    // the object is gone.
    w.event = [this](const UserEvent& e) { onEvent(e); };
    w.status = [this](UserChannel::Status s) {
        m_ws = s;
        publishConta();
    };
    // Once the user channel opens, position and orders are read again, so what changed while no
    // events arrived is picked up.
    w.channelOpened = [this] {
        if (m_accounting)
            m_accounting->refreshPosition();
        if (m_orders)
            m_orders->refresh(true, kOpenedMaxAgeMs);
    };
    w.accountChanged = [this] { restart(); };
    m_windowId = m_account.join(std::move(w));
    // Any status other than Offline counts as up here; bookShows below is stricter and asks for
    // Live.
    m_book.observarEstado([this](market::BookStatus s) { bookStatus(s != market::BookStatus::Offline); });
}

LadderTrading::~LadderTrading()
{
    *m_alive = false;
    // The observer goes first, so a book change can no longer reach this object while its parts
    // are taken down. teardown then still has the session and the account it works with, and
    // leaving the account and the store comes last.
    m_book.observarEstado({});
    teardown();
    m_account.leave(m_windowId);
    m_session.storage().store().unsubscribe(m_storeSubscription);
}

void LadderTrading::abrir(const std::string& token, const std::string& opp, const std::string& conditionId)
{
    // Opening the same market again keeps the running parts, with their pending orders and
    // accounting. The test for m_accounting lets the call through when nothing has been built yet.
    if (token == m_token && opp == m_opp && conditionId == m_cond && m_accounting)
        return;
    m_token = token;
    m_opp = opp;
    m_cond = conditionId;
    m_account.setMarket(m_windowId, token, opp, conditionId);
    restart();
}

// Takes the parts down roughly in the reverse order of their building. The exit holds references
// to the placement, the cancel and the order list, and those two hold the order list, so a holder
// must go before what it refers to. The timers stop first, and the fills seen are flushed while
// the accounting still exists.
void LadderTrading::teardown()
{
    m_positionTimer.cancel();
    m_ordersTimer.cancel();
    if (m_accounting)
        m_accounting->flushFillsSeen();
    m_merges.reset();
    m_plantada.reset();
    m_relayer.reset();
    // A batch of the old parts must not block the new ones. Its late answer is dropped by the
    // generation test, so it would not clear the flag itself.
    m_batchInFlight = false;
    m_exit.reset();
    m_placement.reset();
    m_cancel.reset();
    m_orders.reset();
    m_accounting.reset();
    m_signing.reset();
    m_reader.reset();
    m_unconfirmedTrades.clear();
}

// Rebuilds the trading parts for the current token and account. The order matters: accounting and
// order list come first, then cancel, placement and exit, which take references to the earlier
// ones, then the watches, and last the publishing and the book's state. With no token it stops
// after the teardown.
void LadderTrading::restart()
{
    teardown();
    // The new generation is stored after the teardown and before any request, so the callbacks
    // below capture the value that later tests compare with.
    m_generation = m_account.generation();
    if (m_token.empty())
        return;
    const AccountIdentity& id = m_account.identity();
    DiagLog& diag = m_session.diag();
    m_reader = std::make_unique<AccountReader>(m_account.client(), m_account.clockSync(), m_account.vault(),
                                               m_account.openOrders(), m_runtime.clock, diag, m_session.id());
    m_signing = std::make_unique<SigningSession>(m_account.client(), m_account.clockSync(), m_account.vault(),
                                                 m_account.meta(), m_runtime.clock, diag);
    if (!id.wallet.empty()) {
        const std::string& w = id.wallet;
        // The short wallet label serves at once, and the nickname replaces it when the lookup
        // answers. The answer is used only if the account's wallet is still the one that was asked
        // about.
        diag.setUserLabel(shortWalletLabel(w));
        // The wallet's public nickname, when it has one, names the window's reports instead.
        lookupNickname(m_account.velkor(), w, [this, alive = std::weak_ptr<bool>(m_alive), generation = m_generation,
                                              wallet = w](std::optional<std::string> nickname) {
            if (alive.lock() && generation == m_generation && nickname && !nickname->empty()
                && m_account.identity().wallet == wallet)
                m_session.diag().setUserLabel(*nickname);
        });
    }

    // These functions look up key, wallet and signature type when the relayer calls them, not now,
    // so the relayer keeps no copies of its own from this moment.
    m_relayer = std::make_unique<DepositRelayer>(DepositRelayer::Deps{
        m_runtime.timers,
        [this](VelkorRequest request, VelkorEndpoint::Done done) {
            // The server's base address is taken from the book at each request, so a changed base
            // applies from the next one.
            m_account.velkor().em(m_book.velkorBase()).send(std::move(request), std::move(done));
        },
        [this](std::function<void(std::int64_t)> done) {
            ClockSync& clock = m_account.clockSync();
            // The timestamp is read inside the sync's callback, so it is taken after the clock has
            // been synchronised and not before.
            clock.syncClock(m_session.diag().ref(), [&clock, done] { done(clock.headerTimestamp()); });
        },
        [this] { return m_account.vault().signingKey(); },
        [this] { return crypto::Address::parse(m_account.identity().wallet); },
        [this] { return m_account.identity().signatureType; },
        [this](std::string_view tag, bj::value data) { m_session.diag().record(tag, std::move(data)); },
    });

    PositionAccounting::Effects fx;
    // readMarket and readWallet share one function: a condition id selects the market's
    // profit-and-loss read, and an empty one selects the wallet's positions from the Velkor
    // server.
    fx.readMarket = [this](const std::string& cond, const std::string& wallet, PositionAccounting::ReadDone done) {
        readPositions(cond, wallet, std::move(done));
    };
    fx.readWallet = [this](const std::string& wallet, PositionAccounting::ReadDone done) {
        readPositions({}, wallet, std::move(done));
    };
    fx.currentPrice = [this] { return currentPrice(); };
    fx.changed = [this] { publishConta(); };
    fx.fillTone = [this](const std::string& side) {
        // A side other than "SELL" plays the buying tone.
        m_session.emit(kEventoSom, bj::object{{"tipo", side == "SELL" ? "venda" : "compra"}});
    };
    m_accounting = std::make_unique<PositionAccounting>(
        m_runtime.clock, m_runtime.timers, diag, m_session.storage(),
        PositionAccounting::Market{m_token, m_opp, m_cond, id.wallet}, std::move(fx));
    // The setting was read before this part existed, so it is handed over here; later changes
    // arrive through followSettings.
    m_accounting->setShowFees(m_showFees);

    OpenOrdersList::Effects ofx;
    ofx.read = [this](Millis maxAge, OpenOrdersList::ReadDone done) { readOrders(maxAge, std::move(done)); };
    ofx.probe = [this](const std::string& orderId, OpenOrdersList::ProbeDone done) { probeOrder(orderId, std::move(done)); };
    ofx.changed = [this] { publishOrdens(); };
    ofx.visibleFailure = [this](const std::string& text) {
        // The text goes out twice: as the argument of the translated notice and as the plain text.
        emitNotice(Notice{"ladder.avisos.erroBuscarOrdens", bj::array{bj::value(text)}, text}, std::nullopt);
    };
    m_orders = std::make_unique<OpenOrdersList>(m_runtime.clock, m_runtime.timers, diag, m_token, m_opp, std::move(ofx));

    OrderCancel::Effects cfx;
    cfx.send = [this](const std::string& orderId, std::function<void(OrderCancel::Answer)> done) {
        sendCancel(orderId, std::move(done));
    };
    cfx.probe = [this](const std::string& orderId, OpenOrdersList::ProbeDone done) { probeOrder(orderId, std::move(done)); };
    cfx.notice = [this](Notice title, std::optional<Notice> detail) { emitNotice(title, detail); };
    // After a cancel the book is checked, and orders and position are read again, since an order
    // may have been filled before its cancel arrived.
    cfx.ended = [this] {
        m_book.store().conferirBook();
        if (m_orders)
            m_orders->refresh(true);
        if (m_accounting)
            m_accounting->refreshPosition();
    };
    m_cancel = std::make_unique<OrderCancel>(m_runtime.clock, diag, *m_orders, std::move(cfx));

    OrderPlacement::Effects pfx;
    pfx.send = [this](const OrderInput& input, Side side, OrderPlacement::SendDone done) {
        sendOrder(input, side, std::move(done));
    };
    pfx.freshTick = [this](const std::string& token, std::function<void(std::optional<double>)> done) {
        freshTick(token, std::move(done));
    };
    pfx.bookTick = [this] { return m_book.store().state().tickSize; };
    pfx.position = [this] { return m_accounting ? m_accounting->position() : Position{}; };
    pfx.counted = [this](const std::string& orderId) { return m_accounting ? m_accounting->countedFor(orderId) : 0.0; };
    // One hook serves both sides, and `buy` selects the bookkeeping. The exchange's answer can
    // thus be counted at once, without waiting for the account channel to report the fill.
    pfx.ack = [this](const std::string& orderId, const std::string& token, double price, double size,
                     const OrderAnswer& answer, bool buy) {
        if (!m_accounting)
            return;
        const PositionAccounting::Ack ack{orderId, token, price, size, answer};
        if (buy)
            m_accounting->applyBuyAck(ack);
        else
            m_accounting->applySellAck(ack);
    };
    pfx.correctToBalance = [this](const std::string& token, double balance) {
        if (m_accounting)
            m_accounting->correctToBalance(token, balance);
    };
    pfx.unconfirmedTrade = [this] { return unconfirmedTrade(); };
    pfx.notice = [this](Notice title, std::optional<Notice> detail) { emitNotice(title, detail); };
    // The monitor comes as a pointer that may be null, in which case a refusal is simply not
    // reported to it.
    pfx.refusalSeen = [this](const std::string& text) {
        if (!m_status)
            return;
        m_status->reportRefusal(text);
        m_status->reportOrderError(text);
    };
    pfx.conferirBook = [this] { m_book.store().conferirBook(); };
    pfx.ressincronizar = [this] { m_book.store().ressincronizar(); };
    pfx.refreshOrders = [this] {
        if (m_orders)
            m_orders->refresh(true);
    };
    pfx.refreshPosition = [this] {
        if (m_accounting)
            m_accounting->refreshPosition();
    };
    // Gives three answers: true or false from a live book, and nothing when the book is not Live,
    // because a stale book cannot prove that an order is missing. Prices are doubles, so a level
    // counts as equal within 1e-9: 0.30000000000000004 matches 0.3.
    pfx.bookShows = [this](bool bids, double price) -> std::optional<bool> {
        if (m_book.store().bookStatus() != market::BookStatus::Live)
            return std::nullopt;
        const market::BookState& s = m_book.store().state();
        for (const auto& [level, size] : bids ? s.bids : s.asks)
            if (std::fabs(level - price) < 1e-9 && size > 0)
                return true;
        return false;
    };
    // What rests at the row on my side (ahead of me) and what my order would meet at once.
    pfx.liquidity = [this](bool lay, double p) {
        const market::BookState& s = m_book.store().state();
        // A lay rests among the asks and meets the bids at its price or above; a back is the
        // mirror image. For a lay at 0.40 with bids of 50 at 0.41, 30 at 0.40 and 100 at 0.39,
        // `against` is 80, while `ahead` sums the asks at 0.40 alone.
        double ahead = 0, against = 0;
        for (const auto& [price, size] : lay ? s.asks : s.bids)
            if (std::fabs(price - p) < 1e-9)
                ahead += size;
        for (const auto& [price, size] : lay ? s.bids : s.asks)
            if (lay ? price >= p - 1e-9 : price <= p + 1e-9)
                against += size;
        return bj::object{{"preco", p}, {"naFrente", ahead}, {"contra", against}};
    };
    m_placement = std::make_unique<OrderPlacement>(m_runtime.clock, m_runtime.timers, diag, *m_orders, m_token, m_opp,
                                                   std::move(pfx));
    OrderExit::Effects efx;
    efx.position = [this] { return m_accounting ? m_accounting->position() : Position{}; };
    // Read at the time of the exit, so a changed setting applies without rebuilding the parts.
    efx.cancelFirst = [this] { return m_cancelFirst; };
    // Hands out the live book by reference. A caller that needs the same state later has to copy
    // it.
    efx.book = [this]() -> const market::BookState& { return m_book.store().state(); };
    efx.currentPrice = [this] { return currentPrice(); };
    efx.notice = [this](Notice title, std::optional<Notice> detail) { emitNotice(title, detail); };
    efx.refreshPosition = [this] {
        if (m_accounting)
            m_accounting->refreshPosition();
    };
    efx.refreshOrders = [this] {
        if (m_orders)
            m_orders->refresh(true);
    };
    m_exit = std::make_unique<OrderExit>(m_runtime.clock, diag, *m_orders, *m_placement, *m_cancel, m_token, m_opp,
                                         std::move(efx));

    if (!m_cond.empty() && id.hasKey) { // fees matter only to an account
        const std::uint64_t generation = m_generation;
        // The condition id is compared as well as the generation, so a fee that arrives late
        // cannot be applied to another market's accounting.
        m_account.fees().readMarketFee(m_cond, [this, alive = std::weak_ptr<bool>(m_alive), generation,
                                                cond = m_cond](std::optional<FeeDescriptor> fd) {
            if (alive.lock() && generation == m_generation && cond == m_cond && m_accounting)
                m_accounting->setFeeDescriptor(fd);
        });
    }
    // The watches are started before the first publishing, because publishConta and publishOrdens
    // tell the merge watch that the pairs may have changed.
    startWatches();
    publishConta();
    publishOrdens();
    const bool up = m_bookUp;
    // Pretends the book was down so that bookStatus sees a change and starts reads, timers,
    // watches and signing for the new parts. If the book really is down, bookStatus tells the
    // account and returns without more.
    m_bookUp = false;
    bookStatus(up);
}

// Acts on a change of the book's state: coming up starts the periodic reads and the signing
// warm-up, going down stops them. The account is told every time, even without a change, since
// restart relies on that.
void LadderTrading::bookStatus(bool up)
{
    m_account.setBookUp(m_windowId, up);
    if (up == m_bookUp)
        return;
    m_bookUp = up;
    runWatches(up);
    // The slice has to be published again here, because publishConta shows the user channel as
    // offline while the book is down.
    if (!up) {
        m_positionTimer.cancel();
        m_ordersTimer.cancel();
        publishConta();
        return;
    }
    // The book can come up before a market is open. The order list is built in the same restart as
    // the accounting, so this one test covers both.
    if (!m_accounting)
        return;
    m_orders->refresh(false);
    m_accounting->refreshPosition();
    m_positionTimer.startRepeating(kPositionPeriodMs, [this] {
        if (m_accounting)
            m_accounting->refreshPosition();
    });
    // The repeated read passes a maximum age, which reaches readOrders and leaves room for an
    // answer that is recent enough.
    m_ordersTimer.startRepeating(kOrdersPeriodMs, [this] {
        if (m_orders)
            m_orders->refresh(true, kOrdersPeriodMaxAgeMs);
    });
    // Signing is made ready before the first click; the history load waits for it (or 3 s).
    if (m_account.identity().hasKey && m_signing) {
        // A market without a known opposite token warms up signing for the main token alone.
        std::vector<std::string> tokens{m_token};
        if (!m_opp.empty())
            tokens.push_back(m_opp);
        m_signing->warmUpSigning(tokens, [this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock())
                m_book.aquecimentoConcluido();
        });
    }
}

// Schedules position reads after the given delays in milliseconds; 0 reads at once. With {0, 1500,
// 4000} there is one read now and two later. The later ones are one-shot timers that teardown does
// not cancel, so each tests window, generation and token before it reads.
void LadderTrading::refreshPositionsAt(std::initializer_list<Millis> delays)
{
    for (const Millis delay : delays) {
        if (delay == 0) {
            if (m_accounting)
                m_accounting->refreshPosition();
            continue;
        }
        m_runtime.timers.start(delay, [this, alive = std::weak_ptr<bool>(m_alive), generation = m_generation,
                                       token = m_token] {
            if (alive.lock() && generation == m_generation && token == m_token && m_accounting)
                m_accounting->refreshPosition();
        });
    }
}

// Handles an event of the user channel. An order event goes to onOrderEvent if it concerns one of
// the window's two tokens; a trade event updates the unconfirmed trades and then the accounting.
void LadderTrading::onEvent(const UserEvent& event)
{
    if (!m_accounting || !m_orders)
        return;
    const bool back = event.token == m_token;
    // The test for an empty m_opp is needed: without it, an event with no token would equal the
    // missing opposite token and count as a lay.
    const bool lay = !m_opp.empty() && event.token == m_opp;
    const std::string id = json::stringOf(event.payload, "id").value_or("");
    m_session.diag().record("ws.bruto", bj::object{{"tipo", event.kind == UserEvent::Kind::Order ? "ordem" : "trade"},
                                                   {"id", id},
                                                   {"lado", back ? "back" : lay ? "lay" : "alheio"}});
    // The order list is refreshed for events of foreign tokens too, before the kinds are told
    // apart.
    m_orders->refresh(true);
    if (event.kind == UserEvent::Kind::Order) {
        if (back || lay)
            onOrderEvent(event.payload);
        return;
    }
    const std::string status = asciiUpper(json::stringOf(event.payload, "status").value_or(""));
    if (!id.empty()) {
        const Millis now = m_runtime.clock.monotonicMs();
        // A trade counts as unconfirmed until it is CONFIRMED or FAILED, or until
        // kUnconfirmedTradeMs has passed. Old entries are swept before a new one is added, and at
        // 1000 entries no more are taken, which bounds the memory when final statuses never come.
        std::erase_if(m_unconfirmedTrades, [now](const auto& t) { return now - t.second >= OrderPlacement::kUnconfirmedTradeMs; });
        if (status == "CONFIRMED" || status == "FAILED")
            m_unconfirmedTrades.erase(id);
        else if (m_unconfirmedTrades.size() < 1000)
            m_unconfirmedTrades.emplace(id, now);
    }
    const auto size = finiteNumberOf(event.payload, "size");
    const auto price = finiteNumberOf(event.payload, "price");
    // This estimate goes into the diagnostic record and nowhere else; it is 0 when size or price
    // is missing.
    const double fee = size && price ? fillFee(m_accounting->feeDescriptor(), *size, *price, false) : 0;
    m_session.diag().record("ws.trade", bj::object{{"id", id}, {"status", status}, {"taxaEstimada", fee}});
    // The accounting tells whether the event changed anything for this window. If so, the position
    // is read again after kAfterFillMs, to set the server's figures beside the ones counted here.
    if (m_accounting->applyTradeEvent(event.payload))
        refreshPositionsAt({kAfterFillMs});
}

void LadderTrading::onOrderEvent(const bj::object& payload)
{
    const std::string id = json::stringOf(payload, "id").value_or("");
    const std::string status = asciiUpper(json::stringOf(payload, "status").value_or(""));
    const std::string type = asciiUpper(json::stringOf(payload, "type").value_or(""));
    const std::string side = asciiUpper(json::stringOf(payload, "side").value_or(""));
    const auto matched = finiteNumberOf(payload, "size_matched");
    const auto price = finiteNumberOf(payload, "price");
    // Without id, matched size, price and a known side the event cannot be counted. A final status
    // still ends the order if the id is there, so it does not linger in the list. The position is
    // then read now, after 1.5 s and after 4 s, in place of what the event could not tell.
    if (id.empty() || !matched || !price || (side != "BUY" && side != "SELL")) {
        if (!id.empty() && (startsWithAny(status, {"CANCEL", "EXPIRED", "REJECT"}) || startsWithAny(type, {"CANCEL", "EXPIRED", "REJECT"}))) {
            m_orders->markDead(id);
            m_placement->orderEnded(id);
        }
        m_session.diag().record("order.descartado", bj::object{{"id", id}, {"status", status}, {"type", type}});
        refreshPositionsAt({0, 1'500, 4'000});
        return;
    }
    const bool cancel = startsWithAny(status, {"CANCEL"}) || startsWithAny(type, {"CANCEL"});
    // A cancelled order may still carry such a status, so the cancel test comes first; otherwise
    // the order would be confirmed as live and marked dead in the same event.
    if (!cancel && (status == "LIVE" || status == "MATCHED"))
        if (auto order = OpenOrder::read(payload))
            m_orders->confirmLive(*order);
    // The list forgets the order both as live and as pending, and the placement learns that it
    // ended, so nothing goes on waiting for it.
    if (cancel) {
        m_orders->markDead(id);
        m_orders->dropPending(id);
        m_placement->orderEnded(id);
    } else if (type == "PLACEMENT" || status == "LIVE") {
        m_cancel->placedAgain(id);
        // An order with nothing matched beyond dust has come to rest, so the book should show it.
        // The comparison with the book is made for the main token alone.
        if (*matched <= kDustShares) {
            m_placement->orderPlaced(id);
            if (tokenIdOf(payload) == m_token)
                m_placement->checkBookAfterPlacement(id, side == "BUY", *price);
        }
    }
    // This also runs for a cancelled order, because it may have been filled in part: a cancel with
    // `size_matched` 40 still has 40 shares to count.
    if (*matched > kDustShares) {
        m_orders->pendingMatched(id, *matched);
        m_placement->orderMatched(id, *matched);
    }
    if (m_accounting->applyOrderEvent(payload))
        refreshPositionsAt({kAfterFillMs});
}

// Claims the window's single relayer batch. On false, `done` has already been called with the
// reason, and the caller just returns. On true the flag is set, and the caller has to clear it
// when the batch ends.
bool LadderTrading::startBatch(bool ready, const RelayerDone& done)
{
    if (!m_relayer || !ready) {
        done(std::string("janela sem mercado"), nullptr);
        return false;
    }
    if (m_batchInFlight) {
        done(std::string("outra transação desta janela ainda está em andamento"), nullptr);
        return false;
    }
    m_batchInFlight = true;
    return true;
}

namespace {

// A notice about a merge or the version-2 approval: success and progress are not shown as failures.
bj::object watchNotice(const Notice& title, const std::optional<Notice>& detail, bool failure)
{
    bj::object o = title.toJson();
    if (detail)
        o["detalhe"] = detail->toJson();
    o["variante"] = failure ? "destructive" : "default";
    return o;
}

} // namespace

// The button's way into a merge. It goes through the merge watch and not through startBatch; the
// watch learns from its `busy` effect whether another batch is running.
void LadderTrading::mergeIntent(double maxPairs, RelayerDone done)
{
    if (!m_merges || !m_signing || !m_relayer) {
        done(std::string("janela sem mercado"), nullptr);
        return;
    }
    // An empty outcome means that a merge is already under way, which is answered as `ok` false
    // with `emAndamento` true and not as a refusal.
    m_merges->juntarPares(maxPairs, [done](std::optional<MergeWatch::Outcome> outcome) {
        done(std::nullopt, outcome ? bj::value(outcome->toJson()) : bj::value(bj::object{{"ok", false}, {"emAndamento", true}}));
    });
}

// The one merge path, for the button and the automatic watch: the market's neg-risk flag and version, then the batch.
void LadderTrading::merge(double maxPairs, std::function<void(MergeWatch::Outcome)> done)
{
    // The flag is raised before the signing context is asked for, so no second batch can start
    // during that wait.
    m_batchInFlight = true;
    const auto alive = std::weak_ptr<bool>(m_alive);
    const std::uint64_t generation = m_generation;
    m_signing->signingContext(m_token, [this, alive, generation, maxPairs, done](Outcome<SigningContext> context) {
        // Leaving without `done` is enough here: a changed generation or a missing relayer means
        // that teardown has run, which cleared the flag and dropped the merge watch that was
        // waiting.
        if (!alive.lock() || generation != m_generation || !m_relayer)
            return;
        DepositRelayer::MergeAsk ask;
        ask.conditionId = m_cond;
        ask.yes = m_token;
        ask.no = m_opp;
        ask.maxPairs = maxPairs;
        if (context.ok()) {
            ask.negRisk = context.value->negRisk;
            // A context that names no version is treated as "v1".
            ask.versao = context.value->versao.value_or("v1");
        }
        const auto progress = [this, alive](const std::string& state) {
            if (!alive.lock())
                return;
            m_session.diag().record("juntar.estado", bj::object{{"estado", state}});
            m_session.emit(kEventoRelayer, bj::object{{"operacao", "juntar"}, {"estado", state}});
        };
        m_relayer->mergePairs(ask, progress, [this, alive, generation, done](DepositRelayer::MergeOutcome outcome) {
            if (!alive.lock() || generation != m_generation)
                return;
            // The flag is cleared before `done`, so the receiver already finds the window free for
            // another batch.
            m_batchInFlight = false;
            m_session.diag().record("juntar.resultado", outcome.toJson());
            done(std::move(outcome));
        });
    });
}

// The number of complete pairs that could be merged now: the smaller of the two free amounts, cut
// to cents. With 12.349 free on one side and 20 on the other the result is 12.34. Rounding to six
// places first removes floating-point noise, so 12.3399999999 becomes 12.34 and does not lose a
// cent. Without an opposite token there are no pairs.
double LadderTrading::freePairs() const
{
    if (!m_accounting || !m_placement || m_opp.empty())
        return 0;
    const Position& p = m_accounting->position();
    const double pairs = std::min(m_placement->freeShares(m_token, p.size), m_placement->freeShares(m_opp, p.oppSize));
    return pairs > 0 ? roundDown(market::roundTo(pairs, 6), 2) : 0;
}

// Builds the merge watch and the resting-order alert for the new market and hands them the stored
// settings. They do not run yet: runWatches starts them when bookStatus reports the book as up.
void LadderTrading::startWatches()
{
    // Type 3 is the one walletWord calls "deposit-wallet". The merge watch is enabled for that
    // type alone, and only with both a condition id and an opposite token.
    const bool deposit = m_account.identity().signatureType == 3;
    MergeWatch::Effects mfx;
    mfx.freePairs = [this] { return freePairs(); };
    // The version-2 approval uses the same flag, so the watch also holds back while an approval is
    // in flight.
    mfx.busy = [this] { return m_batchInFlight || !m_signing || !m_relayer; };
    mfx.merge = [this](double maxPairs, std::function<void(MergeWatch::Outcome)> done) { merge(maxPairs, std::move(done)); };
    mfx.notice = [this](Notice title, std::optional<Notice> detail, bool failure) {
        m_session.emit(kEventoAviso, watchNotice(title, detail, failure));
    };
    mfx.merged = [this] {
        if (m_accounting)
            m_accounting->mergeDone();
        // The balances are read after 2, 6 and 15 seconds, because the positions may take a while
        // to show the merge.
        refreshPositionsAt({2'000, 6'000, 15'000});
    };
    mfx.changed = [this] { publishJuntar(); };
    m_merges = std::make_unique<MergeWatch>(m_runtime.clock, m_runtime.timers, m_session.diag(),
                                            deposit && !m_cond.empty() && !m_opp.empty(), std::move(mfx));
    RestingOrderAlert::Effects afx;
    afx.rows = [this] {
        std::vector<std::string> ids;
        if (m_orders)
            for (const auto& r : m_orders->rows({}))
                ids.push_back(json::stringOf(r, "id").value_or(""));
        return ids;
    };
    afx.tone = [this] { m_session.emit(kEventoSom, bj::object{{"tipo", "plantada"}}); };
    afx.changed = [this] { publishPlantada(); };
    m_plantada = std::make_unique<RestingOrderAlert>(m_runtime.clock, m_runtime.timers, m_session.diag(), std::move(afx));
    // A new market or account starts with no approval state, and clearing m_v2Asked lets
    // checkV2Button ask once more.
    m_v2 = "nada";
    m_v2Asked = false;
    m_merges->setAutomatic(m_juntarAutomatico);
    m_plantada->setSound(m_sound);
    m_plantada->setThreshold(m_avisoPlantadaSeg);
    publishJuntar();
    publishPlantada();
}

void LadderTrading::runWatches(bool up)
{
    if (m_merges)
        m_merges->setRunning(up);
    if (m_plantada)
        m_plantada->setRunning(up);
    if (up)
        checkV2Button();
}

void LadderTrading::followWatchSettings(const bj::value* layout)
{
    // Comparing an optional with false is true only if it holds false. A missing record, a missing
    // member or a value of another type therefore leaves the option on.
    const auto flag = [layout](std::string_view key) { // only a stored false turns it off
        return !(layout && json::boolOf(*layout, key) == false);
    };
    m_juntarAutomatico = flag("juntarAutomatico");
    m_sound = flag("sound");
    // Zero stays for a missing, non-numeric, non-finite or non-positive value. Others are rounded
    // and capped at kMaxSeconds, so 90.4 becomes 90. The cap is applied before the cast, which
    // keeps a huge number inside int.
    m_avisoPlantadaSeg = 0;
    const bj::value* seconds = layout ? json::member(*layout, "avisoPlantadaSeg") : nullptr;
    if (seconds && seconds->is_number()) {
        const double s = seconds->to_number<double>();
        if (std::isfinite(s) && s > 0)
            m_avisoPlantadaSeg = static_cast<int>(std::min<double>(RestingOrderAlert::kMaxSeconds, std::round(s)));
    }
    // The members above keep the settings for parts that startWatches builds later; parts that
    // already exist get them at once.
    if (m_merges)
        m_merges->setAutomatic(m_juntarAutomatico);
    if (m_plantada) {
        m_plantada->setSound(m_sound);
        m_plantada->setThreshold(m_avisoPlantadaSeg);
    }
}

void LadderTrading::publishJuntar()
{
    // Without a merge watch the slice still carries the members of an idle one, so the page need
    // not handle their absence.
    bj::object out = m_merges ? m_merges->toJson() : bj::object{{"paresLivres", 0}, {"juntando", false}, {"botao", false}};
    out["v2"] = m_v2;
    m_session.slices().set(kSliceJuntar, std::move(out));
}

void LadderTrading::publishPlantada()
{
    m_session.slices().set(kSlicePlantada, m_plantada ? m_plantada->toJson() : bj::object{{"plantadaVelha", false}, {"ordens", bj::array{}}});
}

bool LadderTrading::reconhecerPlantada() { return m_plantada && m_plantada->reconhecer(); }

// A version-2 market asks once per market and account whether the wallet approved the newer exchange.
void LadderTrading::checkV2Button()
{
    // If signing, relayer or wallet is missing, the question is not marked as asked, and the next
    // time the book comes up it is tried again.
    if (m_v2Asked || !m_signing || !m_relayer || m_account.identity().wallet.empty())
        return;
    // Marked before the answer arrives, so a book that goes down and up meanwhile does not start a
    // second check.
    m_v2Asked = true;
    const auto alive = std::weak_ptr<bool>(m_alive);
    const std::uint64_t generation = m_generation;
    m_signing->marketVersion(m_token, [this, alive, generation](std::optional<std::string> versao) {
        // A market whose version could not be read compares unequal to "v2" too, and ends the
        // check here.
        if (!alive.lock() || generation != m_generation || versao != "v2" || !m_relayer)
            return;
        m_relayer->checkV2Approval([this, alive, generation](std::optional<DepositRelayer::V2State> state,
                                                             std::optional<DepositRelayer::Failure> failure) {
            if (!alive.lock() || generation != m_generation)
                return;
            m_session.diag().record("v2.carteira", failure ? bj::value(failure->toJson())
                                                           : state ? bj::value(state->toJson()) : bj::value(nullptr));
            // An approval started while this check was running has priority: its "liberando" must
            // not be overwritten by the older answer.
            if (failure || !state || state->liberada || m_v2 == "liberando")
                return;
            m_v2 = state->comoLiberar == "botao" ? "botao" : state->comoLiberar == "site" ? "site" : "nada";
            publishJuntar();
        });
    });
}

// Answers the wallet's approval state on request and leaves m_v2 alone. A relayer failure comes
// back inside the outcome as `erro`; a refusal is given only when there is no relayer.
void LadderTrading::v2Check(RelayerDone done)
{
    if (!m_relayer) {
        done(std::string("janela sem mercado"), nullptr);
        return;
    }
    const auto alive = std::weak_ptr<bool>(m_alive);
    m_relayer->checkV2Approval(
        [this, alive, done](std::optional<DepositRelayer::V2State> state, std::optional<DepositRelayer::Failure> failure) {
            if (!alive.lock())
                return;
            if (failure) {
                m_session.diag().record("v2.carteira.erro", failure->toJson());
                done(std::nullopt, bj::object{{"erro", failure->toJson()}});
                return;
            }
            bj::value out = state ? bj::value(state->toJson()) : bj::value(nullptr);
            m_session.diag().record("v2.carteira", out);
            done(std::nullopt, std::move(out));
        });
}

// The version-2 button (`onLiberarV2`): `liberando`, the approval batch, then `ok` or `falhou` with the reason.
void LadderTrading::v2Approve(RelayerDone done)
{
    if (!startBatch(true, done))
        return;
    m_session.diag().record("v2.liberar.clique");
    // The former state is kept to be restored if the approval fails.
    const std::string before = m_v2;
    m_v2 = "liberando";
    publishJuntar();
    m_session.emit(kEventoAviso, watchNotice(Notice{"ladder.v2.liberando", {}, "Liberando a carteira pra v2…"}, std::nullopt, false));
    const auto alive = std::weak_ptr<bool>(m_alive);
    const std::uint64_t generation = m_generation;
    const auto progress = [this, alive](const std::string& state) {
        if (!alive.lock())
            return;
        m_session.diag().record("v2.liberar.estado", bj::object{{"estado", state}});
        m_session.emit(kEventoRelayer, bj::object{{"operacao", "v2"}, {"estado", state}});
    };
    m_relayer->approveV2(progress, [this, alive, generation, done, before](std::optional<DepositRelayer::Failure> failure) {
        // An answer for an earlier account or after the window closed changes nothing; the flag
        // and the state already belong to newly built parts.
        if (!alive.lock() || generation != m_generation)
            return;
        m_batchInFlight = false;
        if (failure) {
            m_session.diag().record("v2.liberar.erro", failure->toJson());
            // Going back to "liberando" would show an approval that no longer runs, so in that
            // case the button is offered instead.
            m_v2 = before == "liberando" ? "botao" : before;
            publishJuntar();
            m_session.emit(kEventoAviso, watchNotice(Notice{"ladder.v2.falhou", {}, "Não deu pra liberar a v2"},
                                                     Notice{failure->key, failure->args, failure->text}, true));
            done(std::nullopt, bj::object{{"ok", false}, {"erro", failure->toJson()}});
            return;
        }
        m_session.diag().record("v2.liberar.resultado", bj::object{{"ok", true}});
        m_v2 = "nada";
        publishJuntar();
        m_session.emit(kEventoAviso, watchNotice(Notice{"ladder.v2.ok", {}, "Carteira liberada pra v2"}, std::nullopt, false));
        done(std::nullopt, bj::object{{"ok", true}});
    });
}

void LadderTrading::emitNotice(const Notice& title, const std::optional<Notice>& detail)
{
    bj::object o = title.toJson();
    if (detail)
        o["detalhe"] = detail->toJson();
    m_session.emit(kEventoAviso, o);
}

void LadderTrading::sendCancel(const std::string& id, std::function<void(OrderCancel::Answer)> done)
{
    sendAccountCancel(m_account, m_runtime.timers, m_signing.get(), m_book.velkorBase(), id, m_alive,
                      [done = std::move(done)](CancelSent sent) { done({std::move(sent.answer), std::move(sent.error)}); });
}

// Works out which order ids a cancel means, passes them to OrderCancel and answers with the two
// counts. A window without a market, or a choice that matches nothing, answers 0 and 0, not a
// refusal; the one refusal is for a single order that this window does not know.
void LadderTrading::cancelIntent(const CancelAsk& ask,
                                 std::function<void(std::optional<std::string> refusal, bj::value)> done)
{
    const auto answer = [done](int cancelled, int failed) {
        done(std::nullopt, bj::object{{"cancelados", cancelled}, {"falharam", failed}});
    };
    if (!m_orders || !m_cancel) {
        emitNotice(Notice{"ladder.avisos.nadaParaCancelar", {}, "Nada para cancelar"},
                   Notice{"ladder.avisos.semOrdensAbertas", {}, "Você não tem ordens abertas nesta ladder."});
        answer(0, 0);
        return;
    }
    std::vector<std::string> ids;
    // The rows are copied once, so the whole choice is made on one state of the list even if a
    // refresh arrives meanwhile.
    const bj::array rows = m_orders->rows({});
    const auto held = [&rows](const std::string& id) {
        return std::any_of(rows.begin(), rows.end(), [&id](const bj::value& r) { return json::stringOf(r, "id") == id; });
    };
    switch (ask.scope) {
    case CancelScope::One:
        // An order that is no longer or not yet in the list can still be cancelled if the
        // accounting knows it. An id from elsewhere is refused.
        if (!held(ask.orderId) && !(m_accounting && m_accounting->knowsOrder(ask.orderId))) {
            done(std::string("ordem desconhecida nesta janela"), nullptr);
            return;
        }
        ids.push_back(ask.orderId);
        break;
    case CancelScope::Row:
        for (const auto& r : rows) {
            const std::string id = json::stringOf(r, "id").value_or("");
            // Given ids are matched against the listed rows, so an id that is not in the list is
            // left out silently. Without ids the price text decides.
            const bool onRow = ask.ids.empty() ? json::stringOf(r, "ladderPrice") == ask.ladderPrice
                                               : std::find(ask.ids.begin(), ask.ids.end(), id) != ask.ids.end();
            if (onRow)
                ids.push_back(id);
        }
        m_session.diag().record("cancel.clique", bj::object{{"preco", ask.ladderPrice}, {"ordens", static_cast<std::int64_t>(ids.size())}});
        break;
    case CancelScope::All:
    case CancelScope::Back:
    case CancelScope::Lay:
        for (const auto& r : rows) {
            const bool lay = json::boolOf(r, "isLay").value_or(false);
            // For the scope Back the right side is false, so rows with `isLay` false match; a row
            // without that member counts as a back.
            if (ask.scope == CancelScope::All || lay == (ask.scope == CancelScope::Lay))
                ids.push_back(json::stringOf(r, "id").value_or(""));
        }
        if (ids.empty()) {
            const std::string side = ask.scope == CancelScope::Lay ? "lay" : "back";
            emitNotice(Notice{"ladder.avisos.nadaParaCancelar", {}, "Nada para cancelar"},
                       ask.scope == CancelScope::All
                           ? Notice{"ladder.avisos.semOrdensAbertas", {}, "Você não tem ordens abertas nesta ladder."}
                           : Notice{"ladder.avisos.semOrdensDoLado", bj::array{bj::value(side)},
                                    "Você não tem ordens de " + side + " abertas nesta ladder."});
        }
        break;
    }
    // OrderCancel is not called with an empty list. A row click that finds nothing ends here
    // without a notice, while the wider scopes have already shown one.
    if (ids.empty()) {
        answer(0, 0);
        return;
    }
    m_cancel->cancel(std::move(ids), [answer](OrderCancel::Outcome o) { answer(o.cancelled, o.failed); });
}

// Passes the click to the placement and turns its two-part answer into the bridge's form: either a
// refusal text or the outcome as JSON.
void LadderTrading::tradeIntent(const OrderPlacement::Trade& trade,
                                std::function<void(std::optional<std::string> refusal, bj::value)> done)
{
    if (!m_placement || m_token.empty()) {
        done(std::string("janela sem mercado"), nullptr);
        return;
    }
    m_placement->handleTrade(trade, [done](std::optional<std::string> refusal, OrderPlacement::Outcome outcome) {
        if (refusal)
            done(std::move(refusal), nullptr);
        else
            done(std::nullopt, outcome.toJson());
    });
}

// Like tradeIntent, but for leaving the position at a price. OrderExit may refuse the price
// itself, and that refusal is passed on.
void LadderTrading::closeAtPriceIntent(double price, ExitDone done)
{
    if (!m_exit || m_token.empty()) {
        done(std::string("janela sem mercado"), nullptr);
        return;
    }
    m_exit->closeAtPrice(price, [done](std::optional<std::string> refusal, OrderExit::Outcome outcome) {
        if (refusal)
            done(std::move(refusal), nullptr);
        else
            done(std::nullopt, outcome.toJson());
    });
}

void LadderTrading::closeMarketIntent(ExitDone done)
{
    if (!m_exit || m_token.empty()) {
        done(std::string("janela sem mercado"), nullptr);
        return;
    }
    // The market exit has no refusal of its own, so after the test above an outcome is what comes
    // back, whatever happened to the orders.
    m_exit->closeMarket([done](OrderExit::Outcome outcome) { done(std::nullopt, outcome.toJson()); });
}

// The age is tested again here because expired entries are removed only when the next trade event
// arrives.
bool LadderTrading::unconfirmedTrade() const
{
    const Millis now = m_runtime.clock.monotonicMs();
    return std::any_of(m_unconfirmedTrades.begin(), m_unconfirmedTrades.end(),
                       [now](const auto& t) { return now - t.second < OrderPlacement::kUnconfirmedTradeMs; });
}

void LadderTrading::freshTick(const std::string& token, std::function<void(std::optional<double>)> done)
{
    m_book.fetchSnapshot(token, [done = std::move(done), alive = std::weak_ptr<bool>(m_alive)](market::SnapshotAnswer a) {
        if (!alive.lock())
            return;
        // strtod gives 0 for text without a number, so an unreadable tick fails the same test as a
        // failed snapshot. A result is given only strictly between 0 and 1; otherwise the caller
        // gets nothing and has to manage without a fresh tick.
        const double tick = a.ok ? std::strtod(a.foto.tickSize.c_str(), nullptr) : 0;
        done(a.ok && std::isfinite(tick) && tick > 0 && tick < 1 ? std::optional<double>(tick) : std::nullopt);
    });
}

namespace {

OrderPlacement::SendResult fromSigning(const SigningError& e)
{
    OrderPlacement::SendResult r;
    // Status -1 marks a failure in signing, before an order was sent, and so sets it apart from
    // the statuses of a server's answer. The text is kept both plain and as a translatable notice.
    r.status = -1;
    r.error = e.what();
    bj::array args;
    for (const auto& a : e.args())
        args.emplace_back(a);
    r.keyed = Notice{e.key(), std::move(args), e.what()};
    return r;
}

// The exchange's (or the Velkor server's) answer to an order: accepted, or refused with its words.
OrderPlacement::SendResult fromAnswer(const bj::value& v, Side side)
{
    OrderPlacement::SendResult r;
    OrderAnswer a = readOrderAnswer(v);
    // An answer with an order id and no `success` member counts as accepted. A `success` of false
    // refuses the order even if an id comes with it.
    if (a.success || (!json::member(v, "success") && !a.orderId.empty())) {
        a.success = true;
        r.answer = std::move(a);
        return r;
    }
    // The request itself went through, so the status is 200 and the refusal lies in the body. A
    // general text for the side is set only if the answer gives no reason.
    r.status = 200;
    r.error = a.errorText;
    if (r.error.empty())
        r.keyed = side == Side::Buy ? Notice{"ladder.avisos.ordemRejeitada", {}, "Ordem rejeitada pela Polymarket"}
                                    : Notice{"ladder.avisos.vendaRejeitada", {}, "Venda rejeitada pela Polymarket"};
    return r;
}

} // namespace

// Sends an order by one of four routes. With key and credentials it is signed here and goes
// straight to the exchange. Otherwise the Velkor server places it: a sell through /order/sell, a
// buy signed here through /order/buy-signed if there is a key, and any other buy through
// /order/buy. Whichever route is taken, the result has the same form, with signing and network
// times apart.
void LadderTrading::sendOrder(const OrderInput& input, Side side, OrderPlacement::SendDone done)
{
    const AccountIdentity& who = m_account.identity();
    const auto alive = std::weak_ptr<bool>(m_alive);
    const Clock& clock = m_runtime.clock;
    const Millis started = clock.monotonicMs();
    if (who.hasKey && who.hasCreds && m_signing) {
        m_signing->placeOrderRequest(input, side, [this, alive, done, side, started, &clock](Outcome<ClobRequest> request) {
            if (!alive.lock())
                return;
            if (!request.ok()) {
                done(request.error ? fromSigning(*request.error) : fromSigning(SigningError("falhou")));
                return;
            }
            // Splits the two times: started at 1000, signed at 1120 and answered at 1400 gives a
            // signMs of 120 and a netMs of 280.
            const Millis signed_ = clock.monotonicMs();
            m_account.client().sendClob(std::move(*request.value), [alive, done, side, started, signed_, &clock](JsonResult r) {
                if (!alive.lock())
                    return;
                OrderPlacement::SendResult out;
                if (r.ok()) {
                    out = fromAnswer(r.value, side);
                } else {
                    out.status = r.error->status;
                    out.error = r.error->message;
                }
                out.signMs = signed_ - started;
                out.netMs = clock.monotonicMs() - signed_;
                done(std::move(out));
            });
        });
        return;
    }
    // Without API credentials the Velkor server places the order: pre-signed with an armed key, else for the wallet.
    const VelkorEndpoint server = m_account.velkor().em(m_book.velkorBase());
    // Holds copies of the endpoint and the callback because the signed route calls it after
    // sendOrder has returned. The clock is a reference and belongs to the runtime, not to this
    // call.
    const auto post = [server, alive, done, side, started, &clock](std::string path, std::string body, Millis signMs) {
        VelkorRequest request;
        request.method = "POST";
        request.path = std::move(path);
        request.body = std::move(body);
        request.limiteMs = OrderPlacement::kRequestLimitMs;
        server.send(std::move(request), [alive, done, side, started, signMs, &clock](VelkorAnswer a) {
            if (!alive.lock())
                return;
            OrderPlacement::SendResult out;
            const auto parsed = a.ok() ? json::parse(a.body) : std::nullopt;
            if (parsed) {
                out = fromAnswer(*parsed, side);
            } else {
                // An answer that succeeded but is not JSON keeps its status and is reported as
                // unreadable, so it is not mistaken for an accepted order.
                out.status = a.ok() ? a.status : (a.error ? a.error->status : 0);
                out.error = a.ok() ? std::string("resposta ilegível") : (a.error ? a.error->message : std::string("falhou"));
            }
            out.signMs = signMs;
            // The total runs from the start of sendOrder, so the signing time is taken off to
            // leave the network's share.
            out.netMs = clock.monotonicMs() - started - signMs;
            done(std::move(out));
        });
    };
    // Holds `input` by reference, so it may be called only before sendOrder returns; both uses
    // below build the body at once.
    const auto plain = [&input, side] {
        std::string body;
        body += R"({"token_id":)";
        json::writeString(body, input.tokenId);
        body += R"(,"price":)" + json::formatDecimal(input.price) + R"(,"size":)" + json::formatDecimal(input.size)
            + R"(,"side":)" + (side == Side::Buy ? R"("buy")" : R"("sell")") + "}";
        return body;
    };
    // Sells leave here before the test for a key, so without credentials they go unsigned even
    // when a key is armed.
    if (side == Side::Sell) {
        post("/order/sell", plain(), 0);
        return;
    }
    if (who.hasKey && m_signing) {
        m_signing->signedOrderForServer(input, [alive, done, post, started, &clock](Outcome<std::string> body) {
            if (!alive.lock())
                return;
            if (!body.ok()) {
                done(body.error ? fromSigning(*body.error) : fromSigning(SigningError("falhou")));
                return;
            }
            post("/order/buy-signed", std::move(*body.value), clock.monotonicMs() - started);
        });
        return;
    }
    post("/order/buy", plain(), 0);
}

void LadderTrading::readOrders(Millis maxAgeMs, OpenOrdersList::ReadDone done)
{
    if (!m_account.identity().hasKey) {
        // The result is an empty list with a source name, not a failure. The list can then count
        // as read, whereas nullopt would mean that the orders are unknown.
        done(OpenOrdersList::ReadResult{{}, "sem-conta"}, {}); // no account: nothing rests
        return;
    }
    readAccountOrders(m_account, m_reader.get(), m_book.velkorBase(), maxAgeMs, m_alive,
                      [done = std::move(done)](std::optional<OrdersRead> read, std::string error) {
                          // A failed read passes nullopt with its error text, which keeps it
                          // distinct from an account that has no open orders.
                          if (!read) {
                              done(std::nullopt, std::move(error));
                              return;
                          }
                          done(OpenOrdersList::ReadResult{std::move(read->orders), std::move(read->fonte)}, {});
                      });
}

void LadderTrading::readPositions(const std::string& conditionId, const std::string& wallet,
                                  PositionAccounting::ReadDone done)
{
    // The callback is wrapped before the two reads part, so the same limit applies to both and a
    // read that stays silent ends as nullopt, the same answer as a failed one.
    done = withLimit<std::optional<PositionRead>>(m_runtime.timers, kTradingLimitMs, std::move(done),
                                                  [] { return std::optional<PositionRead>(); });
    if (!conditionId.empty()) {
        if (!m_reader)
            return;
        m_reader->readMarketPnl(conditionId, wallet, [done = std::move(done)](AccountResult<MarketPnl> r) {
            if (!r.ok()) {
                done(std::nullopt);
                return;
            }
            PositionRead read;
            read.positions = std::move(r.value->positions);
            read.realized = r.value->realized;
            read.fills = std::move(r.value->fills);
            read.approx = r.value->approx;
            read.taxaConhecida = r.value->taxaConhecida;
            done(std::move(read));
        });
        return;
    }
    const VelkorEndpoint server = m_account.velkor().em(m_book.velkorBase());
    const QByteArray w = QByteArray::fromStdString(wallet).toPercentEncoding();
    server.get("/order/positions?wallet=" + w.toStdString(), kServerReadLimitMs,
               [done = std::move(done), alive = std::weak_ptr<bool>(m_alive)](VelkorAnswer a) {
                   if (!alive.lock())
                       return;
                   const auto parsed = a.ok() ? json::parse(a.body) : std::nullopt;
                   // The rows may be the answer itself or stand under `data`. Any other form is a
                   // failed read, not an empty position, so a bad answer cannot wipe the shares.
                   const bj::value* rows = parsed ? (parsed->is_array() ? &*parsed : json::member(*parsed, "data")) : nullptr;
                   if (!rows || !rows->is_array()) {
                       done(std::nullopt);
                       return;
                   }
                   PositionRead read;
                   for (const auto& row : rows->get_array()) {
                       PnlPosition p;
                       // Names are accepted in two spellings, `asset` or `token_id` and `avgPrice`
                       // or `avg_price`, with the first preferred. A row without a token is
                       // skipped; a missing size or average reads as 0.
                       p.tokenId = json::stringOf(row, "asset").value_or(json::stringOf(row, "token_id").value_or(""));
                       p.size = finiteNumberOf(row, "size").value_or(0);
                       p.avgPrice = finiteNumberOf(row, "avgPrice").value_or(finiteNumberOf(row, "avg_price").value_or(0));
                       if (!p.tokenId.empty())
                           read.positions.push_back(std::move(p));
                   }
                   done(std::move(read));
               });
}

// Asks for the present state of one order. Nothing comes back when there is no reader or the limit
// passes, and the caller must take that as unknown, not as an order that is gone.
void LadderTrading::probeOrder(const std::string& id, OpenOrdersList::ProbeDone done)
{
    if (!m_reader) {
        done(std::nullopt);
        return;
    }
    m_reader->readOrder(id, withLimit<std::optional<bj::object>>(m_runtime.timers, kTradingLimitMs, std::move(done),
                                                                 [] { return std::optional<bj::object>(); }));
}

// The price used to value the position: the last trade if it lies strictly between 0 and 1, else
// the middle of a sensible spread on the tick grid. Bid 0.40 and ask 0.44 with a tick of 0.01 give
// 0.42.
std::optional<double> LadderTrading::currentPrice() const
{
    const market::BookState& s = m_book.store().state();
    if (s.lastTradePrice && *s.lastTradePrice > 0 && *s.lastTradePrice < 1)
        return s.lastTradePrice;
    if (s.bestBid > 0 && s.bestAsk < 1 && s.bestBid < s.bestAsk) {
        const double tick = s.tickSize > 0 ? s.tickSize : 0.01;
        const double mid = std::round((s.bestBid + s.bestAsk) / 2 / tick) * tick;
        // Multiplying by the tick brings back floating-point noise, which rounding to six places
        // removes.
        return std::round(mid * 1e6) / 1e6;
    }
    // Without a usable spread the last trade is returned as it is, which may be empty or outside
    // the open range from 0 to 1.
    return s.lastTradePrice;
}

// Reads the layout record again, at the start and whenever its key changes. Missing or unreadable
// text gives the defaults, and the values are kept in members because the parts that use them are
// rebuilt with every market.
void LadderTrading::followSettings()
{
    const auto text = m_session.storage().store().get(keys::kLadderLayout);
    const auto record = text ? json::parse(*text) : std::nullopt;
    const auto show = record ? json::boolOf(*record, "showFees") : std::nullopt;
    m_showFees = show.value_or(true); // only a stored false turns it off
    m_cancelFirst = OrderExit::cancelFirstOf(record ? json::stringOf(*record, "cancelarAntesDeSair").value_or("") : "");
    if (m_accounting)
        m_accounting->setShowFees(m_showFees);
    followWatchSettings(record ? &*record : nullptr);
}

void LadderTrading::publishConta()
{
    bj::object conta = m_accounting ? m_accounting->toJson() : bj::object{};
    // While the book is down the channel is shown as offline whatever its last status was; m_ws
    // keeps that status for when the book returns.
    conta["ws"] = UserChannel::statusName(m_bookUp ? m_ws : UserChannel::Status::Offline);
    conta["pronta"] = m_accounting != nullptr;
    const AccountIdentity& id = m_account.identity();
    conta["carteira"] = walletWord(id);
    conta["endereco"] = id.wallet;
    m_session.slices().set(kSliceConta, std::move(conta));
    // A changed position can change the free pairs, so the merge watch is told after the slice is
    // set.
    if (m_merges)
        m_merges->pairsChanged();
}

void LadderTrading::publishOrdens()
{
    // An empty set takes the place of the placement's new-entry ids while no placement exists, so
    // the rows can still be listed.
    static const std::set<std::string, std::less<>> kNone;
    bj::object ordens{{"lido", m_orders && m_orders->everRead()},
                      {"rows", m_orders ? m_orders->rows(m_placement ? m_placement->entradaNovaIds() : kNone) : bj::array{}}};
    m_session.slices().set(kSliceOrdens, std::move(ordens));
    // Resting orders tie up shares, so a change in the list can alter the free pairs just as a
    // fill does.
    if (m_merges)
        m_merges->pairsChanged();
}

// Adds the window's trading state to a context object. Before a market is open that is the
// wallet's word and the channel's status; the position, results and fee figures follow only once
// there is an accounting part.
void LadderTrading::describe(bj::object& context) const
{
    const AccountIdentity& id = m_account.identity();
    context["carteira"] = walletWord(id);
    context["ws"] = UserChannel::statusName(m_bookUp ? m_ws : UserChannel::Status::Offline);
    if (!m_accounting)
        return;
    const Position& p = m_accounting->position();
    context["posicao"] = bj::object{{"back", p.size}, {"backMed", p.avgPrice}, {"lay", p.oppSize}, {"layMed", p.oppAvg}};
    context["realizado"] = m_accounting->realized();
    context["realizadoExibido"] = m_accounting->realizedPnl();
    context["taxaSessao"] = m_accounting->feeTotal();
    context["fillsSemLado"] = static_cast<std::int64_t>(m_accounting->fillsWithoutSide());
    context["taxaCobertura"] = m_accounting->feeCoverage();
}

} // namespace velkor
