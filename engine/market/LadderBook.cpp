#include "market/LadderBook.h"

#include "market/BookSlice.h"

namespace velkor::market {

namespace bj = boost::json;

LadderBook::LadderBook(WindowSession& session, Runtime runtime, std::unique_ptr<BookFeed> feed)
    : m_session(session)
    , m_feed(std::move(feed))
    , m_volumes(session.storage(), runtime.clock)
    , m_store(BookStore::Deps{runtime.clock, runtime.timers, session.diag(), *m_feed, &m_volumes},
              [this](const BookStore& store, const BookChange& change) { publicar(store, change); })
{
    m_session.slices().set(BookSlice::kName, BookSlice::full(m_store));
}

LadderBook::~LadderBook() = default;

void LadderBook::abrir(const std::string& token)
{
    m_store.connect(token, [this](const BookNotice& notice) { m_session.emit(kEventoAviso, noticeJson(notice)); });
}

void LadderBook::publicar(const BookStore& store, const BookChange& change)
{
    if (change.all)
        m_session.slices().set(BookSlice::kName, BookSlice::full(store));
    else
        m_session.slices().update(BookSlice::kName, BookSlice::patch(store, change));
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
