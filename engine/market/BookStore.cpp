/*
 * Keeps the live book of one token by combining a link's event stream with fetched snapshots.
 * connect() opens the link, opening it loads a snapshot, and events that arrive during that load
 * wait in a buffer and are replayed on top. Crossed books, failed loads and lost bases schedule
 * further loads, while comparisons and the silence check catch drift and dead feeds. Callbacks
 * carry the session number, and snapshot answers also the generation, so late ones are dropped.
 * State changes reach the listener through publish().
 */
#include "market/BookStore.h"

#include "book/BookFoto.h"
#include "diag/DiagLog.h"
#include "market/VolumeCache.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <random>

namespace velkor::market {

namespace bj = boost::json;

const char* bookStatusName(BookStatus status)
{
    switch (status) {
    case BookStatus::Offline: return "offline";
    case BookStatus::Connecting: return "connecting";
    case BookStatus::Resync: return "resync";
    case BookStatus::Live: return "live";
    }
    return "offline";
}

namespace {

const char* nomeDoMotivo(bool ressync) { return ressync ? "ressync" : "inicial"; }

std::string cortar(std::string_view text, std::size_t n) { return book::BookFoto::primeirosCaracteres(text, n); }

std::function<double()> prngPadrao()
{
    // std::function needs a copyable target, so the generator sits behind a shared_ptr; copies of
    // the function then continue one sequence rather than repeating it.
    auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [gen] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
}

// Levels whose sizes differ by more than 1e-9 over the union of both sides' prices (a missing level is 0).
int niveisDiferentes(const PriceMap& a, const PriceMap& b)
{
    int n = 0;
    auto ia = a.begin();
    auto ib = b.begin();
    // Walks both sorted maps in step. For {0.4: 10, 0.5: 5} against {0.5: 5, 0.6: 3}, 0.4 and 0.6
    // each exist on one side only and 0.5 matches, so the result is 2.
    while (ia != a.end() || ib != b.end()) {
        double sa = 0;
        double sb = 0;
        if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
            sa = (ia++)->second;
        } else if (ia == a.end() || ib->first < ia->first) {
            sb = (ib++)->second;
        } else {
            sa = (ia++)->second;
            sb = (ib++)->second;
        }
        if (std::abs(sa - sb) > BookStore::kDiferencaMinima)
            ++n;
    }
    return n;
}

// The fresh side with the book's own levels at the prices live events set meanwhile.
PriceMap comDosEventos(PriceMap fresco, const PriceMap& livro, const std::set<double>& tocados)
{
    for (const double p : tocados) {
        const auto it = livro.find(p);
        if (it == livro.end())
            fresco.erase(p);
        else
            fresco[p] = it->second;
    }
    return fresco;
}

std::vector<BookLevel> niveisDe(const PriceMap& side)
{
    std::vector<BookLevel> out;
    out.reserve(side.size());
    for (const auto& [p, s] : side)
        out.push_back({p, s});
    return out;
}

} // namespace

BookStore::BookStore(Deps deps, Listener listener)
    : m_deps(std::move(deps))
    , m_listener(std::move(listener))
    , m_reconexao(m_deps.timers)
    , m_ressync(m_deps.timers)
    , m_ping(m_deps.timers)
    , m_silencioTimer(m_deps.timers)
    , m_relogio(m_deps.timers)
    , m_ordem(m_deps.timers)
{
    if (!m_deps.random)
        m_deps.random = prngPadrao();
}

BookStore::~BookStore()
{
    *m_vivo = false;
    // Saving needs the token and the volumes, so it comes before the teardown. Snapshot callbacks
    // hold their own reference to the alive flag, cleared above, and return before touching the
    // destroyed store.
    if (!m_token.empty())
        salvarVolume();
    m_listener = {};
    m_link.reset();
}

