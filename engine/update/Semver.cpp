/*
 * Parses strict semantic version text and orders the results. Parsing takes the build part off the
 * end first, then the pre-release, and requires exactly three numbers in what is left. Build text
 * is checked and then dropped, so versions that differ only there compare equal. Pre-release
 * identifiers stay as text, and the comparison relies on parsing having refused leading zeros in
 * the numeric ones.
 */
#include "update/Semver.h"

#include <algorithm>
#include <charconv>

namespace velkor {

namespace {

bool isNumeric(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifier(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// "0" is accepted and "01" is not. A value too large for unsigned long long also gives nothing,
// because from_chars reports it as out of range.
std::optional<unsigned long long> number(std::string_view s)
{
    if (!isNumeric(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    unsigned long long n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return n;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and the callers' checks can refuse the
// empty one.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

} // namespace

std::optional<Semver> Semver::parse(std::string_view text)
{
    if (text.size() > 256)
        return std::nullopt;
    // The '+' must be handled before the '-', because build text may contain dashes: "1.0.0+a-b"
    // has no pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (const auto part : split(text.substr(plus + 1), '.'))
            if (!isIdentifier(part))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    Semver v;
    // Only the first dash separates; later ones belong to an identifier, so "1.0.0-a-b" has the
    // single identifier "a-b".
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto part : split(text.substr(dash + 1), '.')) {
            if (!isIdentifier(part) || (isNumeric(part) && !number(part)))
                return std::nullopt;
            v.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    const auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c)
        return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

std::strong_ordering Semver::operator<=>(const Semver& other) const
{
    if (const auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0)
        return c;
    if (prerelease.empty() || other.prerelease.empty())
        return prerelease.empty() <=> other.prerelease.empty(); // a release sorts after its pre-releases
    for (std::size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i) {
        const std::string& x = prerelease[i];
        const std::string& y = other.prerelease[i];
        const bool xn = isNumeric(x), yn = isNumeric(y);
        if (xn && yn) {
            // Without leading zeros the shorter number is the smaller one, so 9 sorts before 10.
            // At equal length, text order is numeric order.
            if (const auto c = x.size() <=> y.size(); c != 0)
                return c;
            if (const auto c = x <=> y; c != 0)
                return c;
        } else if (xn != yn) {
            // A numeric identifier sorts before one with letters or dashes, so "1.0.0-1" comes
            // before "1.0.0-alpha".
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (const auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list is greater: "alpha" sorts before
    // "alpha.1".
    return prerelease.size() <=> other.prerelease.size();
}

} // namespace velkor
