#pragma once

#include "config/Endpoints.h"

namespace velkor {

class BridgeHost;
class VelkorServer;
namespace book {
class BookFoto;
class CentralDoBook;
} // namespace book

// The ladder window's market-data commands (ladder_book_abrir, ladder_book_fechar) and their session part.
void registerMarketCommands(BridgeHost& host, book::CentralDoBook& hub, book::BookFoto& foto, const Endpoints& endpoints,
                            const VelkorServer& velkor);

} // namespace velkor