// Returns -1 when no event has been applied since the last reset, which differs from 0, an event
// just now.
Millis BookStore::ultimoHaMs() const { return m_ultimoEventoEm ? now() - *m_ultimoEventoEm : -1; }

void BookStore::log(std::string_view tag, bj::object data) { m_deps.diag.record(tag, bj::value(std::move(data))); }

void BookStore::publish(BookChange& change)
{
    // Empty changes stop here, so callers can fill a change conditionally and publish it without
    // checking.
    if (m_listener && !change.empty())
        m_listener(*this, change);
}

void BookStore::setStatus(BookStatus status, bool conectado)
{
    if (status == m_status && conectado == m_conectado)
        return;
    m_status = status;
    m_conectado = conectado;
    BookChange change;
    change.status = true;
    publish(change);
}

void BookStore::notify(const BookNotice& notice)
{
    if (m_notify)
        m_notify(notice);
}

void BookStore::stopTimers()
{
    m_reconexao.cancel();
    m_ressync.cancel();
    m_ping.cancel();
    m_silencioTimer.cancel();
    m_relogio.cancel();
    m_ordem.cancel();
}

// Leaves the token, the public status and cruzadoNaFonte to the caller. The session and generation
// counters are not reset either: if they restarted, an old callback could match a new session.
void BookStore::resetState()
{
    m_state = BookState{};
    m_linkAberto = false;
    m_linkFechado = false;
    m_fotoEmVoo = false;
    m_buffer.clear();
    m_confirmadoEm.reset();
    m_comparando = false;
    m_tocadosBids.clear();
    m_tocadosAsks.clear();
    m_ultimaOrdem.reset();
    m_inicioRessync.reset();
    m_jaAbriu = false;
    m_tentativas = 0;
    m_avisoDesconectado = false;
    m_ultimoCruzado = false;
    m_baseCruzada = false;
    m_silencio = {};
    m_ultimaCura.reset();
    m_ultimoQuadroEm.reset();
    m_eventos = 0;
    m_ultimoEventoEm.reset();
    m_ultimoSalvamento.reset();
    m_volumeMudou = false;
}

void BookStore::connect(const std::string& token, Notify notify)
{
    if (token.empty())
        return;
    // Asking again for the token of a link that has not closed changes nothing, and the new notify
    // is not taken over. After a close it starts afresh at once instead of waiting for the pending
    // reconnect.
    if (token == m_token && m_link && !m_linkFechado)
        return;
    disconnect();
    ++m_sessao;
    m_token = token;
    m_notify = std::move(notify);
    // Set directly rather than through setStatus(), because the change published below already
    // covers everything, including the loaded volumes.
    m_status = BookStatus::Connecting;
    m_conectado = false;
    m_cruzadoNaFonte = false;
    if (m_deps.volumes)
        m_state.volumeByPrice = m_deps.volumes->load(token);
    BookChange change;
    change.all = true;
    publish(change);
    abrirSocket();
}

void BookStore::disconnect()
{
    // Must come before the token and the state are cleared, since the save uses both.
    if (!m_token.empty())
        salvarVolume();
    // From here on, callbacks from the old link, timers and fetches fail their session check.
    ++m_sessao;
    stopTimers();
    m_link.reset();
    m_token.clear();
    m_notify = {};
    resetState();
    m_status = BookStatus::Offline;
    m_conectado = false;
    m_cruzadoNaFonte = false;
    BookChange change;
    change.all = true;
    publish(change);
}

void BookStore::ressincronizar()
{
    // Before the first opening there is nothing to resync: aoAbrir() will load the initial
    // snapshot itself.
    if (!m_token.empty() && m_jaAbriu)
        carregarSnapshot(Motivo::Ressync);
}

