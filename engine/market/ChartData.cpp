#include "market/ChartData.h"

#include "bridge/SliceHub.h"
#include "market/BookState.h"
#include "runtime/Json.h"

#include <algorithm>
#include <cmath>

namespace velkor::market {

namespace bj = boost::json;

ChartData::ChartData(Deps deps)
    : m_deps(deps), m_atualizar(m_deps.timers), m_lote(m_deps.timers)
{
    m_deps.slices.set(kName, vazio());
}

ChartData::~ChartData() { *m_alive = false; }

const char* ChartData::nomeDoEstado(Estado estado)
{
    switch (estado) {
    case Estado::Carregando: return "carregando";
    case Estado::Falhou: return "falhou";
    case Estado::Pronto: return "pronto";
    }
    return "carregando";
}

bj::object ChartData::vazio()
{
    return bj::object{{"estado", nomeDoEstado(Estado::Carregando)}, {"pontos", bj::array()}, {"atualizadoMs", nullptr}};
}

std::string ChartData::chave(const TradeRow& row)
{
    return json::formatDecimal(row.timestamp) + '|' + row.asset + '|' + json::formatDecimal(row.price) + '|'
        + json::formatDecimal(row.size);
}

void ChartData::abrir(const std::string& token, const std::string& conditionId, const std::string& opposite)
{
    fechar();
    m_aberto = true;
    m_visivel = true;
    m_token = token;
    m_cond = conditionId;
    m_opp = opposite;
    m_assinatura = m_deps.listeners.subscribe([this](const LiveTrade& t) { aoNegocio(t); });
    m_atualizar.startRepeating(kAtualizarMs, [this] { atualizar(); });
    carregarTudo();
}

void ChartData::fechar()
{
    ++m_geracao;
    m_aberto = false;
    m_atualizando = false;
    m_atualizar.cancel();
    m_lote.cancel();
    m_assinatura.reset();
    m_estado = Estado::Carregando;
    m_token.clear();
    m_cond.clear();
    m_opp.clear();
    m_historico.clear();
    m_chaves.clear();
    m_vivos.clear();
    m_pendentes.clear();
    m_atualizadoMs.reset();
    m_deps.slices.set(kName, vazio());
}

void ChartData::recarregar()
{
    if (m_aberto)
        carregarTudo();
}

void ChartData::carregarTudo()
{
    const auto geracao = ++m_geracao;
    m_atualizando = false;
    m_estado = Estado::Carregando;
    publicar();
    m_deps.trades.fetchCached(m_cond, [this, alive = m_alive, geracao](TradeRows rows) {
        if (!*alive || geracao != m_geracao)
            return;
        if (!rows) {
            m_estado = Estado::Falhou;
            publicar();
            return;
        }
        m_historico.clear();
        m_chaves.clear();
        juntar(*rows);
        m_atualizadoMs = m_deps.clock.wallMs();
        m_estado = Estado::Pronto;
        publicar();
    });
}

void ChartData::atualizar()
{
    if (!m_aberto || !m_visivel || m_estado != Estado::Pronto || m_atualizando)
        return;
    m_atualizando = true;
    const auto geracao = m_geracao;
    m_deps.trades.fetch(m_cond, 1, [this, alive = m_alive, geracao](TradeRows rows) {
        if (!*alive || geracao != m_geracao)
            return;
        m_atualizando = false;
        if (!rows)
            return; // a failed refresh keeps the data
        juntar(*rows);
        m_atualizadoMs = m_deps.clock.wallMs();
        publicar();
    });
}

bool ChartData::juntar(const std::vector<TradeRow>& rows)
{
    bool novo = false;
    for (const auto& row : rows) {
        const bool proprio = row.asset == m_token;
        const bool oposto = !m_opp.empty() && row.asset == m_opp;
        if ((!proprio && !oposto) || !(row.price > 0 && row.price < 1) || !(row.size > 0) || !std::isfinite(row.size)
            || !(row.timestamp > 0))
            continue;
        if (!m_chaves.insert(chave(row)).second)
            continue;
        m_historico.push_back({row.timestamp, proprio ? row.price : roundTo(1 - row.price, 6), row.size});
        novo = true;
    }
    if (novo)
        std::stable_sort(m_historico.begin(), m_historico.end(), [](const Ponto& a, const Ponto& b) { return a.t < b.t; });
    return novo;
}

void ChartData::aoNegocio(const LiveTrade& trade)
{
    if (!(trade.preco > 0 && trade.preco < 1) || !(trade.size > 0))
        return;
    m_pendentes.push_back({trade.t(), trade.preco, trade.size});
    if (!m_lote.active())
        m_lote.start(kLoteMs, [this] { despejarLote(); });
}

void ChartData::despejarLote()
{
    for (const auto& p : m_pendentes)
        m_vivos.push_back(p);
    m_pendentes.clear();
    while (m_vivos.size() > kVivosMax)
        m_vivos.pop_front();
    publicar();
}

bj::array ChartData::pontos() const
{
    bj::array out;
    out.reserve(m_historico.size() + m_vivos.size());
    auto add = [&out](const Ponto& p) { out.push_back(bj::array{p.t, p.preco, p.size}); };
    for (const auto& p : m_historico)
        add(p);
    const double ultimo = m_historico.empty() ? -1 : m_historico.back().t;
    for (const auto& p : m_vivos)
        if (p.t > ultimo)
            add(p);
    return out;
}

void ChartData::publicar()
{
    const bj::value* atual = m_deps.slices.value(kName);
    auto differs = [atual](std::string_view key, const bj::value& v) {
        const bj::value* old = atual ? json::member(*atual, key) : nullptr;
        return !old || *old != v;
    };
    bj::object patch;
    const bj::value estado(nomeDoEstado(m_estado));
    const bj::value atualizado = m_atualizadoMs ? bj::value(*m_atualizadoMs) : bj::value(nullptr);
    if (differs("estado", estado))
        patch["estado"] = estado;
    if (differs("atualizadoMs", atualizado))
        patch["atualizadoMs"] = atualizado;
    bj::value p = pontos();
    if (differs("pontos", p)) // a merge patch replaces the whole array: send it only when it changed
        patch["pontos"] = std::move(p);
    if (!patch.empty())
        m_deps.slices.update(kName, patch);
}

} // namespace velkor::market
