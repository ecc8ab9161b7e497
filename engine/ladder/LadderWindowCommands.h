#pragma once

namespace velkor {

class BridgeHost;
class WindowHost;

// The ladder windows' commands: open_ladder_window, switch_ladder_window, register_ladder_window and
// ladder_center_all, over one window registry shared in engine memory.
void registerLadderWindowCommands(BridgeHost& host, WindowHost& windows);

} // namespace velkor
