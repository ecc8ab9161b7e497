#include "runtime/Http.h"

#include <algorithm>
#include <cctype>

namespace velkor {

std::string HttpResponse::header(std::string_view name) const
{
    const auto same = [name](const HttpHeader& h) {
        return std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    const auto it = std::find_if(headers.begin(), headers.end(), same);
    return it == headers.end() ? std::string() : it->value;
}

} // namespace velkor
