/*
 * Keeps one token's trades for a chart as two slices: the history, fetched in full and then
 * refreshed by a repeating timer, and the live trades that are newer than it. Fetched rows pass
 * through novas, acrescentar and aparar, then publicar sends the changed blocks and podarVivos
 * drops the live blocks the history has caught up with. Live trades wait in m_pendentes until
 * despejarLote sends them as one block. Both slices take block ids from one counter, and a null
 * under an id marks that block as dropped. The generation number ties each fetch answer to the
 * load it was asked for.
 */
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
    m_deps.slices.set(kVivoName, vivoVazio());
}

// Fetch callbacks hold their own copy of this flag, so an answer that arrives after destruction
// returns before it touches a member.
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
    return bj::object{{"estado", nomeDoEstado(Estado::Carregando)}, {"historico", bj::object()}, {"atualizadoMs", nullptr}};
}

// The identity of a trade for m_chaves: rows equal in all four fields count as one. It uses the
// price as received, before an opposite trade is mirrored.
std::string ChartData::chave(const TradeRow& row)
{
    return json::formatDecimal(row.timestamp) + '|' + row.asset + '|' + json::formatDecimal(row.price) + '|'
        + json::formatDecimal(row.size);
}

void ChartData::abrir(const std::string& token, const std::string& conditionId, const std::string& opposite)
{
    // Clears the previous token's data, timers and subscription first, and makes its outstanding
    // fetches stale.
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
    // Answers still on their way compare this number and give up. m_proximoBloco is not reset, so
    // ids are not reused for the next token.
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
    m_blocos.clear();
    m_aparado = false;
    m_chaves.clear();
    m_vivos.clear();
    m_nVivos = 0;
    m_pendentes.clear();
    m_atualizadoMs.reset();
    m_deps.slices.set(kName, vazio());
    m_deps.slices.set(kVivoName, vivoVazio());
}

void ChartData::recarregar()
{
    if (m_aberto)
        carregarTudo();
}

void ChartData::carregarTudo()
{
    const auto geracao = ++m_geracao;
    // The new generation makes a running refresh return before it clears this flag, so it has to
    // be cleared here or refreshes would stop.
    m_atualizando = false;
    m_estado = Estado::Carregando;
    publicar();
    m_deps.trades.fetchCached(m_cond, [this, alive = m_alive, geracao](TradeRows rows) {
        if (!*alive || geracao != m_geracao)
            return;
        if (!rows) {
            // The old blocks stay, but atualizar skips this state, so only another full load gets
            // out of it.
            m_estado = Estado::Falhou;
            publicar();
            return;
        }
        // The old blocks' nulls and the new blocks travel in one patch, so the history is replaced
        // in a single update.
        bj::object patch;
        for (const auto& b : m_blocos)
            patch[std::to_string(b.id)] = nullptr;
        m_historico.clear();
        m_blocos.clear();
        m_aparado = false;
        // With the old keys still present, novas would refuse the same trades as duplicates.
        m_chaves.clear();
        acrescentar(novas(*rows), patch);
        aparar(patch);
        m_atualizadoMs = m_deps.clock.wallMs();
        m_estado = Estado::Pronto;
        publicar(std::move(patch));
        // Runs after the history is published, so a trade leaves the live slice only once the
        // history has it.
        podarVivos();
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
        std::vector<Linha> linhas = novas(*rows);
        bj::object patch;
        // novas returns sorted rows, so the first one decides: with a history ending at 100, a row
        // at 95 forces the rebuild, while rows from 100 on are simply appended. Moved rows keep
        // their keys, so m_chaves stays valid.
        if (!linhas.empty() && !m_historico.empty() && linhas.front().ponto.t < m_historico.back().ponto.t) {
            // A row among older ones: the history is sorted again and every block replaced.
            for (const auto& b : m_blocos)
                patch[std::to_string(b.id)] = nullptr;
            m_blocos.clear();
            for (auto& l : m_historico)
                linhas.push_back(std::move(l));
            m_historico.clear();
            std::stable_sort(linhas.begin(), linhas.end(), [](const Linha& a, const Linha& b) { return a.ponto.t < b.ponto.t; });
        }
        acrescentar(std::move(linhas), patch);
        aparar(patch);
        m_atualizadoMs = m_deps.clock.wallMs();
        publicar(std::move(patch));
        podarVivos();
    });
}

