/*
 * Rebuilds a store's volume by price from fetched trade history merged with the live trades
 * captured during the fetch. A load is tied to the store's session and to a generation number, and
 * its callback applies the result only if both still match. Only a successful load starts the
 * one-minute pause, so a failed one can be retried at once.
 */
#include "market/VolumeHistory.h"

#include "diag/DiagLog.h"
#include "market/BookStore.h"
#include "market/HistoryAggregate.h"

namespace velkor::market {

namespace bj = boost::json;

void VolumeHistory::esquecer()
{
    // The callback of the load in flight sees a different generation and returns before it touches
    // its store reference.
    ++m_geracao;
    m_emVoo.reset();
}

void VolumeHistory::carregarVolumeHistorico(BookStore& store, const std::string& conditionId, const std::string& opposite)
{
    const std::string token = store.token();
    if (conditionId.empty() || token.empty())
        return;
    const Millis inicio = m_deps.clock.monotonicMs();
    // Only the last loaded token is remembered: loading A, then B, then A again is not skipped.
    if (m_ultimo && m_ultimo->token == token && inicio - m_ultimo->em < kPularMs) {
        m_deps.diag.record("volume.historico.pulou", bj::object{{"haMs", inicio - m_ultimo->em}});
        return;
    }
    const auto sessao = store.sessao();
    if (m_emVoo == sessao)
        return;
    // A load for a new session takes over here; the raised generation silences the older one.
    m_emVoo = sessao;
    const auto geracao = ++m_geracao;
    // Capturing begins before the request, so trades that arrive while it runs are not lost
    // between history and live data.
    auto captura = std::make_shared<TradeCapture>(m_deps.listeners);
    m_deps.trades.fetchCached(conditionId, [this, alive = m_alive, geracao, &store, sessao, token, opposite, inicio,
                                            captura = std::move(captura)](TradeRows rows) mutable {
        // This must come first: after `esquecer` the store may already be destroyed.
        if (!*alive || geracao != m_geracao)
            return;
        // Cleared before the checks below, so that a failed or outdated load does not block the
        // next one for its session.
        m_emVoo.reset();
        const std::vector<LiveTrade> capturados = captura->trades();
        captura.reset(); // capturing ends with the fetch
        if (!rows || store.sessao() != sessao || store.token() != token)
            return;
        HistoryAggregate agregado = HistoryAggregate::of(*rows, token, opposite, store.state().tickSize);
        const HistoryAggregate::Merge merge = agregado.merge(capturados);
        // Counted now because the next line moves the map away.
        const std::size_t linhas = agregado.porPreco.size();
        store.substituirVolume(std::move(agregado.porPreco));
        const Millis agora = m_deps.clock.monotonicMs();
        m_ultimo = Ultimo{token, agora};
        m_deps.diag.record("volume.historico", bj::object{{"negocios", rows->size()},
                                                          {"usados", agregado.usados},
                                                          {"descartados", agregado.descartados},
                                                          {"linhas", linhas},
                                                          {"vivoMantido", merge.mantidos},
                                                          {"vivoJaNaFoto", merge.jaNoHistorico},
                                                          {"ms", agora - inicio}});
    });
}

} // namespace velkor::market
