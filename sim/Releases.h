#pragma once

#include "HttpTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkor::sim {

// The Velkor server's release channel: one published release, its manifest at /updates/latest.json and its
// package under /updates/, with a fault chosen at publication.
class Releases {
public:
    static constexpr std::string_view kPackagePrefix = "/updates/velkor-";

    void setOrigin(std::string origin) { m_origin = std::move(origin); }

    // POST /admin/release {"version","notes"?,"pub_date"?,"package" (base64),"signature" (.minisig text),
    // "fault"?: "none" | "wrong-signature" | "truncated" | "stalled" | "oversized"}; DELETE withdraws it.
    Reply admin(const Request& request);
    Reply manifest() const;
    // A package path not published answers nothing (the router goes on).
    std::optional<Reply> package(const Request& request);
    int packageRequests() const { return m_packageRequests; }

private:
    struct Release {
        std::string version, notes, pubDate, package, signature, fault;
    };
    std::string packagePath() const;

    std::string m_origin = "http://127.0.0.1:0";
    std::optional<Release> m_release;
    int m_packageRequests = 0;
};

} // namespace velkor::sim
