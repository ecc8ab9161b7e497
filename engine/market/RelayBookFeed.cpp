/*
 * Carries order book data from one relay server over a WebSocket and a REST call. Both open
 * methods build a RelayLink on the same URL and differ only in the reader that turns a frame into
 * events. Each text frame is parsed, read into a batch and handed to onBatch, while fetchSnapshot
 * works without any link and answers through its own callback.
 */
#include "market/RelayBookFeed.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

namespace velkor::market {

namespace {

// A frame that needs more than this still parses, since monotonic_resource takes further blocks
// from the heap.
constexpr std::size_t kArenaBytes = 64 * 1024;

class RelayLink final : public BookLink {
public:
    using Reader = void (*)(const boost::json::value& frame, MarketBatch& out);

    RelayLink(WsConnector& ws, const std::string& url, BookLinkHandlers handlers, Reader read = readRelayEvents)
        : m_h(std::move(handlers)), m_read(read), m_arena(new unsigned char[kArenaBytes])
    {
        WsHandlers wh;
        wh.onOpen = [this] {
            if (m_h.onOpen)
                m_h.onOpen();
        };
        wh.onText = [this](std::string_view text) { receive(text); };
        wh.onClosed = [this](int code, std::string reason) {
            // The third argument is false only for 1006, the code WebSocket reserves for a
            // connection that ended without a close frame.
            if (m_h.onClosed)
                m_h.onClosed(code, std::move(reason), code != 1006);
        };
        m_conn = ws.connect(url, std::move(wh));
    }

    void ping() override { m_conn->sendText(R"({"action":"ping"})"); }
    void cure() override { m_conn->close(4000, "book mudo"); }

private:
    void receive(std::string_view text)
    {
        // Declared outside the inner scope because it outlives the parsed frame: events copy their
        // strings and numbers, so the arena is already released when onBatch runs.
        MarketBatch batch;
        {
            // Must be declared before `frame`, whose memory lives in it. Each message builds a new
            // resource over the same buffer, starting again from its beginning.
            boost::json::monotonic_resource arena(m_arena.get(), kArenaBytes);
            boost::json::error_code ec;
            const boost::json::value frame = boost::json::parse(text, ec, &arena);
            if (ec)
                return; // not JSON: ignored
            m_read(frame, batch);
        }
        // Also called with an empty batch when the frame was valid JSON but held no events.
        if (m_h.onBatch)
            m_h.onBatch(batch);
    }

    BookLinkHandlers m_h;
    Reader m_read;
    std::unique_ptr<unsigned char[]> m_arena;
    std::unique_ptr<WsConnection> m_conn;
};

} // namespace

RelayBookFeed::RelayBookFeed(WsConnector& ws, VelkorEndpoint server) : m_ws(ws), m_server(std::move(server)) {}

std::unique_ptr<BookLink> RelayBookFeed::open(const std::string& token, BookLinkHandlers handlers)
{
    return std::make_unique<RelayLink>(m_ws, m_server.wsBase() + "/ws/orderbook?token_id=" + token, std::move(handlers));
}

std::unique_ptr<BookLink> RelayBookFeed::openTrades(const std::string& token, BookLinkHandlers handlers)
{
    return std::make_unique<RelayLink>(m_ws, m_server.wsBase() + "/ws/orderbook?token_id=" + token, std::move(handlers),
                                       readRelayTrades);
}

void RelayBookFeed::fetchSnapshot(const std::string& token, bool fresh, std::function<void(SnapshotAnswer)> done)
{
    m_server.get("/order/book/" + token + (fresh ? "?fresca=1" : ""), kSnapshotLimiteMs,
                 [done = std::move(done)](VelkorAnswer response) {
                     SnapshotAnswer a;
                     a.status = response.status;
                     // Status 0 means there is no HTTP answer, so the text comes from `error`,
                     // which is read only in this case.
                     if (response.status == 0) {
                         a.erro = response.error->message;
                     } else if (!response.ok()) {
                         a.erro = "book snapshot " + std::to_string(response.status);
                     } else if (auto foto = readSnapshot(response.body)) {
                         a.ok = true;
                         a.foto = std::move(*foto);
                     } else {
                         // A successful status with an unreadable body still ends with `ok` unset,
                         // and `done` is called on this path as on the others.
                         a.erro = "snapshot ilegível";
                     }
                     done(std::move(a));
                 });
}

} // namespace velkor::market
