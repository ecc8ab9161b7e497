/*
 * Keeps one published release in memory and serves it, with a fault when one was asked for.
 * admin() checks the posted fields and then replaces m_release as a whole, manifest() describes
 * it, and package() serves its bytes on the exact path that packagePath() derives from the
 * version. The signature fault shows in the manifest, the other faults in the package reply.
 * packagePath() reads m_release without a check, so a caller must first make sure that a release
 * is there.
 */
#include "Releases.h"

#include "runtime/Json.h"

#include <QByteArray>

#include <array>

namespace velkor::sim {

namespace {

// manifest() and package() compare these same texts, so a new fault needs its name here and its
// effect there. "none" is accepted and matches no effect.
constexpr std::array<std::string_view, 5> kFaults = {"none", "wrong-signature", "truncated", "stalled", "oversized"};
constexpr std::size_t kMaxPackage = 64 * 1024 * 1024;

// The signature line with one bit of the signature itself flipped: well-formed, and wrong.
std::string spoiled(const std::string& minisig)
{
    const std::size_t start = minisig.find('\n') + 1;
    const std::size_t end = minisig.find('\n', start);
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(minisig.substr(start, end - start)));
    // The last byte lies past the two-byte algorithm and eight-byte key id that open a minisign
    // signature, so those still match. Shorter data goes back unchanged.
    if (raw.size() < 12)
        return minisig;
    raw[raw.size() - 1] = static_cast<char>(raw.at(raw.size() - 1) ^ 1);
    return minisig.substr(0, start) + raw.toBase64().toStdString() + minisig.substr(end);
}

} // namespace

std::string Releases::packagePath() const
{
    return std::string(kPackagePrefix) + m_release->version + "-linux-x86_64.gz";
}

Reply Releases::admin(const Request& request)
{
    if (request.method == "DELETE") {
        m_release.reset();
        return Reply::json("{}");
    }
    if (request.method != "POST")
        return Reply::error(405, "method not allowed");
    const auto body = json::parse(request.body);
    if (!body || !body->is_object())
        return Reply::error(400, "body is not a JSON object");
    Release r;
    const auto version = json::stringOf(*body, "version");
    const auto package = json::stringOf(*body, "package");
    const auto signature = json::stringOf(*body, "signature");
    // The version becomes part of the package's path, so characters that would split or escape a
    // URL are refused.
    if (!version || version->empty() || version->find_first_of("/?#% ") != std::string::npos || !package || !signature)
        return Reply::error(400, "version (no '/', '?', '#', '%' or space), package (base64) and signature are required");
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*package),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || static_cast<std::size_t>(decoded.decoded.size()) > kMaxPackage)
        return Reply::error(400, "package must be base64 of 1 byte to 64 MiB");
    r.version = *version;
    r.notes = json::stringOf(*body, "notes").value_or("");
    r.pubDate = json::stringOf(*body, "pub_date").value_or("2026-01-01T00:00:00Z");
    r.package = decoded.decoded.toStdString();
    r.signature = *signature;
    r.fault = json::stringOf(*body, "fault").value_or("none");
    if (std::find(kFaults.begin(), kFaults.end(), r.fault) == kFaults.end())
        return Reply::error(400, "unknown fault");
    // Fields are gathered in a local first, so a refused request leaves the former release
    // published.
    m_release = std::move(r);
    return Reply::json("{" + std::string("\"url\":") + [&] {
        std::string out;
        json::writeString(out, m_origin + packagePath());
        return out;
    }() + ",\"size\":" + std::to_string(m_release->package.size()) + "}");
}

Reply Releases::manifest() const
{
    if (!m_release)
        return Reply::error(404, "no release published by the simulator");
    boost::json::object entry;
    entry["url"] = m_origin + packagePath();
    // This is the size as published, also under a fault: an "oversized" body runs 4096 bytes past
    // it.
    entry["size"] = m_release->package.size();
    entry["signature"] = m_release->fault == "wrong-signature" ? spoiled(m_release->signature) : m_release->signature;
    boost::json::object platforms;
    platforms["linux-x86_64"] = std::move(entry);
    boost::json::object root;
    root["version"] = m_release->version;
    root["notes"] = m_release->notes;
    root["pub_date"] = m_release->pubDate;
    root["platforms"] = std::move(platforms);
    return Reply::json(json::write(root));
}

std::optional<Reply> Releases::package(const Request& request)
{
    if (!m_release || request.path != packagePath())
        return std::nullopt;
    ++m_packageRequests;
    Reply r;
    r.contentType = "application/gzip";
    r.body = m_release->package;
    if (m_release->fault == "oversized")
        r.body += std::string(4096, '\0');
    if (m_release->fault == "truncated" || m_release->fault == "stalled") {
        r.cut = m_release->fault == "truncated" ? Reply::Cut::Close : Reply::Cut::Hold;
        // A 1000-byte package is cut at byte 500; the fault decides whether the connection then
        // closes or is held.
        r.cutAt = r.body.size() / 2;
    }
    return r;
}

} // namespace velkor::sim
