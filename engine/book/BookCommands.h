#pragma once

#include <functional>
#include <string>

namespace velkor {

class BridgeHost;

namespace book {
class BookFoto;
class CentralDoBook;
} // namespace book

// The hub's commands for pages (`book_abrir`, `book_fechar`, `book_situacao`, `book_reiniciar_janela`,
// `book_foto`), and its window hooks: a window that goes away releases its page channels, an ending session
// its engine channels.
void registerBookCommands(BridgeHost& host, book::CentralDoBook& central, book::BookFoto& foto);

inline constexpr const char* kBookEvent = "book:evento";

// Sends a page channel's payload to its window as `book:evento`; dropped when the window has no session.
std::function<void(const std::string& janela, std::string payload)> bookPageEmitter(BridgeHost& host);

} // namespace velkor