void BookStore::conferirBook()
{
    if (m_token.empty() || !m_jaAbriu)
        return;
    const Millis t = now();
    // The guard counts from the last accepted request, not from when its comparison runs. A burst
    // of requests therefore leads to one delayed comparison.
    if (m_ultimaOrdem && t - *m_ultimaOrdem < kConferirGuardaMs)
        return;
    m_ultimaOrdem = t;
    const auto sessao = m_sessao;
    m_ordem.start(kConferirAtrasoMs, [this, sessao] {
        if (sessao == m_sessao)
            comparar(Conferencia::Ordem);
    });
}

void BookStore::somarVolumeOposto(double price, double size)
{
    // Prices must lie strictly between 0 and 1. The negated comparisons also refuse NaN, and
    // isfinite refuses an infinite size, which would spoil the running sum for good.
    if (m_token.empty() || !(price > 0 && price < 1) || !(size > 0) || !std::isfinite(size))
        return;
    m_state.volumeByPrice[price] += size;
    m_volumeMudou = true;
    BookChange change;
    change.volume.push_back(price);
    change.trades.emplace_back(price, size);
    publish(change);
    salvarVolumeSeMudou();
}

void BookStore::substituirVolume(PriceMap volume)
{
    if (m_token.empty())
        return;
    BookChange change;
    // Both old and new prices are named, so that prices missing from the new map reach the page as
    // removals.
    for (const auto& [p, s] : m_state.volumeByPrice)
        change.volume.push_back(p);
    for (const auto& [p, s] : volume)
        change.volume.push_back(p);
    m_state.volumeByPrice = std::move(volume);
    publish(change);
    salvarVolume();
}

// ---- the link ----

void BookStore::abrirSocket()
{
    log("book.abrindo", {{"transporte", transporte()}, {"tentativa", m_tentativas}});
    // The handlers compare this number with the current session, so events from a link opened for
    // an earlier token are ignored.
    const auto sessao = m_sessao;
    BookLinkHandlers h;
    h.onOpen = [this, sessao] {
        if (sessao == m_sessao)
            aoAbrir();
    };
    h.onBatch = [this, sessao](MarketBatch& batch) {
        if (sessao == m_sessao)
            aoReceber(batch);
    };
    // The close handler passes its session on instead of checking it here, because closes of old
    // sessions are still logged.
    h.onClosed = [this, sessao](int codigo, std::string motivo, bool limpo) { aoFechar(sessao, codigo, motivo, limpo); };
    std::unique_ptr<BookLink> link;
    try {
        link = m_deps.feed.open(m_token, std::move(h));
    } catch (const std::exception& e) {
        // A link that cannot be built is treated like one that closed: the same backoff applies,
        // and m_link and its flags stay as they were.
        log("book.falhou.construtor", {{"erro", cortar(e.what(), 120)}});
        agendarReconexao();
        return;
    }
    // Replacing the pointer releases the previous link without running its handlers. Clearing the
    // flags afterwards is sound because handlers never run inside open(), so no opening can have
    // been recorded yet.
    m_link = std::move(link);
    m_linkAberto = false;
    m_linkFechado = false;
    setStatus(BookStatus::Connecting, m_conectado);
}

void BookStore::aoAbrir()
{
    log("book.aberto", {{"transporte", transporte()}, {"apos", m_tentativas}, {"reabertura", m_jaAbriu}});
    m_tentativas = 0;
    m_avisoDesconectado = false;
    m_linkAberto = true;
    // Only the connected flag changes here; the load started at the end of this method sets the
    // next status.
    setStatus(m_status, true);
    m_ping.startRepeating(kPingMs, [this] {
        if (m_link && !m_linkFechado)
            m_link->ping();
    });
    m_silencioTimer.startRepeating(kSilencioPassoMs, [this] { passoSilencio(); });
    // Only the direct transport gets the periodic comparison. It is skipped when a snapshot, a
    // live book or another comparison confirmed the book within the period.
    if (direct())
        m_relogio.startRepeating(kRelogioMs, [this] {
            if (!m_confirmadoEm || now() - *m_confirmadoEm >= kRelogioMs)
                comparar(Conferencia::Relogio);
        });
    // Read before the flag is set. The first opening loads as initial and shows the notice; later
    // ones load as a resync, which asks for a fresh book and takes part in the resync spacing.
    const bool primeira = !m_jaAbriu;
    m_jaAbriu = true;
    if (primeira)
        notify({"book.conectado", "Conectado", "book.conectadoAjuda", "Recebendo dados da Polymarket em tempo real.", false});
    carregarSnapshot(primeira ? Motivo::Inicial : Motivo::Ressync);
}

