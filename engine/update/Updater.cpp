/*
 * Takes a release from the manifest to the installed executable. A check stores the offer in
 * m_pending, a download writes its package and sets m_ready if the signature check passes, and an
 * install needs both. m_ready speaks for one package file and one pending release together, so the
 * steps that replace either of them reset it.
 */
#include "update/Updater.h"

#include "update/Installer.h"
#include "update/ReleaseCheck.h"
#include "update/Semver.h"

#include <unistd.h>

namespace velkor {

// The download reads the stall time from m_config because the parameter has already been moved
// from. This depends on m_config being declared before m_download.
Updater::Updater(Timers& timers, Http& http, HttpStreamer& streamer, Config config)
    : m_http(http), m_config(std::move(config)), m_download(timers, streamer, m_config.stallMs)
{
}

void fetchOffer(Http& http, const std::string& manifestUrl, const std::string& runningVersion, OfferDone done)
{
    HttpRequest request;
    request.url = manifestUrl;
    request.timeoutMs = Updater::kCheckLimitMs;
    http.send(std::move(request), [runningVersion, done = std::move(done)](HttpResponse response) {
        if (!response.ok()) {
            // Status 0 is treated as no HTTP answer at all, so the transport's own error is shown
            // instead of a code.
            done(std::nullopt, response.status == 0 ? "manifesto de atualização inacessível: " + response.error
                                                    : "o manifesto de atualização respondeu " + std::to_string(response.status));
            return;
        }
        std::string error;
        auto release = Release::parse(response.body, error);
        if (!release) {
            done(std::nullopt, error);
            return;
        }
        const auto running = Semver::parse(runningVersion);
        // A running version that does not parse, such as "dev", leads to no offer and no error,
        // just like being up to date.
        if (!running || !(release->semver > *running)) {
            done(std::nullopt, {});
            return;
        }
        done(std::move(release), {});
    });
}

void Updater::check(OfferDone done)
{
    // Each check takes a new number, so the late answer of an older one cannot replace what a
    // newer one found.
    const std::uint64_t id = ++m_checks;
    fetchOffer(m_http, m_config.manifestUrl, m_config.runningVersion,
               [this, id, done = std::move(done)](std::optional<Release> release, const std::string& error) {
                   if (id != m_checks)
                       return;
                   // A download in progress keeps the release it fetches.
                   if (release && !m_download.running()
                       && (!m_pending || m_pending->version != release->version || m_pending->url != release->url
                           || m_pending->signature != release->signature)) {
                       // Seeing the same offer again leaves m_ready alone, so a repeated check
                       // does not cost an already verified package. A new version, address or
                       // signature requires a new download.
                       m_pending = release;
                       m_ready = false;
                   }
                   done(std::move(release), error);
               });
}

void Updater::download(DownloadEvents events, std::function<void(const std::string& error)> done)
{
    if (!m_pending) {
        done(kNoPending);
        return;
    }
    // The file is about to be overwritten, so an earlier verification no longer counts.
    m_ready = false;
    m_sink = std::make_unique<FilePackageSink>(packagePath());
    PackageDownload::Events e;
    e.started = std::move(events.started);
    e.progress = std::move(events.progress);
    auto finished = std::move(events.finished);
    // Both the finished and the failed callback need `done`, so they share one copy of it.
    auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(done));
    e.finished = [this, finished, shared] {
        if (finished)
            finished();
        const SignatureCheck check = verifyDownloaded();
        m_ready = check.ok();
        // A package that fails verification is deleted, so it does not stay beside the executable.
        if (!m_ready)
            ::unlink(packagePath().c_str());
        (*shared)(check.text);
    };
    e.failed = [shared](const std::string& error) { (*shared)(error); };
    m_download.start(m_pending->url, m_pending->size, *m_sink, std::move(e));
}

// Uses m_pending without testing it, so a caller must make sure a release is held.
SignatureCheck Updater::verifyDownloaded() const
{
    return verifyRelease(m_config.key, m_pending->signature, packagePath(), m_pending->size, m_pending->version,
                         m_config.runningVersion);
}

std::string Updater::install()
{
    if (!m_pending || !m_ready)
        return kNoPending;
    // The file may have changed on disk since the download ended, so the earlier result is not
    // enough.
    const SignatureCheck check = verifyDownloaded();
    if (!check.ok()) {
        m_ready = false;
        return check.text;
    }
    std::string error = installPackage(packagePath(), m_config.executablePath, Release::kMaxPackageBytes * 4);
    // After a failed install the offer stays, but m_ready is dropped, so trying again takes a new
    // download.
    if (error.empty())
        m_pending.reset();
    m_ready = false;
    return error;
}

} // namespace velkor
