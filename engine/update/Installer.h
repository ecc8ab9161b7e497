#pragma once

#include <cstdint>
#include <string>

namespace velkor {

// Replaces the executable at `target` with the gzip package's content, atomically: the new file is written
// beside it, synced and made executable, the current one is kept as "<target>.previous", and a rename puts
// the new one in place. Empty on success; otherwise why, with `target` unchanged. The content may not
// exceed `maxBytes`.
std::string installPackage(const std::string& packagePath, const std::string& target, std::uint64_t maxBytes);

// "<target>.previous"
std::string previousCopyPath(const std::string& target);

} // namespace velkor