void BookStore::aoReceber(MarketBatch& batch)
{
    // An empty batch does not count as a sign of life, so the silence check still sees the feed as
    // quiet.
    if (batch.empty())
        return;
    // Stamped on arrival, even if the batch then waits in the buffer; m_ultimoEventoEm moves only
    // when events are applied.
    m_ultimoQuadroEm = now();
    aplicarLote(std::move(batch));
}

void BookStore::aoFechar(std::uint64_t sessao, int codigo, const std::string& motivo, bool limpo)
{
    const bool nossa = sessao == m_sessao;
    // A late close from an old session must not stop the timers of the current link.
    if (nossa) {
        m_ping.cancel();
        m_silencioTimer.cancel();
        m_silencio = {};
    }
    log("book.fechou", {{"codigo", codigo},
                        {"motivo", cortar(motivo, 80)},
                        {"limpo", limpo},
                        {"chegouAbrir", nossa && m_linkAberto},
                        {"transporte", transporte()},
                        {"nossaSessao", nossa}});
    if (!nossa)
        return;
    m_linkFechado = true;
    setStatus(BookStatus::Connecting, false);
    agendarReconexao();
}

void BookStore::agendarReconexao()
{
    const bool viva = !m_token.empty();
    // Keeps a single reconnect pending, so repeated failures cannot open several links for the
    // same token.
    if (!viva || m_reconexao.active()) {
        log("book.reconexao.ignorada", {{"sessaoViva", viva}, {"timerPendente", m_reconexao.active()}});
        return;
    }
    const int k = m_tentativas;
    // The delay doubles with each attempt up to the maximum: attempt 3 uses 8 times the base,
    // unless the cap is lower. Limiting the shift to 10 keeps it valid however long the outage
    // lasts. The random part added next spreads out clients that lost the feed together.
    const Millis base = std::min<Millis>(kReconexaoMaxMs, kReconexaoBaseMs << std::min(k, 10));
    const Millis atraso = base + static_cast<Millis>(std::llround(m_deps.random() * kJitterMs));
    log("book.reconecta.em", {{"tentativa", k}, {"emMs", atraso}});
    ++m_tentativas;
    // k counts from 0, so the notice comes with the fourth scheduling in a row, once, until an
    // opening clears the flag.
    if (k >= 3 && !m_avisoDesconectado) {
        m_avisoDesconectado = true;
        notify({"book.desconectado", "Book desconectado", "book.desconectadoAjuda",
                "Sem dados de mercado ao vivo. Reconectando…", true});
    }
    const auto sessao = m_sessao;
    // Reopening from a timer means the link is never replaced inside its own close callback, which
    // may itself run inside cure().
    m_reconexao.start(atraso, [this, sessao] {
        if (sessao == m_sessao)
            abrirSocket();
    });
}

// ---- batches ----

