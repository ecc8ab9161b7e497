#pragma once

#include "market/TradeListeners.h"
#include "market/TradesFetch.h"
#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velkor {
class SliceHub;
}

namespace velkor::market {

// The ladder chart's data in two slices, so that a live batch never sends the history again:
// - "grafico" {estado, historico, atualizadoMs}: the market's trade history (cached 20-page fetch, then a
//   one-page refresh every 15 s while the window is visible, merged without duplicates) on this token's
//   prices, the newest kHistoricoMax points at most, as numbered blocks of time-ordered points. A refresh
//   that only adds later trades adds a block; a row that lands among older ones replaces every block.
// - "graficoVivo" {"<n>": points}: the live trades heard since, later than the last history point, one block
//   per 500 ms batch; a block the history has overtaken leaves, and the blocks hold at most kVivosMax points.
// Block numbers grow in time order. The page draws. Engine thread only.
class ChartData {
public:
    static constexpr const char* kName = "grafico";
    static constexpr const char* kVivoName = "graficoVivo";
    static constexpr Millis kAtualizarMs = 15'000;
    static constexpr Millis kLoteMs = 500;
    static constexpr std::size_t kVivosMax = 5000;
    static constexpr std::size_t kHistoricoMax = 20'000; // a full fetch's rows
    static constexpr std::size_t kBlocoMax = 1'000;      // history points per block

    enum class Estado { Carregando, Falhou, Pronto };

    struct Deps {
        const Clock& clock;
        Timers& timers;
        TradesFetch& trades;
        TradeListeners& listeners;
        SliceHub& slices;
    };

    explicit ChartData(Deps deps);
    ~ChartData();
    ChartData(const ChartData&) = delete;
    ChartData& operator=(const ChartData&) = delete;

    // Starts (or restarts) the data for the token of the condition; `opposite` may be empty.
    void abrir(const std::string& token, const std::string& conditionId, const std::string& opposite);
    void fechar();
    void setVisivel(bool visivel) { m_visivel = visivel; }
    // The full fetch again ("Tentar de novo").
    void recarregar();

    bool aberto() const { return m_aberto; }
    Estado estado() const { return m_estado; }
    static const char* nomeDoEstado(Estado estado);
    // The slices' values when nothing is loaded.
    static boost::json::object vazio();
    static boost::json::object vivoVazio() { return {}; }
    // The merge key of a history row: timestamp|asset|price|size.
    static std::string chave(const TradeRow& row);

private:
    struct Ponto {
        double t;
        double preco;
        double size;
    };
    struct Linha {
        Ponto ponto;
        std::string chave;
    };
    struct Bloco {
        std::uint64_t id;
        std::size_t n; // history: its points, in order
    };
    struct BlocoVivo {
        std::uint64_t id;
        std::vector<Ponto> pontos;
    };
    void carregarTudo();
    void atualizar();
    void aoNegocio(const LiveTrade& trade);
    void despejarLote();
    // The rows that make points and are not in the history yet (their keys now taken), sorted by time.
    std::vector<Linha> novas(const std::vector<TradeRow>& rows);
    // Appends lines (all at or after the history's last point) as new blocks, written into `patch`.
    void acrescentar(std::vector<Linha> linhas, boost::json::object& patch);
    // Drops the oldest blocks while the history holds more than kHistoricoMax points.
    void aparar(boost::json::object& patch);
    // Drops the live blocks the history has overtaken.
    void podarVivos();
    double ultimoHistorico() const;
    static boost::json::array pontos(const Ponto* begin, const Ponto* end);
    void publicar(boost::json::object historico = {});

    Deps m_deps;
    bool m_aberto = false;
    bool m_visivel = true;
    Estado m_estado = Estado::Carregando;
    std::string m_token;
    std::string m_cond;
    std::string m_opp;
    std::deque<Linha> m_historico; // sorted by time
    std::deque<Bloco> m_blocos;    // m_historico in order
    bool m_aparado = false;        // older points left the history: rows before its first point are not taken
    std::unordered_set<std::string> m_chaves;
    std::deque<BlocoVivo> m_vivos;
    std::size_t m_nVivos = 0;
    std::vector<Ponto> m_pendentes;
    std::uint64_t m_proximoBloco = 0;
    std::optional<Millis> m_atualizadoMs;
    std::uint64_t m_geracao = 0; // a fetch answer of an older generation is dropped
    bool m_atualizando = false;
    TimerSlot m_atualizar;
    TimerSlot m_lote;
    TradeListeners::Subscription m_assinatura;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::market
