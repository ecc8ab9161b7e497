/*
 * Answers two questions about releases: which version a manifest offers to a given current
 * version, and whether a local package matches its signature. The verify path works on files alone
 * and returns before the network is looked at. The check path picks a manifest URL, starts the
 * fetch and waits for its callback to fill local variables. Both report failure by throwing, so a
 * return is always 0.
 */
#include "cli/CliApp.h"
#include "cli/CliSupport.h"

#include "config/Endpoints.h"
#include "update/Minisign.h"
#include "update/ReleaseCheck.h"
#include "update/ReleaseManifest.h"
#include "update/Semver.h"
#include "update/Updater.h"

#include <ostream>

namespace velkor::cli {

int CliApp::runUpdate(const std::optional<std::string>& simUrl, const std::vector<std::string>& args)
{
    if (args.size() < 2 || (args[1] != "check" && args[1] != "verify"))
        throw UsageError("update runs one of: check, verify");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[1] == "verify") {
        if (simUrl)
            throw UsageError("update verify reads only files: leave out --sim");
        const Options opts(rest, {"pubkey", "file", "sig", "version"}, {});
        std::string error;
        const auto key = MinisignKey::parse(opts.required("pubkey"), error);
        // Two separate failures share this line: with no key the parser's own message is shown,
        // while a key that parsed from text of another length gets the fixed one.
        if (!key || opts.required("pubkey").size() != Endpoints::kPublicKeyLength)
            throw InputError("--pubkey: " + (key ? "needs the 152-character form" : error));
        const auto version = opts.optional("version");
        if (version && !Semver::parse(*version))
            throw InputError("--version must be a semantic version (1.2.3), got '" + *version + "'");
        const std::string signature = readFile(opts.required("sig"), "signature file");
        const SignatureCheck check =
            verifyRelease(*key, signature, opts.required("file"), Release::kMaxPackageBytes, version);
        if (!check.ok())
            throw InputError(check.text);
        m_out << "valid\n";
        return 0;
    }
    const Options opts(rest, {"update-url", "current"}, {});
    if (!m_network)
        throw UsageError("this build of velkor-cli has no network");
    const std::string current = opts.optional("current").value_or(VELKOR_VERSION);
    if (!Semver::parse(current))
        throw InputError("--current must be a semantic version (1.2.3), got '" + current + "'");
    CliNetwork& net = *m_network;
    std::string manifestUrl;
    if (simUrl) {
        // The simulator supplies the manifest address itself, so a second one from the flag would
        // be ambiguous and is refused.
        if (opts.optional("update-url"))
            throw UsageError("--sim names the manifest: leave out --update-url");
        manifestUrl = simEndpoints(net, checkedSimUrl(*simUrl)).updateManifest;
    } else {
        manifestUrl = flaggedEndpoints(opts).updateManifest;
    }
    bool done = false;
    std::optional<Release> offered;
    std::string error;
    // An empty release with an empty error is a valid result, so completion needs its own flag;
    // done is set last, after both values are in place.
    fetchOffer(net.http, manifestUrl, current, [&](std::optional<Release> release, const std::string& why) {
        offered = std::move(release);
        error = why;
        done = true;
    });
    await(net, done, "the release manifest");
    if (!error.empty())
        throw InputError(error);
    // With nothing offered the output stays empty and the exit code is still 0, so a caller tells
    // the cases apart by the text.
    if (offered)
        m_out << offered->version << '\n';
    return 0;
}

} // namespace velkor::cli
