#pragma once

#include "runtime/Http.h"
#include "runtime/HttpStream.h"
#include "runtime/Timers.h"
#include "update/Minisign.h"
#include "update/PackageDownload.h"
#include "update/ReleaseManifest.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkor {

// Fetches the manifest: the release it lists when newer than `runningVersion`, nothing when not, or why the
// check failed (unreachable, refused, malformed). `done` runs once, from the Http's callback.
using OfferDone = std::function<void(std::optional<Release> offered, const std::string& error)>;
void fetchOffer(Http& http, const std::string& manifestUrl, const std::string& runningVersion, OfferDone done);

// The self-update of the running executable: check the manifest, download the package beside the executable,
// verify it (before saying it is ready, and again at install), and install it. Lives on the engine thread.
class Updater {
public:
    static constexpr Millis kCheckLimitMs = 30'000;
    static constexpr const char* kNoPending = "Nenhuma atualização pendente.";

    struct Config {
        std::string manifestUrl;
        MinisignKey key;
        std::string runningVersion;
        std::string executablePath; // what install replaces
        Millis stallMs = PackageDownload::kStallMs;
    };

    Updater(Timers& timers, Http& http, HttpStreamer& streamer, Config config);

    // The release offered (newer than the running version), nothing when none, or why the check failed.
    void check(OfferDone done);

    // Downloads and verifies the release last offered; `done` gets an empty error once it is ready to install.
    struct DownloadEvents {
        std::function<void(std::uint64_t total)> started;
        std::function<void(std::uint64_t chunk)> progress;
        std::function<void()> finished;
    };
    void download(DownloadEvents events, std::function<void(const std::string& error)> done);
    void cancel() { m_download.cancel(); }

    // Verifies the downloaded package again and installs it; empty on success, else why (nothing changed).
    std::string install();

    const std::optional<Release>& pending() const { return m_pending; }
    bool ready() const { return m_ready; }
    std::string packagePath() const { return m_config.executablePath + ".download"; }

private:
    SignatureCheck verifyDownloaded() const;

    Http& m_http;
    Config m_config;
    PackageDownload m_download;
    std::unique_ptr<FilePackageSink> m_sink;
    std::optional<Release> m_pending;
    bool m_ready = false;
    std::uint64_t m_checks = 0;
};

} // namespace velkor
