#pragma once

#include "exchange/VelkorEndpoint.h"
#include "market/BookFeed.h"
#include "runtime/Runtime.h"

#include <string>

namespace velkor::market {

// The relay transport: one Velkor server's /ws/orderbook for one token (events in the internal form) and its
// REST snapshot, fresh on request. The server is fixed for the feed's life.
class RelayBookFeed final : public BookFeed {
public:
    // The relay snapshot has no limit of the server's own; a hung one would keep the book from ever going live.
    static constexpr Millis kSnapshotLimiteMs = 10'000;

    RelayBookFeed(WsConnector& ws, VelkorEndpoint server);

    bool direct() const override { return false; }
    std::unique_ptr<BookLink> open(const std::string& token, BookLinkHandlers handlers) override;
    // Also hears relay events of type `last_trade_price` as trades.
    std::unique_ptr<BookLink> openTrades(const std::string& token, BookLinkHandlers handlers) override;
    void fetchSnapshot(const std::string& token, bool fresh, std::function<void(SnapshotAnswer)> done) override;
    const VelkorEndpoint& server() const { return m_server; }

private:
    WsConnector& m_ws;
    VelkorEndpoint m_server;
};

} // namespace velkor::market
