#pragma once

#include <optional>
#include <string>

namespace velkor::ladder {

struct LadderSize {
    int width = 280;
    int height = 820;
};

// `width` and `height` of the ladder session record (stored JSON text), each rounded and then kept only
// inside its range (150-4000, 120-4000); anything else reads as the default.
LadderSize ladderSessionSize(const std::optional<std::string>& stored);

} // namespace velkor::ladder
