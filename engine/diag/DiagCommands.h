#pragma once

namespace velkor {

class BridgeHost;

// `diag_record` (a page adds an event to its window's ring) and `diag_report` (the window's report text,
// with the engine's own context fields laid over the page's).
void registerDiagCommands(BridgeHost& host);

} // namespace velkor
