#pragma once

#include "update/Minisign.h"

#include <optional>
#include <string>

namespace velkor {

// A package is trusted when its minisign signature verifies against the release key and, when `version` is
// given, its trusted comment carries "velkor <version>" and, when `running` is given, that version is newer.
SignatureCheck verifyRelease(const MinisignKey& key, const std::string& signatureText, const std::string& packagePath,
                             std::uint64_t maxBytes, const std::optional<std::string>& version,
                             const std::optional<std::string>& running = std::nullopt);

} // namespace velkor
