#pragma once

#include "runtime/Runtime.h"

#include <functional>
#include <string>

namespace velkor {
class BridgeHost;
namespace status {
class StatusMonitor;
}

// Where the connection panel measures: the order-book REST `/time` and the
// default Velkor server's `/auth/time`.
struct ConnectionTargets {
    std::string exchangeUrl;
    std::string serverUrl;
    std::function<bool()> indirect;
};

// The status commands of every window (status_abrir, status_foco,
// status_regiao) and the settings page's connection panel (conexao_abrir,
// conexao_fechar).
void registerStatusCommands(BridgeHost& host, Runtime runtime, status::StatusMonitor& monitor,
                            ConnectionTargets targets);

} // namespace velkor