std::vector<ChartData::Linha> ChartData::novas(const std::vector<TradeRow>& rows)
{
    // Trimming erased the keys of dropped trades, so this lower bound keeps older rows from coming
    // back as new.
    const double desde = m_aparado && !m_historico.empty() ? m_historico.front().ponto.t : 0;
    std::vector<Linha> out;
    for (const auto& row : rows) {
        const bool proprio = row.asset == m_token;
        const bool oposto = !m_opp.empty() && row.asset == m_opp;
        // The comparisons are written negated so that NaN is refused too.
        if ((!proprio && !oposto) || !(row.price > 0 && row.price < 1) || !(row.size > 0) || !std::isfinite(row.size)
            || !(row.timestamp > 0) || row.timestamp < desde)
            continue;
        std::string k = chave(row);
        if (!m_chaves.insert(k).second)
            continue;
        // An opposite trade at 0.37 is stored at 0.63; rounding to 6 places removes the
        // floating-point residue of the subtraction.
        out.push_back({{row.timestamp, proprio ? row.price : roundTo(1 - row.price, 6), row.size}, std::move(k)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Linha& a, const Linha& b) { return a.ponto.t < b.ponto.t; });
    return out;
}

// Expects sorted rows no earlier than the history's last. Blocks follow the order of m_historico
// and their sizes add up to its length, which aparar relies on.
void ChartData::acrescentar(std::vector<Linha> linhas, bj::object& patch)
{
    for (std::size_t i = 0; i < linhas.size(); i += kBlocoMax) {
        const std::size_t n = std::min(kBlocoMax, linhas.size() - i);
        bj::array a;
        a.reserve(n);
        for (std::size_t j = i; j < i + n; ++j) {
            const Ponto& p = linhas[j].ponto;
            a.push_back(bj::array{p.t, p.preco, p.size});
            m_historico.push_back(std::move(linhas[j]));
        }
        const std::uint64_t id = m_proximoBloco++;
        m_blocos.push_back({id, n});
        patch[std::to_string(id)] = std::move(a);
    }
}

void ChartData::aparar(bj::object& patch)
{
    // Whole blocks go, so the history may end below the limit: with a limit of 10 and three blocks
    // of 4, the first is dropped and 8 points remain.
    while (m_historico.size() > kHistoricoMax && !m_blocos.empty()) {
        const Bloco b = m_blocos.front();
        m_blocos.pop_front();
        for (std::size_t i = 0; i < b.n; ++i) {
            m_chaves.erase(m_historico.front().chave);
            m_historico.pop_front();
        }
        const std::string id = std::to_string(b.id);
        if (patch.contains(id))
            patch.erase(id); // added and dropped by the same change: the page never hears of it
        else
            patch[id] = nullptr;
        m_aparado = true;
    }
}

double ChartData::ultimoHistorico() const { return m_historico.empty() ? -1 : m_historico.back().ponto.t; }

void ChartData::podarVivos()
{
    const double ultimo = ultimoHistorico();
    bj::object patch;
    for (auto it = m_vivos.begin(); it != m_vivos.end();) {
        // A block is judged by its last point, so one that straddles the history's end stays
        // whole. back() is valid because despejarLote stores no empty block.
        if (it->pontos.back().t > ultimo) {
            ++it;
            continue;
        }
        patch[std::to_string(it->id)] = nullptr;
        m_nVivos -= it->pontos.size();
        it = m_vivos.erase(it);
    }
    if (!patch.empty())
        m_deps.slices.update(kVivoName, patch);
}

void ChartData::aoNegocio(const LiveTrade& trade)
{
    if (!(trade.preco > 0 && trade.preco < 1) || !(trade.size > 0))
        return;
    m_pendentes.push_back({trade.t(), trade.preco, trade.size});
    // Only the first trade of a batch starts the timer; later ones join it without postponing it.
    if (!m_lote.active())
        m_lote.start(kLoteMs, [this] { despejarLote(); });
}

void ChartData::despejarLote()
{
    // Checked at flush time, because the history may have advanced while the trades waited.
    const double ultimo = ultimoHistorico();
    std::vector<Ponto> lote;
    lote.reserve(m_pendentes.size());
    for (const auto& p : m_pendentes)
        if (p.t > ultimo) // not later than the history: never drawn
            lote.push_back(p);
    m_pendentes.clear();
    if (lote.empty())
        return;
    // Keeps the newest points. With the batch within the limit, the loop below stops before it
    // reaches the block just added.
    if (lote.size() > kVivosMax)
        lote.erase(lote.begin(), lote.end() - static_cast<std::ptrdiff_t>(kVivosMax));
    bj::object patch;
    const std::uint64_t id = m_proximoBloco++;
    patch[std::to_string(id)] = pontos(lote.data(), lote.data() + lote.size());
    m_nVivos += lote.size();
    m_vivos.push_back({id, std::move(lote)});
    while (m_nVivos > kVivosMax) {
        patch[std::to_string(m_vivos.front().id)] = nullptr;
        m_nVivos -= m_vivos.front().pontos.size();
        m_vivos.pop_front();
    }
    m_deps.slices.update(kVivoName, patch);
}

bj::array ChartData::pontos(const Ponto* begin, const Ponto* end)
{
    bj::array out;
    out.reserve(static_cast<std::size_t>(end - begin));
    for (const Ponto* p = begin; p != end; ++p)
        out.push_back(bj::array{p->t, p->preco, p->size});
    return out;
}

// Sends only what changed; an empty historico means no block was added or dropped. A missing slice
// or key counts as different.
void ChartData::publicar(bj::object historico)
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
    if (!historico.empty())
        patch["historico"] = std::move(historico);
    if (!patch.empty())
        m_deps.slices.update(kName, patch);
}

} // namespace velkor::market
