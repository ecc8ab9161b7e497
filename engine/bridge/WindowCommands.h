#pragma once

namespace velkor {

class BridgeHost;
class WindowHost;

// The window service's commands; each acts on the calling window.
void registerWindowCommands(BridgeHost& host, WindowHost& windows);

} // namespace velkor