void BookStore::aplicarLote(MarketBatch batch)
{
    if (batch.empty())
        return;
    const bool temFoto = std::any_of(batch.begin(), batch.end(),
                                     [](const MarketEvent& e) { return e.tipo == MarketEvent::Tipo::Snapshot; });
    if (temFoto)
        m_confirmadoEm = now();
    // A load in flight will replace the levels, so events applied now would be lost. They queue in
    // arrival order and fotoChegou() replays them.
    if (m_fotoEmVoo) {
        for (auto& e : batch)
            m_buffer.push_back(std::move(e));
        if (temFoto) {
            ++m_geracao; // the fetch in flight is abandoned: this live book is newer
            // Cleared before the recursive call, which would otherwise put the events straight
            // back into the buffer.
            m_fotoEmVoo = false;
            MarketBatch buffer = std::move(m_buffer);
            m_buffer.clear();
            aplicarLote(std::move(buffer));
            setStatus(m_conectado ? BookStatus::Live : BookStatus::Connecting, m_conectado);
        }
        return;
    }
    m_eventos += batch.size();
    m_ultimoEventoEm = now();
    BookChange change;
    m_state.apply(batch, change);
    // Remembers prices changed while a comparison is out, because its answer may be older than
    // these events.
    if (m_comparando) {
        m_tocadosBids.insert(change.bids.begin(), change.bids.end());
        m_tocadosAsks.insert(change.asks.begin(), change.asks.end());
    }
    if (temFoto)
        ++m_geracao; // a newer full book: answers asked before it are stale
    publish(change);
    for (const auto& aviso : change.avisos)
        notify({"book.avisoDoMercado", "Aviso do Mercado", {}, aviso, true});

    const bool cruzado = m_state.crossed();
    // Logs only the step from uncrossed to crossed, not each batch that finds the book still
    // crossed.
    if (cruzado && !m_ultimoCruzado)
        log("book.cruzou", {{"topo", topo(m_state.bids, m_state.asks)},
                            {"lote", batch.size()},
                            {"porFoto", temFoto}});
    m_ultimoCruzado = cruzado;
    if (temFoto && !cruzado)
        m_baseCruzada = false; // a fresh uncrossed book (live or a comparison's) is the base now
    // Deltas may uncross a base that came crossed from the source while its stale levels stay: it is still
    // replaced by a fresh snapshot, at the crossed source's spacing.
    if (cruzado || m_baseCruzada)
        agendarRessync(kCruzadoAtrasoMs, false);
    // A tick size change empties the book; the direct transport's comparison clock refills it, the relay has none.
    if (change.semBase && !direct())
        agendarRessync(0, true);
    // The book no longer crosses, so the flag shown to the page is withdrawn even though no new
    // snapshot came.
    if (!cruzado && m_cruzadoNaFonte) {
        m_cruzadoNaFonte = false;
        BookChange status;
        status.status = true;
        publish(status);
    }
    m_volumeMudou = m_volumeMudou || !change.volume.empty();
    salvarVolumeSeMudou();
}

void BookStore::salvarVolumeSeMudou()
{
    // The first change is saved at once, later ones at most once per interval. No timer waits for
    // the rest: it goes out with a later change check, on disconnect or on destruction.
    if (m_volumeMudou && (!m_ultimoSalvamento || now() - *m_ultimoSalvamento >= kVolumeSalvarMs))
        salvarVolume();
}

void BookStore::salvarVolume()
{
    m_ultimoSalvamento = now();
    m_volumeMudou = false;
    if (m_deps.volumes && !m_token.empty())
        m_deps.volumes->save(m_token, m_state.volumeByPrice);
}

// ---- snapshots ----

void BookStore::carregarSnapshot(Motivo motivo)
{
    if (m_token.empty())
        return;
    const bool ressync = motivo == Motivo::Ressync;
    m_fotoEmVoo = true;
    // Raising the generation abandons any earlier load and makes a running comparison stale.
    const auto geracao = ++m_geracao;
    // The previous start is kept before being overwritten, because the log reports the time since
    // then, or -1 when there was none.
    const auto anterior = m_inicioRessync;
    if (ressync)
        m_inicioRessync = now();
    setStatus(ressync ? BookStatus::Resync : BookStatus::Connecting, m_conectado);
    const auto sessao = m_sessao;
    const auto vivo = m_vivo;
    m_deps.feed.fetchSnapshot(m_token, ressync, [this, vivo, sessao, geracao, motivo, anterior](SnapshotAnswer answer) {
        // The alive flag comes first: the other two tests read members, which is only valid while
        // the store exists.
        if (!*vivo || sessao != m_sessao || geracao != m_geracao)
            return;
        fotoChegou(motivo, anterior, std::move(answer));
    });
}

