/*
 * Turns manifest text into a Release, or refuses it with one reason, and reads the version out of
 * a signature's comment. Parsing goes from the whole text to the version, the optional notes and
 * date, and then this platform's entry with its address, size and signature. The Release is
 * returned only after every check has passed, so a caller does not see a half-filled one. The
 * signature is tested for form only; checking it against the package has to wait until the bytes
 * are on disk.
 */
#include "update/ReleaseManifest.h"

#include "config/Endpoints.h"
#include "runtime/Json.h"
#include "update/Minisign.h"

#include <QDateTime>
#include <QUrl>

namespace velkor {

namespace {

// Empty when a package may be fetched from the address.
std::string packageUrlFault(const std::string& address)
{
    // StrictMode makes QUrl reject malformed text instead of repairing it, so the address judged
    // here is the one the manifest holds.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (address.empty() || !url.isValid() || url.isRelative())
        return "o endereço do pacote não é um endereço absoluto";
    const bool https = url.scheme() == QLatin1String("https");
    const bool loopbackHttp = url.scheme() == QLatin1String("http") && Endpoints::isLoopbackHost(url.host().toStdString());
    if (!https && !loopbackHttp)
        return "o endereço do pacote precisa ser https, ou http só no próprio computador (" + address + ")";
    if (url.host().isEmpty())
        return "o endereço do pacote não tem servidor";
    // The search for '@' covers the whole text, so an '@' in a path or query is refused as well,
    // which userInfo() alone would not report.
    if (!url.userInfo().isEmpty() || address.find('@') != std::string::npos)
        return "o endereço do pacote não pode levar credenciais";
    return {};
}

} // namespace

std::optional<Release> Release::parse(std::string_view manifest, std::string& error)
{
    const auto fail = [&](std::string why) {
        error = "manifesto de atualização inválido: " + std::move(why);
        return std::nullopt;
    };
    if (manifest.size() > kMaxManifestBytes)
        return fail("grande demais");
    const auto root = json::parse(manifest);
    if (!root || !root->is_object())
        return fail("não é um objeto JSON");
    Release r;
    const auto version = json::stringOf(*root, "version");
    const auto semver = version ? Semver::parse(*version) : std::nullopt;
    if (!semver)
        return fail("versão ausente ou fora do formato semântico");
    r.version = *version;
    r.semver = *semver;
    // An absent or null "notes" leaves the field empty, while any other type than text refuses the
    // whole manifest. The date below follows the same rule.
    if (const auto* notes = json::member(*root, "notes"); notes && !notes->is_null()) {
        if (!notes->is_string())
            return fail("notas não são texto");
        r.notes = QString::fromUtf8(notes->as_string().data(), static_cast<qsizetype>(notes->as_string().size()))
                      .trimmed()
                      .toStdString();
    }
    if (const auto* date = json::member(*root, "pub_date"); date && !date->is_null()) {
        if (!date->is_string() || !QDateTime::fromString(QString::fromUtf8(date->as_string().c_str()), Qt::ISODate).isValid())
            return fail("pub_date não é uma data ISO 8601");
        // The date is parsed only to validate it and is kept as it was written.
        r.pubDate = std::string(date->as_string());
    }
    const auto* platforms = json::member(*root, "platforms");
    const auto* entry = platforms ? json::member(*platforms, kPlatform) : nullptr;
    if (!entry || !entry->is_object())
        return fail("sem pacote para " + std::string(kPlatform));
    const auto url = json::stringOf(*entry, "url");
    if (!url)
        return fail("pacote sem url");
    if (std::string why = packageUrlFault(*url); !why.empty())
        return fail(std::move(why));
    r.url = *url;
    const auto* size = json::member(*entry, "size");
    if (!size || !(size->is_int64() || size->is_uint64()))
        return fail("tamanho do pacote ausente ou não inteiro");
    // An integer can arrive as signed or unsigned, so both forms are tested. The sign must be
    // checked before the cast below, or -1 would turn into 18446744073709551615.
    if (size->is_int64() ? size->as_int64() <= 0 : size->as_uint64() == 0)
        return fail("tamanho do pacote não positivo");
    const std::uint64_t bytes = size->is_int64() ? static_cast<std::uint64_t>(size->as_int64()) : size->as_uint64();
    // The limit itself is allowed: 268435456 bytes pass and 268435457 do not.
    if (bytes > kMaxPackageBytes)
        return fail("pacote de " + std::to_string(bytes) + " bytes passa do limite de " + std::to_string(kMaxPackageBytes));
    r.size = bytes;
    const auto signature = json::stringOf(*entry, "signature");
    if (!signature)
        return fail("pacote sem assinatura");
    std::string why;
    // The parsed signature is dropped, since only its text is stored. Parsing it now makes a
    // malformed one fail before anything is downloaded.
    if (!MinisignSignature::parse(*signature, why))
        return fail(why);
    r.signature = *signature;
    return r;
}

std::optional<std::string> versionInTrustedComment(std::string_view comment)
{
    // These views point into the caller's comment, so the version found is copied into a string
    // before returning.
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < comment.size();) {
        const std::size_t start = comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = comment.find_first_of(" \t", start);
        words.push_back(comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? comment.size() : end;
    }
    std::optional<std::string> found;
    // Stopping before the last word means a closing "velkor" with nothing after it is ignored.
    // "velkor 1.2.3 linux" gives "1.2.3", and "velkor 1.2.3 velkor 1.2.4" gives nothing.
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "velkor") {
            if (found) // two versions in one comment bind neither
                return std::nullopt;
            found = std::string(words[i + 1]);
        }
    return found;
}

} // namespace velkor
