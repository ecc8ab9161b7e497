/*
 * Reads a ladder window's size from stored JSON text, with each side falling back to its default
 * on its own.
 */
#include "ladder/LadderSessionSize.h"

#include "runtime/Json.h"

#include <cmath>

namespace velkor::ladder {

namespace {

int inRange(const boost::json::value& record, const char* key, int low, int high, int fallback)
{
    const auto* v = json::member(record, key);
    const auto n = v && v->is_number() ? json::asNumber(*v) : std::nullopt;
    if (!n || !std::isfinite(*n))
        return fallback;
    // Rounding comes before the range test: 149.6 becomes 150 and is kept, 149.4 falls back. The
    // test also keeps the cast inside int.
    const double r = std::round(*n);
    return r >= low && r <= high ? static_cast<int>(r) : fallback;
}

} // namespace

LadderSize ladderSessionSize(const std::optional<std::string>& stored)
{
    LadderSize size;
    if (!stored)
        return size;
    const auto record = json::parse(*stored);
    if (!record || !record->is_object())
        return size;
    size.width = inRange(*record, "width", 150, 4000, size.width);
    size.height = inRange(*record, "height", 120, 4000, size.height);
    return size;
}

} // namespace velkor::ladder
