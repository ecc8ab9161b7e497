/*
 * Decides whether a package on disk may be installed, through checks that each rely on the one
 * before: the signature text must parse, the file must verify, the signed version must match, and
 * that version must be newer. The first check to fail returns its own fault and text, and later
 * ones do not run.
 */
#include "update/ReleaseCheck.h"

#include "update/ReleaseManifest.h"
#include "update/Semver.h"

namespace velkor {

SignatureCheck verifyRelease(const MinisignKey& key, const std::string& signatureText, const std::string& packagePath,
                             std::uint64_t maxBytes, const std::optional<std::string>& version,
                             const std::optional<std::string>& running)
{
    std::string error;
    const auto sig = MinisignSignature::parse(signatureText, error);
    if (!sig)
        return {SignatureFault::Malformed, error};
    SignatureCheck check = verifyMinisignFile(key, *sig, packagePath, maxBytes);
    if (!check.ok() || !version)
        return check;
    // The requested version is only a claim, so the signature must name the same text: one made
    // for 1.2.0 does not pass for 1.3.0.
    const auto carried = versionInTrustedComment(sig->trustedComment);
    if (!carried)
        return {SignatureFault::Version, "a assinatura não traz a versão (\"velkor <versão>\" no comentário confiável)"};
    if (*carried != *version)
        return {SignatureFault::Version, "a assinatura é da versão " + *carried + ", não da " + *version};
    if (running) {
        const auto offered = Semver::parse(*version);
        const auto current = Semver::parse(*running);
        // An equal version fails too, as does text that Semver refuses on either side.
        if (!offered || !current || !(*offered > *current))
            return {SignatureFault::NotNewer, "a versão " + *version + " não é mais nova que a instalada (" + *running + ")"};
    }
    return {};
}

} // namespace velkor
