#pragma once

#include "runtime/Runtime.h"

#include <string>

namespace velkor {
class BridgeHost;
namespace catalog {
class CatalogueService;
class CatalogueSource;
} // namespace catalog

// The markets page's catalogue commands (catalogo_abrir, _atualizar, _buscar, _completar, _odds) and the
// ladder menus' lookups (catalogo_evento, catalogo_linha).
void registerCatalogueCommands(BridgeHost& host, Runtime runtime, catalog::CatalogueService& service,
                               catalog::CatalogueSource& source, std::string marketWsUrl);

} // namespace velkor