void BookStore::fotoChegou(Motivo motivo, std::optional<Millis> anterior, SnapshotAnswer answer)
{
    const bool ressync = motivo == Motivo::Ressync;
    bj::value foto = nullptr;
    std::size_t nBids = 0;
    std::size_t nAsks = 0;
    if (answer.ok) {
        PriceMap bids = BookState::buildSide(answer.foto.bids);
        PriceMap asks = BookState::buildSide(answer.foto.asks);
        nBids = bids.size();
        nAsks = asks.size();
        double tick = parseDecimal(answer.foto.tickSize);
        if (!(tick > 0))
            tick = BookState::kDefaultTick; // an unreadable tick would leave the ladder without rows
        const std::optional<double> bb = bids.empty() ? std::nullopt : std::optional(bids.rbegin()->first);
        const std::optional<double> ba = asks.empty() ? std::nullopt : std::optional(asks.begin()->first);
        std::optional<double> mid;
        if (bb && ba)
            mid = roundToTick((*bb + *ba) / 2, tick);
        std::optional<double> ultimo = parseDecimal(answer.foto.lastTradePrice);
        // The reported last price is refused when it is unreadable, not above 0, or too far
        // outside the spread. That last test needs both sides.
        const bool rejeitado = std::isnan(*ultimo) || !(*ultimo > 0)
            || (bb && ba && (*ultimo < *bb - kFaixaUltimoPreco || *ultimo > *ba + kFaixaUltimoPreco));
        if (rejeitado) {
            // The fallbacks run from the known price (resync only) to the middle, the ask and the
            // bid. An initial load with bid 0.40, ask 0.44 and tick 0.01 takes 0.42. With both
            // sides empty the price stays unset.
            if (ressync && m_state.lastTradePrice)
                ultimo = m_state.lastTradePrice;
            else if (mid)
                ultimo = mid;
            else if (ba)
                ultimo = ba;
            else
                ultimo = bb;
        }
        // Taken before the maps are moved into the state, since it reads both of them.
        foto = topo(bids, asks);
        const bool cruzadoFoto = BookState::crossedBook(bids, asks);

        BookChange change;
        // Old and new prices are both listed, so a level that is gone from the snapshot is removed
        // on the page too.
        for (const auto& [p, s] : m_state.bids)
            change.bids.push_back(p);
        for (const auto& [p, s] : bids)
            change.bids.push_back(p);
        for (const auto& [p, s] : m_state.asks)
            change.asks.push_back(p);
        for (const auto& [p, s] : asks)
            change.asks.push_back(p);
        m_state.bids = std::move(bids);
        m_state.asks = std::move(asks);
        m_state.recomputeBest(true, true);
        change.best = true;
        // Compared before the assignment below; the other way round it would never report a
        // change.
        change.last = m_state.lastTradePrice != ultimo;
        m_state.lastTradePrice = ultimo;
        change.tick = m_state.tickSize != tick;
        m_state.tickSize = tick;
        if (cruzadoFoto != m_cruzadoNaFonte) {
            log("book.cruzadoNaFonte", {{"estado", cruzadoFoto ? "comecou" : "acabou"}, {"topo", foto}});
            change.status = true;
        }
        m_cruzadoNaFonte = cruzadoFoto;
        m_ultimoCruzado = cruzadoFoto;
        m_baseCruzada = cruzadoFoto;
        publish(change);
    } else {
        qWarning("[book] Falha ao buscar o snapshot do orderbook: %s", answer.erro.c_str());
        log("book.snapshot.falhou", {{"motivo", nomeDoMotivo(ressync)}, {"erro", cortar(answer.erro, 120)}});
    }
    // Stamped after a failure too, so the comparison clock waits a full period while the retry
    // below does its work.
    m_confirmadoEm = now();
    // Must precede both the replay, which would otherwise buffer the events again, and
    // agendarRessync(), which does nothing during a load. After a failed load the events are
    // applied to the old book.
    m_fotoEmVoo = false;
    MarketBatch buffer = std::move(m_buffer);
    m_buffer.clear();
    const std::size_t despejados = buffer.size();
    aplicarLote(std::move(buffer));
    setStatus(m_conectado ? BookStatus::Live : BookStatus::Connecting, m_conectado);
    log("book.snapshot", {{"motivo", nomeDoMotivo(ressync)},
                          {"falhou", !answer.ok},
                          {"bids", nBids},
                          {"asks", nAsks},
                          {"conectado", m_conectado},
                          {"foto", foto},
                          {"despejados", despejados},
                          {"topo", topo(m_state.bids, m_state.asks)},
                          {"desdeAnteriorMs", anterior ? now() - *anterior : Millis(-1)}});
    if (!answer.ok)
        agendarRessync(kFalhaAtrasoMs, true);
}

