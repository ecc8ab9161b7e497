#pragma once

#include <functional>

namespace velkor {

class BridgeHost;
class Updater;
class Vault;

// The update prompt's commands (main windows only): `update_check` → {version, notes, date} or null;
// `update_download` → null once the package is downloaded and verified, with `update:download` events
// {event: "Started", contentLength} / {event: "Progress", chunkLength} / {event: "Finished"} to the caller;
// `update_cancel` ends a download in progress (its call fails with the cancellation); `update_install`
// installs the verified package and, once it answered and the keychain's pending writes are done, calls
// `relaunch`.
void registerUpdateCommands(BridgeHost& host, Updater& updater, Vault& vault, std::function<void()> relaunch);

} // namespace velkor
