#pragma once

namespace velkor {

class BridgeHost;

// The ladder's relayer batches: ladder_merge_pairs (`maxPairs`),
// ladder_v2_check and ladder_v2_approve, answered by the window's trading part
// with their outcome; progress goes out as `relayer:progresso`.
void registerLadderRelayerCommands(BridgeHost& host);

} // namespace velkor