void BookStore::agendarRessync(Millis atraso, bool forcado)
{
    if (m_fotoEmVoo || m_token.empty())
        return;
    // A pending one that may give up (the book uncrossed) gives way to one that must load.
    if (m_ressync.active() && (m_ressyncForcado || !forcado))
        return;
    m_ressyncForcado = forcado;
    const auto sessao = m_sessao;
    m_ressync.start(atraso, [this, sessao, forcado] {
        if (sessao == m_sessao)
            dispararRessync(forcado);
    });
}

void BookStore::dispararRessync(bool forcado)
{
    if (m_fotoEmVoo)
        return;
    // An unforced resync checks again when it fires and gives up if the book uncrossed on a sound
    // base in the meantime.
    if (!forcado && !m_state.crossed() && !m_baseCruzada)
        return;
    const Millis espaco = m_cruzadoNaFonte || m_baseCruzada ? kEspacoCruzadoNaFonteMs : kEspacoMs;
    // Forced or not, resyncs keep their distance: if the last one started 2 s ago and the spacing
    // were 5 s, the timer would wait the remaining 3 s and then decide again. Initial loads do not
    // set this start, so they cause no wait.
    if (m_inicioRessync && now() - *m_inicioRessync < espaco) {
        const auto sessao = m_sessao;
        m_ressync.start(espaco - (now() - *m_inicioRessync), [this, sessao, forcado] {
            if (sessao == m_sessao)
                dispararRessync(forcado);
        });
        return;
    }
    carregarSnapshot(Motivo::Ressync);
}

// ---- comparisons ----

void BookStore::comparar(Conferencia motivo)
{
    if (m_token.empty() || m_fotoEmVoo || m_comparando)
        return;
    m_comparando = true;
    m_tocadosBids.clear();
    m_tocadosAsks.clear();
    const auto sessao = m_sessao;
    // Captured without raising it: a comparison never cancels a load, but a load or a live book
    // started later cancels the comparison.
    const auto geracao = m_geracao;
    const Millis inicio = now();
    const auto vivo = m_vivo;
    m_deps.feed.fetchSnapshot(m_token, true, [this, vivo, sessao, geracao, motivo, inicio](SnapshotAnswer answer) {
        if (!*vivo || sessao != m_sessao)
            return;
        // Cleared even when the answer turns out stale, or no comparison could start again. After
        // a session change it is left alone, as the flag may belong to the new session's
        // comparison.
        m_comparando = false;
        comparacaoChegou(motivo, inicio, geracao, std::move(answer));
    });
}

