/*
 * Keeps one trades link open for a token and passes each valid trade to the callback at its
 * mirrored price. The constructor opens the link, and a close or a failed open schedules another
 * abrir through the timer. Every abrir and fechar raises m_geracao, and handlers compare it with
 * the value they captured, so late calls from a replaced link have no effect.
 */
#include "market/OppositeVolumeFeed.h"

#include "diag/DiagLog.h"
#include "market/BookState.h"

#include <algorithm>

namespace velkor::market {

namespace bj = boost::json;

OppositeVolumeFeed::OppositeVolumeFeed(Deps deps, std::string token, Callback callback)
    : m_deps(deps), m_token(std::move(token)), m_callback(std::move(callback)), m_reconexao(m_deps.timers)
{
    abrir();
}

OppositeVolumeFeed::~OppositeVolumeFeed() { fechar(); }

void OppositeVolumeFeed::fechar()
{
    m_rodando = false;
    m_aberto = false;
    // Raised before the link is released, so a handler that fires during the release already finds
    // itself stale.
    ++m_geracao;
    m_reconexao.cancel();
    m_link.reset();
}

void OppositeVolumeFeed::abrir()
{
    const auto geracao = ++m_geracao;
    m_aberto = false;
    m_link.reset();
    BookLinkHandlers h;
    h.onOpen = [this, geracao] {
        if (geracao == m_geracao)
            aoAbrir();
    };
    h.onBatch = [this, geracao](MarketBatch& batch) {
        if (geracao == m_geracao)
            aoLote(batch);
    };
    h.onClosed = [this, geracao](int, std::string, bool) {
        if (geracao == m_geracao)
            aoFechar();
    };
    try {
        m_link = m_deps.feed.openTrades(m_token, std::move(h));
    } catch (const std::exception&) {
        aoFechar(); // as a link that closed at once
    }
}

void OppositeVolumeFeed::aoAbrir()
{
    // A successful open restarts the waits from the first one.
    m_tentativas = 0;
    m_aberto = true;
    const std::string fim = m_token.size() > 6 ? m_token.substr(m_token.size() - 6) : m_token;
    m_deps.diag.record("vol.oposto.aberto",
                       bj::object{{"token", fim}, {"transporte", m_deps.feed.direct() ? "direto" : "vps"}});
}

void OppositeVolumeFeed::aoLote(const MarketBatch& batch)
{
    const auto geracao = m_geracao;
    for (const auto& e : batch) {
        if (e.tipo != MarketEvent::Tipo::Trade)
            continue;
        const double p = e.price;
        const double s = e.size.value_or(0);
        // Written as negated comparisons so that a NaN price or size is rejected too; a missing
        // size was read as 0 and also fails.
        if (!(p > 0 && p < 1) || !(s > 0))
            continue;
        // A trade at 0.37 is reported at 0.63; rounding removes the binary noise of the
        // subtraction.
        const double preco = roundTo(1 - p, 6);
        if (m_primeiro) {
            m_primeiro = false;
            m_deps.diag.record("vol.oposto", bj::object{{"preco", preco}, {"size", s}});
        }
        m_callback(preco, s);
        if (geracao != m_geracao)
            return; // the callback stopped this feed
    }
}

void OppositeVolumeFeed::aoFechar()
{
    m_aberto = false;
    // A close reported while a retry is pending must not restart the timer or use up a step.
    if (!m_rodando || m_reconexao.active())
        return;
    const auto n = std::size(kEsperasMs);
    // Attempts 0, 1, 2 and 3 wait 1, 2, 5 and 10 s, and the clamp keeps later ones at 10 s.
    const Millis espera = kEsperasMs[std::min<std::size_t>(static_cast<std::size_t>(m_tentativas), n - 1)];
    ++m_tentativas;
    m_reconexao.start(espera, [this] {
        if (m_rodando)
            abrir();
    });
}

} // namespace velkor::market
