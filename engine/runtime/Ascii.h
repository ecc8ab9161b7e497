#pragma once

#include <string>
#include <string_view>

namespace velkor {

// ASCII case folding for protocol words (statuses, sides, reasons); other bytes pass unchanged.
inline std::string asciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

inline std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text without its leading and trailing blanks (space, tab, CR, LF).
inline std::string_view asciiTrimView(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

inline std::string asciiTrim(std::string_view text) { return std::string(asciiTrimView(text)); }

} // namespace velkor
