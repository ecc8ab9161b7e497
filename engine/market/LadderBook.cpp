#include "market/LadderBook.h"

#include "exchange/DataSource.h"
#include "market/BookSlice.h"
#include "store/StorageKeys.h"

namespace velkor::market {

namespace bj = boost::json;

LadderBook::LadderBook(WindowSession& session, Runtime runtime, std::unique_ptr<BookFeed> feed, TradeSources sources)
    : m_session(session)
    , m_runtime(runtime)
    , m_feed(std::move(feed))
    , m_volumes(session.storage(), runtime.clock)
    , m_trades(TradesFetch::Deps{runtime.clock, runtime.timers, session.diag(), runtime.http, std::move(sources.dataApi),
                                 std::move(sources.velkor),
                                 [&session] { return DataSourceSetting::parse(session.storage().store().get(keys::kDados)); }})
    , m_grafico(ChartData::Deps{runtime.clock, runtime.timers, m_trades, m_negocios, session.slices()})
    , m_store(novaStore())
{
    m_session.slices().set(BookSlice::kName, BookSlice::full(*m_store));
}

LadderBook::~LadderBook() = default;

std::unique_ptr<BookStore> LadderBook::novaStore()
{
    return std::make_unique<BookStore>(
        BookStore::Deps{m_runtime.clock, m_runtime.timers, m_session.diag(), *m_feed, &m_volumes},
        [this](const BookStore& store, const BookChange& change) { publicar(store, change); });
}

void LadderBook::abrir(const std::string& token)
{
    m_store->connect(token, [this](const BookNotice& notice) { m_session.emit(kEventoAviso, noticeJson(notice)); });
}

void LadderBook::usarFeed(std::unique_ptr<BookFeed> feed)
{
    m_store->disconnect(); // its volume is saved before the next store reads it
    m_store.reset();
    m_feed = std::move(feed);
    m_store = novaStore();
    m_session.slices().set(BookSlice::kName, BookSlice::full(*m_store));
}

void LadderBook::publicar(const BookStore& store, const BookChange& change)
{
    if (change.all)
        m_session.slices().set(BookSlice::kName, BookSlice::full(store));
    else
        m_session.slices().update(BookSlice::kName, BookSlice::patch(store, change));
    if (!change.trades.empty()) {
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

} // namespace velkor::market
