#pragma once

#include "update/Semver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// One release as the manifest at /updates/latest.json lists it, for this machine's platform:
// {"version","notes","pub_date","platforms":{"linux-x86_64":{"url","size","signature"}}}.
struct Release {
    static constexpr std::string_view kPlatform = "linux-x86_64";
    static constexpr std::size_t kMaxManifestBytes = 256 * 1024;
    // No package is larger, whatever a manifest or a server says.
    static constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

    std::string version;
    Semver semver;
    std::string notes; // trimmed; empty when none
    std::string pubDate;
    std::string url;
    std::uint64_t size = 0;
    std::string signature; // the .minisig text

    // Nothing, with why, for anything that is not a complete and safe manifest for this platform: a package
    // address must be https (http only on a loopback host), its size within kMaxPackageBytes.
    static std::optional<Release> parse(std::string_view manifest, std::string& error);
};

// The version a trusted comment carries as "velkor <version>"; nothing when it carries none.
std::optional<std::string> versionInTrustedComment(std::string_view comment);

} // namespace velkor