void BookStore::comparacaoChegou(Conferencia motivo, Millis inicio, std::uint64_t geracao, SnapshotAnswer answer)
{
    const char* nome = motivo == Conferencia::Relogio ? "relogio" : "ordem";
    if (geracao != m_geracao || m_fotoEmVoo)
        return; // a snapshot load started or a live book came meanwhile: that is the newer base
    if (!answer.ok) {
        log("book.conferencia.erro", {{"motivo", nome}, {"erro", cortar(answer.erro, 120)}});
        return;
    }
    PriceMap bids = BookState::buildSide(answer.foto.bids);
    PriceMap asks = BookState::buildSide(answer.foto.asks);
    // A crossed answer is no use as a reference. The confirmation time stays unchanged, so the
    // clock can ask again at its next tick.
    if (BookState::crossedBook(bids, asks))
        return;
    // Levels that live events set while the fetch was out are newer in the book than in the answer.
    bids = comDosEventos(std::move(bids), m_state.bids, m_tocadosBids);
    asks = comDosEventos(std::move(asks), m_state.asks, m_tocadosAsks);
    const int niveis = niveisDiferentes(m_state.bids, bids) + niveisDiferentes(m_state.asks, asks);
    m_confirmadoEm = now();
    if (niveis == 0) {
        m_baseCruzada = false; // the book matches a fresh uncrossed snapshot: as good as a new base
        return;
    }
    log("book.conferencia", {{"motivo", nome}, {"niveis", niveis}, {"ms", now() - inicio}, {"transporte", transporte()}});
    // The correction goes in as an ordinary snapshot event, so publishing, crossing checks and the
    // generation work as for a live one. It carries no tick or last price, so both stay. Each side
    // is marked present, so that even an empty one replaces the book's.
    MarketEvent e;
    e.tipo = MarketEvent::Tipo::Snapshot;
    e.temBids = true;
    e.temAsks = true;
    e.bids = niveisDe(bids);
    e.asks = niveisDe(asks);
    MarketBatch batch;
    batch.push_back(std::move(e));
    aplicarLote(std::move(batch));
}

// ---- silence ----

void BookStore::passoSilencio()
{
    // silenceStep() gets everything as input and hands back the next state, which must be stored
    // for the following step.
    SilenceInput in;
    in.estado = m_silencio;
    in.conectado = m_conectado;
    in.ultimoEventoEm = m_ultimoQuadroEm;
    in.agora = now();
    in.ultimaCuraEm = m_ultimaCura;
    const SilenceOutput out = silenceStep(in);
    m_silencio = out.proximo;
    if (out.linha) {
        if (out.linha->tipo == SilenceLine::Tipo::Terminou)
            log("book.voltou", {{"mudoPorMs", out.linha->ms}, {"eventos", m_eventos}});
        else
            log("book.silencio", {{"tipo", out.linha->tipo == SilenceLine::Tipo::Comecou ? "comecou" : "segue"},
                                  {"mudoHaMs", out.linha->ms},
                                  {"eventos", m_eventos},
                                  {"status", bookStatusName(m_status)}});
    }
    if (out.curar && m_link && !m_linkFechado) {
        // Recorded before acting, because cure() may run the close handler inside the call, and
        // later steps judge by this time.
        m_ultimaCura = in.agora;
        // A link sharing a carrier that still flows is renewed alone; the carrier's other tokens never notice.
        const bool renovado = m_link->renew(in.curaLimiteMs);
        log("book.silencio.cura", {{"mudoHaMs", in.agora - in.ultimoEventoEm.value_or(in.agora)},
                                   {"eventos", m_eventos},
                                   {"transporte", transporte()},
                                   {"fotoEmVoo", m_fotoEmVoo},
                                   {"renovado", renovado}});
        // A renewed link stays open, so no opening will load a snapshot. One is fetched here to
        // cover what the silence missed, unless a load is already on its way.
        if (!renovado)
            m_link->cure(); // the close that follows (maybe inside this call) reconnects
        else if (!m_fotoEmVoo)
            carregarSnapshot(Motivo::Ressync);
    }
}

} // namespace velkor::market
