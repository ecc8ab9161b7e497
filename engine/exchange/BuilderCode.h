#pragma once

#include "crypto/Hex.h"

#include <string_view>

namespace velkor {

// The builder code that goes into every order's `builder` field: "0x" and 64 hex digits. Empty means
// none (32 zero bytes); an ill-formed value is ignored with a warning on the console.
crypto::Bytes32 parseBuilderCode(std::string_view setting);

// The build's setting (VELKOR_BUILDER_CODE at compile time; empty when not set).
const crypto::Bytes32& buildBuilderCode();

} // namespace velkor
