#pragma once

#include "market/BookFeed.h"
#include "runtime/Timers.h"

#include <string>

namespace velkor::book {
class BookFoto;
class CentralDoBook;
} // namespace velkor::book

namespace velkor::market {

// The direct transport: a channel on the book hub for the window's engine session (the hub subscribes and
// pings), snapshots from book_foto. A silent token whose hub connection still flows is renewed on it alone;
// the cure ends the hub connection that carries the channel (every holder's).
class HubBookFeed final : public BookFeed {
public:
    static constexpr std::uint16_t kCodigoMudo = 4000;
    static constexpr const char* kMotivoMudo = "book mudo";

    HubBookFeed(book::CentralDoBook& hub, book::BookFoto& foto, Timers& timers, std::string label);

    bool direct() const override { return true; }
    std::unique_ptr<BookLink> open(const std::string& token, BookLinkHandlers handlers) override;
    void fetchSnapshot(const std::string& token, bool fresh, std::function<void(SnapshotAnswer)> done) override;

    // book_foto's failure text "<status>|<reason>": the status (0 when absent or not a number) and the reason.
    static SnapshotAnswer failure(std::string_view text);

private:
    book::CentralDoBook& m_hub;
    book::BookFoto& m_foto;
    Timers& m_timers;
    std::string m_label;
};

} // namespace velkor::market
