/*
 * Gives a window its book through channels on a shared hub, and its snapshots through a separate
 * fetch. Opening builds a link and then starts it, which registers a callback with the hub; from
 * then on frames are translated into batches and passed to the caller's handlers. The link and its
 * callbacks share a liveness flag, so events that come after its destruction are ignored. Closing
 * is tracked separately, so a channel that has reported its end is not closed a second time.
 */
#include "market/HubBookFeed.h"

#include "book/BookFoto.h"
#include "book/CentralDoBook.h"

#include <charconv>
#include <stdexcept>

namespace velkor::market {

using book::CentralDoBook;
using book::Dono;
using book::EventoDoCanal;

namespace {

class HubLink final : public BookLink {
public:
    HubLink(CentralDoBook& hub, Timers& timers, std::string label, std::string token, BookLinkHandlers handlers)
        : m_hub(hub), m_timers(timers), m_label(std::move(label)), m_token(std::move(token)), m_h(std::move(handlers))
    {
    }

    // The flag is cleared before anything else because the hub's callback and the pending timer
    // hold copies of it and check it before touching the link. A link whose start failed has an
    // empty channel id and closes nothing.
    ~HubLink() override
    {
        *m_vivo = false;
        if (!m_fechado && !m_canal.empty())
            m_hub.fechar(Dono::sessao(m_label), m_canal);
    }

    void start()
    {
        m_abrindo = true;
        // The hub may still hand this channel an event after the link is gone (another owner ended it while
        // the hub was telling every channel of a connection): a released link hears nothing.
        auto r = m_hub.abrirSessao(m_label, {m_token}, [this, vivo = m_vivo](const EventoDoCanal& e) {
            if (*vivo)
                receive(e);
        });
        m_abrindo = false;
        // The exception leaves through `open`, whose unique_ptr destroys the half-started link on
        // the way out.
        if (r.erro)
            throw std::runtime_error(*r.erro);
        m_canal = std::move(r.canal);
        if (m_abertoPendente) {
            // The connection was already open: "aberto" came inside abrirSessao, the store hears it next turn.
            const auto vivo = m_vivo;
            // The connection may close before this timer runs, hence the check of `m_fechado` as
            // well as of the flag.
            m_timers.start(0, [this, vivo] {
                if (*vivo && !m_fechado && m_h.onOpen)
                    m_h.onOpen();
            });
        }
    }

    void ping() override {} // the hub's connection sends "PING"

    // The link does not mark itself closed here; that happens when the hub delivers the `Fechou`
    // event.
    void cure() override
    {
        if (!m_fechado && !m_canal.empty())
            m_hub.encerrarConexaoDoCanal(Dono::sessao(m_label), m_canal, HubBookFeed::kCodigoMudo, HubBookFeed::kMotivoMudo);
    }

    // The flow test comes before the renewal, so a connection that carried nothing within
    // `janelaMs` gives false without renewing the channel.
    bool renew(Millis janelaMs) override
    {
        if (m_fechado || m_canal.empty() || !m_hub.conexaoFluiu(Dono::sessao(m_label), m_canal, janelaMs))
            return false;
        return m_hub.renovarCanal(Dono::sessao(m_label), m_canal);
    }

private:
    void receive(const EventoDoCanal& e)
    {
        switch (e.tipo) {
        case EventoDoCanal::Tipo::Aberto:
            // Calling `onOpen` at this point would reach the caller before `open` has returned the
            // link to it, so the event is just recorded for `start`.
            if (m_abrindo)
                m_abertoPendente = true;
            else if (m_h.onOpen)
                m_h.onOpen();
            break;
        case EventoDoCanal::Tipo::Msg: {
            if (!e.frame)
                return;
            MarketBatch batch;
            translateMarketMessage(*e.frame, m_token, batch);
            if (m_h.onBatch)
                m_h.onBatch(batch);
            break;
        }
        case EventoDoCanal::Tipo::Fechou:
            // Set before the handler runs, so that a handler which destroys the link does not make
            // the destructor close the channel again. The last argument below is false for 1006,
            // the WebSocket code for a connection lost without a close frame, and true for other
            // codes such as 4000.
            m_fechado = true;
            if (m_h.onClosed)
                m_h.onClosed(e.codigo, std::string(e.motivo), e.codigo != 1006);
            break;
        }
    }

    CentralDoBook& m_hub;
    Timers& m_timers;
    std::string m_label;
    std::string m_token;
    BookLinkHandlers m_h;
    std::string m_canal;
    bool m_abrindo = false;
    bool m_abertoPendente = false;
    bool m_fechado = false;
    std::shared_ptr<bool> m_vivo = std::make_shared<bool>(true);
};

} // namespace

HubBookFeed::HubBookFeed(CentralDoBook& hub, book::BookFoto& foto, Timers& timers, std::string label)
    : m_hub(hub), m_foto(foto), m_timers(timers), m_label(std::move(label))
{
}

std::unique_ptr<BookLink> HubBookFeed::open(const std::string& token, BookLinkHandlers handlers)
{
    auto link = std::make_unique<HubLink>(m_hub, m_timers, m_label, token, std::move(handlers));
    link->start();
    return link;
}

SnapshotAnswer HubBookFeed::failure(std::string_view text)
{
    SnapshotAnswer a;
    const auto bar = text.find('|');
    if (bar == std::string_view::npos) {
        a.erro = std::string(text);
        return a;
    }
    const std::string_view head = text.substr(0, bar);
    int status = 0;
    const auto res = std::from_chars(head.data(), head.data() + head.size(), status);
    // The number has to fill the whole head: "404|x" gives 404, while "40a|x" and a number too
    // large for int give 0.
    a.status = res.ec == std::errc() && res.ptr == head.data() + head.size() ? status : 0;
    a.erro = std::string(text.substr(bar + 1));
    return a;
}

void HubBookFeed::fetchSnapshot(const std::string& token, bool, std::function<void(SnapshotAnswer)> done)
{
    // The callback captures `done` and not the feed, so an answer that comes after the feed was
    // replaced does not touch it.
    m_foto.buscar(token, [done = std::move(done)](book::BookFoto::Resultado r) {
        if (!r.ok) {
            done(failure(r.texto));
            return;
        }
        auto foto = readSnapshot(r.texto);
        if (!foto) {
            SnapshotAnswer a;
            a.erro = "snapshot ilegível";
            done(std::move(a));
            return;
        }
        done(SnapshotAnswer{true, std::move(*foto), 200, {}});
    });
}

} // namespace velkor::market
