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

// The ladder chart's data, published as slice "grafico" {estado, pontos, atualizadoMs}: the market's trade
// history (cached 20-page fetch, then a one-page refresh every 15 s while the window is visible, merged
// without duplicates) on this token's prices, followed by the live trades heard since, batched every 500 ms.
// The page draws. Engine thread only.
class ChartData {
public:
    static constexpr const char* kName = "grafico";
    static constexpr Millis kAtualizarMs = 15'000;
    static constexpr Millis kLoteMs = 500;
    static constexpr std::size_t kVivosMax = 5000;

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
    // The slice's value when nothing is loaded.
    static boost::json::object vazio();
    // The merge key of a history row: timestamp|asset|price|size.
    static std::string chave(const TradeRow& row);

private:
    struct Ponto {
        double t;
        double preco;
        double size;
    };
    void carregarTudo();
    void atualizar();
    void aoNegocio(const LiveTrade& trade);
    void despejarLote();
    // Adds the rows that make points and are not in the list yet; true when one was added.
    bool juntar(const std::vector<TradeRow>& rows);
    boost::json::array pontos() const;
    void publicar();

    Deps m_deps;
    bool m_aberto = false;
    bool m_visivel = true;
    Estado m_estado = Estado::Carregando;
    std::string m_token;
    std::string m_cond;
    std::string m_opp;
    std::vector<Ponto> m_historico; // sorted by time
    std::unordered_set<std::string> m_chaves;
    std::deque<Ponto> m_vivos;
    std::vector<Ponto> m_pendentes;
    std::optional<Millis> m_atualizadoMs;
    std::uint64_t m_geracao = 0; // a fetch answer of an older generation is dropped
    bool m_atualizando = false;
    TimerSlot m_atualizar;
    TimerSlot m_lote;
    TradeListeners::Subscription m_assinatura;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor::market
