#pragma once

#include "config/Endpoints.h"

#include <functional>
#include <string>

namespace velkor {

class BridgeHost;
class VelkorServer;
class WindowSession;
namespace market {
class LadderBook;
} // namespace market
namespace book {
class BookFoto;
class CentralDoBook;
} // namespace book

// Told after a ladder's book started on a market (token, opposite token and condition id, either may be empty).
using LadderBookStarted = std::function<void(WindowSession&, market::LadderBook&, const std::string& token,
                                             const std::string& opp, const std::string& conditionId)>;

// The ladder window's market-data commands (ladder_book_abrir, ladder_book_fechar) and their session part.
void registerMarketCommands(BridgeHost& host, book::CentralDoBook& hub, book::BookFoto& foto, const Endpoints& endpoints,
                            const VelkorServer& velkor, LadderBookStarted started = {});

} // namespace velkor
