#pragma once

#include "bridge/WindowSession.h"
#include "market/BookFeed.h"
#include "market/BookStore.h"
#include "market/VolumeCache.h"

#include <memory>

namespace velkor::market {

// A ladder window session's book: its store, the feed it reads, and the "book" slice and notices it
// publishes to the page. Destroyed with the session, which ends the store's session and releases its link.
class LadderBook final : public SessionPart {
public:
    static constexpr const char* kEventoAviso = "book:aviso";

    LadderBook(WindowSession& session, Runtime runtime, std::unique_ptr<BookFeed> feed);
    ~LadderBook() override;

    void abrir(const std::string& token);
    BookStore& store() { return m_store; }
    bool direct() const { return m_feed->direct(); }

    // The notice as the page renders it: {titulo:{key,text}, texto:{key?,text}, variante?}.
    static boost::json::object noticeJson(const BookNotice& notice);

private:
    void publicar(const BookStore& store, const BookChange& change);

    WindowSession& m_session;
    std::unique_ptr<BookFeed> m_feed;
    VolumeCache m_volumes;
    BookStore m_store;
};

} // namespace velkor::market
