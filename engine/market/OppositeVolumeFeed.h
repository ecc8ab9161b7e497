#pragma once

#include "market/BookFeed.h"
#include "runtime/Timers.h"

#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace velkor {
class DiagLog;
}

namespace velkor::market {

// The opposite token's trades mirrored onto this token's prices: each trade at price p (0 < p < 1, size > 0)
// reaches the callback as (1 − p to 6 decimals, size). Runs on the book's data source (a hub channel, or the
// relay's /ws/orderbook), reconnecting forever after 1, 2, 5, then 10 s; its failures are never shown.
// Starts at once; destruction is `fechar`. Engine thread only.
class OppositeVolumeFeed {
public:
    static constexpr Millis kEsperasMs[] = {1'000, 2'000, 5'000, 10'000};
    using Callback = std::function<void(double preco, double size)>;

    struct Deps {
        Timers& timers;
        DiagLog& diag;
        BookFeed& feed;
    };

    OppositeVolumeFeed(Deps deps, std::string token, Callback callback);
    ~OppositeVolumeFeed();
    OppositeVolumeFeed(const OppositeVolumeFeed&) = delete;
    OppositeVolumeFeed& operator=(const OppositeVolumeFeed&) = delete;

    // Stops: no timer, no handler, the link released.
    void fechar();
    const std::string& token() const { return m_token; }
    bool aberto() const { return m_aberto; }

private:
    void abrir();
    void aoAbrir();
    void aoLote(const MarketBatch& batch);
    void aoFechar();

    Deps m_deps;
    std::string m_token;
    Callback m_callback;
    bool m_rodando = true;
    bool m_aberto = false;
    bool m_primeiro = true; // the feed's first trade is logged
    int m_tentativas = 0;
    std::uint64_t m_geracao = 0; // one per link: a handler of an older link does nothing
    std::unique_ptr<BookLink> m_link;
    TimerSlot m_reconexao;
};

} // namespace velkor::market
