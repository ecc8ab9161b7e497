/*
 * Compares header names without regard to case and uses that to find a header's value in a
 * response.
 */
#include "runtime/Http.h"

#include <algorithm>
#include <cctype>

namespace velkor {

bool sameHeaderName(std::string_view a, std::string_view b)
{
    // The four-iterator form also compares lengths, so a prefix does not match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values, hence the casts to unsigned char.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string HttpResponse::header(std::string_view name) const
{
    const auto same = [name](const HttpHeader& h) { return sameHeaderName(h.name, name); };
    // With repeated headers the first one wins.
    const auto it = std::find_if(headers.begin(), headers.end(), same);
    return it == headers.end() ? std::string() : it->value;
}

} // namespace velkor
