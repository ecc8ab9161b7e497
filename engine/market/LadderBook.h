#pragma once

#include "bridge/WindowSession.h"
#include "market/BookFeed.h"
#include "market/BookStore.h"
#include "market/ChartData.h"
#include "market/TradeListeners.h"
#include "market/TradesFetch.h"
#include "market/VolumeCache.h"

#include <memory>

namespace velkor::market {

// Where a window's trade history comes from (the data source chooses at each fetch).
struct TradeSources {
    std::string dataApi; // the exchange's data API base
    std::string velkor;  // the Velkor server's REST base, ending in /api
};

// A ladder window session's market data: its book store and the feed it reads, the trade listener registry,
// the trades request cache and the chart's data; publishes the "book" and "grafico" slices and the book's
// notices. Destroyed with the session, which ends the store's session and releases its link.
class LadderBook final : public SessionPart {
public:
    static constexpr const char* kEventoAviso = "book:aviso";

    LadderBook(WindowSession& session, Runtime runtime, std::unique_ptr<BookFeed> feed, TradeSources sources = {});
    ~LadderBook() override;

    void abrir(const std::string& token);
    // Another data source's feed: the store's session ends (its volume saved) and restarts on the next abrir.
    // The window's caches and the chart stay.
    void usarFeed(std::unique_ptr<BookFeed> feed);

    BookStore& store() { return *m_store; }
    bool direct() const { return m_feed->direct(); }
    TradeListeners& negocios() { return m_negocios; }
    TradesFetch& trades() { return m_trades; }
    ChartData& grafico() { return m_grafico; }

    // The notice as the page renders it: {titulo:{key,text}, texto:{key?,text}, variante?}.
    static boost::json::object noticeJson(const BookNotice& notice);

private:
    std::unique_ptr<BookStore> novaStore();
    void publicar(const BookStore& store, const BookChange& change);

    WindowSession& m_session;
    Runtime m_runtime;
    std::unique_ptr<BookFeed> m_feed;
    VolumeCache m_volumes;
    TradeListeners m_negocios;
    TradesFetch m_trades;
    ChartData m_grafico;
    std::unique_ptr<BookStore> m_store;
};

} // namespace velkor::market
