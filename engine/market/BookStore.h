#pragma once

#include "market/BookFeed.h"
#include "market/BookState.h"
#include "market/SilenceStep.h"
#include "runtime/Clock.h"
#include "runtime/Timers.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velkor {
class DiagLog;
}

namespace velkor::market {

class VolumeCache;

// A notice for the window, as catalogue keys with the system's own texts beside them.
struct BookNotice {
    std::string tituloKey;
    std::string titulo;
    std::string textoKey; // empty when the text is not a catalogue text (a relay's own message)
    std::string texto;
    bool destrutivo = false;
};

enum class BookStatus { Offline, Connecting, Resync, Live };
const char* bookStatusName(BookStatus status);

// One window's order book of one token and the connection that fills it: snapshot plus live deltas, the
// in-flight buffer, crossed and silent book detection, comparisons with fresh snapshots and reconnection.
// Sans-I/O: links and snapshots come from the BookFeed, time from Clock and Timers. Engine thread only.
class BookStore {
public:
    static constexpr Millis kPingMs = 10'000;
    static constexpr Millis kSilencioPassoMs = 5'000;
    static constexpr Millis kRelogioMs = 10'000;
    static constexpr Millis kConferirGuardaMs = 1'500;
    static constexpr Millis kConferirAtrasoMs = 300;
    static constexpr Millis kCruzadoAtrasoMs = 1'200;
    static constexpr Millis kFalhaAtrasoMs = 2'000;
    static constexpr Millis kEspacoMs = 5'000;
    static constexpr Millis kEspacoCruzadoNaFonteMs = 30'000;
    static constexpr Millis kVolumeSalvarMs = 2'000;
    static constexpr Millis kReconexaoMaxMs = 10'000;
    static constexpr Millis kReconexaoBaseMs = 500;
    static constexpr double kJitterMs = 250;
    static constexpr double kDiferencaMinima = 1e-9;
    static constexpr double kFaixaUltimoPreco = 0.10;

    using Notify = std::function<void(const BookNotice&)>;
    // One call per state update; `change` says what may have changed.
    using Listener = std::function<void(const BookStore&, const BookChange&)>;

    struct Deps {
        const Clock& clock;
        Timers& timers;
        DiagLog& diag;
        BookFeed& feed;
        VolumeCache* volumes = nullptr;      // nothing: no volume cache
        std::function<double()> random = {}; // uniform in [0, 1) for the reconnection jitter; empty: a PRNG
    };

    BookStore(Deps deps, Listener listener = {});
    ~BookStore();
    BookStore(const BookStore&) = delete;
    BookStore& operator=(const BookStore&) = delete;

    void connect(const std::string& token, Notify notify = {});
    void disconnect();
    void ressincronizar();
    void conferirBook();
    // A mirrored opposite trade: ignored unless 0 < price < 1, size > 0 and a session exists; otherwise it
    // adds to volumeByPrice and reaches the trade listeners like the book's own trades.
    void somarVolumeOposto(double price, double size);
    // Replaces volumeByPrice (a history load) and writes the volume cache; nothing without a session.
    void substituirVolume(PriceMap volume);

    const BookState& state() const { return m_state; }
    BookStatus bookStatus() const { return m_status; }
    bool isConnected() const { return m_conectado; }
    bool cruzadoNaFonte() const { return m_cruzadoNaFonte; }
    const std::string& token() const { return m_token; }
    // Changes with every connect and disconnect: an answer for an older session is stale.
    std::uint64_t sessao() const { return m_sessao; }
    bool direct() const { return m_deps.feed.direct(); }
    std::uint64_t eventos() const { return m_eventos; }
    // Milliseconds since the last applied event, -1 when none.
    Millis ultimoHaMs() const;
    bool snapshotInFlight() const { return m_fotoEmVoo; }

private:
    enum class Motivo { Inicial, Ressync };
    enum class Conferencia { Relogio, Ordem };

    Millis now() const { return m_deps.clock.monotonicMs(); }
    const char* transporte() const { return direct() ? "direto" : "vps"; }
    void log(std::string_view tag, boost::json::object data);
    void publish(BookChange& change);
    void setStatus(BookStatus status, bool conectado);
    void notify(const BookNotice& notice);
    void resetState();
    void stopTimers();

    void abrirSocket();
    void aoAbrir();
    void aoReceber(MarketBatch& batch);
    void aoFechar(std::uint64_t sessao, int codigo, const std::string& motivo, bool limpo);
    void agendarReconexao();

    void aplicarLote(MarketBatch batch);
    void carregarSnapshot(Motivo motivo);
    void fotoChegou(Motivo motivo, std::optional<Millis> anterior, SnapshotAnswer answer);
    void agendarRessync(Millis atraso, bool forcado);
    void dispararRessync(bool forcado);
    void comparar(Conferencia motivo);
    void comparacaoChegou(Conferencia motivo, Millis inicio, std::uint64_t geracao, SnapshotAnswer answer);
    void passoSilencio();
    void salvarVolume();
    // At most every 2 s, and only when a trade changed the volume since the last write.
    void salvarVolumeSeMudou();

    Deps m_deps;
    Listener m_listener;
    Notify m_notify;
    BookState m_state;
    BookStatus m_status = BookStatus::Offline;
    bool m_conectado = false;
    bool m_cruzadoNaFonte = false;

    std::string m_token;
    std::uint64_t m_sessao = 0;
    std::unique_ptr<BookLink> m_link;
    bool m_linkAberto = false;  // the current link has opened
    bool m_linkFechado = false; // the current link has closed
    bool m_fotoEmVoo = false;
    MarketBatch m_buffer;
    std::uint64_t m_geracao = 0;
    std::optional<Millis> m_confirmadoEm;
    bool m_comparando = false;
    // Prices live events set while a comparison's fetch was out: the book's levels there are newer than its answer.
    std::set<double> m_tocadosBids;
    std::set<double> m_tocadosAsks;
    std::optional<Millis> m_ultimaOrdem;
    std::optional<Millis> m_inicioRessync;
    bool m_jaAbriu = false; // the socket opened before in this session; ressincronizar and conferirBook armed
    int m_tentativas = 0;
    bool m_avisoDesconectado = false;
    bool m_ultimoCruzado = false;
    bool m_baseCruzada = false; // the book's base came crossed from the source and no uncrossed one replaced it
    SilenceState m_silencio;
    std::optional<Millis> m_ultimaCura;
    std::optional<Millis> m_ultimoQuadroEm; // the last feed frame that carried events: what the silence watch counts
    std::uint64_t m_eventos = 0;
    std::optional<Millis> m_ultimoEventoEm;
    std::optional<Millis> m_ultimoSalvamento;
    bool m_volumeMudou = false; // volumeByPrice changed since the last write

    TimerSlot m_reconexao;
    TimerSlot m_ressync;
    bool m_ressyncForcado = false; // what the pending m_ressync is
    TimerSlot m_ping;
    TimerSlot m_silencioTimer;
    TimerSlot m_relogio;
    TimerSlot m_ordem; // the 300 ms delay of an order-triggered comparison
    std::shared_ptr<bool> m_vivo = std::make_shared<bool>(true);
};

} // namespace velkor::market
