#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// A semantic version (MAJOR.MINOR.PATCH, optional -prerelease and +build), ordered by its precedence rules:
// a pre-release sorts before its release, build metadata is ignored.
struct Semver {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;

    // Nothing for anything but strict text ("1.2.3", "1.2.3-rc.1+b7"): no leading "v", no leading zeros.
    static std::optional<Semver> parse(std::string_view text);

    std::strong_ordering operator<=>(const Semver& other) const;
    bool operator==(const Semver& other) const { return (*this <=> other) == 0; }
};

} // namespace velkor
