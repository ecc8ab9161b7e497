#pragma once

#include "bridge/WindowSession.h"
#include "market/BookFeed.h"
#include "market/BookStore.h"
#include "market/ChartData.h"
#include "market/OppositeVolumeFeed.h"
#include "market/TradeListeners.h"
#include "market/TradesFetch.h"
#include "market/VolumeCache.h"
#include "market/VolumeHistory.h"

#include <memory>

namespace velkor::market {

// Where a window's trade history comes from (the data source chooses at each fetch).
struct TradeSources {
    std::string dataApi; // the exchange's data API base
    std::string velkor;  // the REST base of the Velkor server the window reads, chosen when it started
};

// A ladder window session's market data: its book store and the feed it reads, the opposite token's volume
// feed, the history load, the trade listener registry, the trades request cache and the chart's data;
// publishes the "book" and "grafico" slices and the book's notices. Destroyed with the session, which ends the
// store's session and releases its links.
class LadderBook final : public SessionPart {
public:
    static constexpr const char* kEventoAviso = "book:aviso";
    // The history load waits this long after the book first goes live, unless the signing warm-up ends first.
    static constexpr Millis kHistoricoAposVivoMs = 3'000;

    LadderBook(WindowSession& session, Runtime runtime, std::unique_ptr<BookFeed> feed, TradeSources sources = {});
    ~LadderBook() override;

    // `opposite` and `conditionId` may be empty: no opposite volume without the first, no history without both.
    void abrir(const std::string& token, const std::string& opposite = {}, const std::string& conditionId = {});
    // The window's signing warm-up has ended: a live book loads its history now rather than after 3 s.
    void aquecimentoConcluido();
    // Another data source's feed: the store's session ends (its volume saved) and restarts on the next abrir.
    // The window's caches and the chart stay.
    void usarFeed(std::unique_ptr<BookFeed> feed);

    BookStore& store() { return *m_store; }
    // Told the book's status at once and on each change (one observer; empty to stop).
    void observarEstado(std::function<void(BookStatus)> observer);
    bool direct() const { return m_feed->direct(); }
    // A fresh snapshot of any token through the window's feed (the tick check of a refused order).
    void fetchSnapshot(const std::string& token, std::function<void(SnapshotAnswer)> done)
    {
        m_feed->fetchSnapshot(token, true, std::move(done));
    }
    // The Velkor server this window reads (its relay and trades), chosen once when the part was made.
    const std::string& velkorBase() const { return m_velkorBase; }
    TradeListeners& negocios() { return m_negocios; }
    TradesFetch& trades() { return m_trades; }
    ChartData& grafico() { return m_grafico; }
    const OppositeVolumeFeed* oposto() const { return m_oposto.get(); }

    // The data source and the book's counters, which only the engine knows.
    void describe(boost::json::object& context) const override;

    // The notice as the page renders it: {titulo:{key,text}, texto:{key?,text}, variante?}.
    static boost::json::object noticeJson(const BookNotice& notice);

private:
    std::unique_ptr<BookStore> novaStore();
    void publicar(const BookStore& store, const BookChange& change);
    // Starts or stops what follows the book's state: the opposite feed and the history load.
    void avaliar();
    void tentarHistorico();

    WindowSession& m_session;
    Runtime m_runtime;
    std::string m_velkorBase;
    std::unique_ptr<BookFeed> m_feed;
    VolumeCache m_volumes;
    TradeListeners m_negocios;
    TradesFetch m_trades;
    ChartData m_grafico;
    VolumeHistory m_historico;
    std::unique_ptr<BookStore> m_store;
    std::unique_ptr<OppositeVolumeFeed> m_oposto;
    std::string m_opp;
    std::string m_cond;
    bool m_aquecido = false;
    std::uint64_t m_sessaoVista = 0; // the store session the fields below describe
    std::optional<Millis> m_primeiroVivoEm;
    bool m_eraVivo = false;
    TimerSlot m_esperaHistorico;
    std::function<void(BookStatus)> m_observador;
};

} // namespace velkor::market
