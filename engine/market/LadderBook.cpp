/*
 * Joins a window's book store to what depends on it: the page's slice, the opposite token's
 * volume, the history load and the live trade listeners. Changes from the store arrive in
 * `publicar`, which updates the slice first, then re-evaluates the dependents when the status may
 * have changed, and last hands the trades to the listeners. The store and the opposite feed both
 * hold a reference to the transport, so they are torn down before it is replaced. A store session
 * number tells a new connection from the one whose live state was recorded.
 */
#include "market/LadderBook.h"

#include "exchange/DataSource.h"
#include "market/BookSlice.h"
#include "store/StorageKeys.h"

namespace velkor::market {

namespace bj = boost::json;

// Members are built in declaration order, which matters here: the chart and the history take
// references to the trades fetch and the listeners, and `novaStore` uses the runtime, the feed and
// the volume cache. The server base is copied for this part before the string is moved into the
// fetch.
LadderBook::LadderBook(WindowSession& session, Runtime runtime, std::unique_ptr<BookFeed> feed, TradeSources sources)
    : m_session(session)
    , m_runtime(runtime)
    , m_velkorBase(sources.velkor)
    , m_feed(std::move(feed))
    , m_volumes(session.storage(), runtime.clock)
    , m_trades(TradesFetch::Deps{runtime.clock, runtime.timers, session.diag(), runtime.http, std::move(sources.dataApi),
                                 std::move(sources.velkor),
                                 [&session] { return DataSourceSetting::parse(session.storage().store().get(keys::kDados)); }})
    , m_grafico(ChartData::Deps{runtime.clock, runtime.timers, m_trades, m_negocios, session.slices()})
    , m_historico(VolumeHistory::Deps{runtime.clock, session.diag(), m_trades, m_negocios})
    , m_store(novaStore())
    , m_esperaHistorico(runtime.timers)
{
    m_session.slices().set(BookSlice::kName, BookSlice::full(*m_store));
}

LadderBook::~LadderBook()
{
    // The opposite feed goes before the store because its callback adds volume to the store.
    m_oposto.reset();
    m_historico.esquecer();
    m_store.reset(); // its volume is saved; it publishes nothing more
}

std::unique_ptr<BookStore> LadderBook::novaStore()
{
    return std::make_unique<BookStore>(
        BookStore::Deps{m_runtime.clock, m_runtime.timers, m_session.diag(), *m_feed, &m_volumes},
        [this](const BookStore& store, const BookChange& change) { publicar(store, change); });
}

void LadderBook::abrir(const std::string& token, const std::string& opposite, const std::string& conditionId)
{
    // Both ids are stored before `connect`, so a status change published during the call already
    // works with the new ones. `avaliar` is then called directly too, so a new opposite token
    // takes effect even if the store publishes nothing.
    m_opp = opposite;
    m_cond = conditionId;
    m_store->connect(token, [this](const BookNotice& notice) { m_session.emit(kEventoAviso, noticeJson(notice)); });
    avaliar();
    // The same token already live: new market ids take effect now.
    if (m_eraVivo && m_primeiroVivoEm && !m_esperaHistorico.active())
        tentarHistorico();
}

void LadderBook::observarEstado(std::function<void(BookStatus)> observer)
{
    m_observador = std::move(observer);
    if (m_observador)
        m_observador(m_store->bookStatus());
}

// If the wait is running, it is cut short and the load tried now. Otherwise the flag alone is
// enough: the next first entry into live skips the wait.
void LadderBook::aquecimentoConcluido()
{
    m_aquecido = true;
    if (m_esperaHistorico.active()) {
        m_esperaHistorico.cancel();
        tentarHistorico();
    }
}

// Runs on each status change and each `abrir`, so it must be harmless to repeat: an opposite feed
// that already has the right token is kept, and a book that was already live starts no second
// load.
void LadderBook::avaliar()
{
    const BookStore& store = *m_store;
    if (!store.isConnected() || m_opp.empty()) {
        m_oposto.reset();
    } else if (!m_oposto || m_oposto->token() != m_opp) {
        // Dropped before the new one is constructed; assignment alone would keep both feeds alive
        // for a moment.
        m_oposto.reset();
        m_oposto = std::make_unique<OppositeVolumeFeed>(
            OppositeVolumeFeed::Deps{m_runtime.timers, m_session.diag(), *m_feed}, m_opp,
            [this](double preco, double size) { m_store->somarVolumeOposto(preco, size); });
    }

    // A new store session forgets the previous one's live state and cancels its wait, so its own
    // first live moment starts the delay afresh.
    if (store.sessao() != m_sessaoVista) {
        m_sessaoVista = store.sessao();
        m_primeiroVivoEm.reset();
        m_eraVivo = false;
        m_esperaHistorico.cancel();
    }
    const bool vivo = store.bookStatus() == BookStatus::Live;
    // Just the step into live counts. For example, live, stale, live gives two entries: the first
    // starts the wait or loads at once, the second tries the load if no wait is running.
    const bool entrou = vivo && !m_eraVivo;
    m_eraVivo = vivo;
    if (!entrou)
        return;
    if (!m_primeiroVivoEm) {
        m_primeiroVivoEm = m_runtime.clock.monotonicMs();
        if (m_aquecido)
            tentarHistorico();
        else
            m_esperaHistorico.start(kHistoricoAposVivoMs, [this] { tentarHistorico(); });
    } else if (!m_esperaHistorico.active()) {
        tentarHistorico(); // live again later: the load's own one-minute rule decides
    }
}

// The conditions are tested here rather than by the callers because the book may have left live
// while the timer was waiting.
void LadderBook::tentarHistorico()
{
    if (m_cond.empty() || m_opp.empty() || m_store->token().empty() || m_store->bookStatus() != BookStatus::Live)
        return;
    m_historico.carregarVolumeHistorico(*m_store, m_cond, m_opp);
}

void LadderBook::usarFeed(std::unique_ptr<BookFeed> feed)
{
    m_oposto.reset(); // it reads the feed that goes
    m_historico.esquecer();
    m_store->disconnect(); // its volume is saved before the next store reads it
    m_store.reset();
    // This destroys the old feed, so the opposite feed and the store that refer to it must be gone
    // by now.
    m_feed = std::move(feed);
    m_store = novaStore();
    // Records the new store's session as seen, with its live state cleared, so nothing from the
    // old store is taken for this one.
    m_sessaoVista = m_store->sessao();
    m_primeiroVivoEm.reset();
    m_eraVivo = false;
    m_esperaHistorico.cancel();
    m_session.slices().set(BookSlice::kName, BookSlice::full(*m_store));
    if (m_observador)
        m_observador(m_store->bookStatus());
}

void LadderBook::publicar(const BookStore& store, const BookChange& change)
{
    if (change.all)
        m_session.slices().set(BookSlice::kName, BookSlice::full(store));
    else
        m_session.slices().update(BookSlice::kName, BookSlice::patch(store, change));
    if (change.all || change.status) {
        avaliar();
        if (m_observador)
            m_observador(store.bookStatus());
    }
    if (!change.trades.empty()) {
        // One wall-clock time is shared by the whole change. It has to be wall time, not
        // monotonic, because `HistoryAggregate::merge` compares it with trade timestamps.
        const Millis agora = m_runtime.clock.wallMs();
        for (const auto& [preco, size] : change.trades)
            m_negocios.publish({preco, size, agora});
    }
}

bj::object LadderBook::noticeJson(const BookNotice& notice)
{
    bj::object texto;
    if (!notice.textoKey.empty())
        texto["key"] = notice.textoKey;
    texto["text"] = notice.texto;
    bj::object o{{"titulo", bj::object{{"key", notice.tituloKey}, {"text", notice.titulo}}}, {"texto", std::move(texto)}};
    if (notice.destrutivo)
        o["variante"] = "destructive";
    return o;
}

void LadderBook::describe(bj::object& context) const
{
    context["transporte"] = m_feed->direct() ? "direct" : "indirect";
    // Indexing inserts a null when the key is absent, which is then turned into an object; fields
    // already in an existing object stay.
    bj::value& book = context["book"];
    if (!book.is_object())
        book = bj::object{};
    auto& fields = book.as_object();
    fields["eventos"] = m_store->eventos();
    fields["ultimoHaMs"] = m_store->ultimoHaMs();
}

} // namespace velkor::market
