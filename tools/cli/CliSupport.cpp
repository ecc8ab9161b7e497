/*
 * Turns option text, files and a simulator's manifest into checked values for the commands. Bad
 * input leaves these helpers as an InputError or UsageError, so a caller that gets a value back
 * needs no second check of its form. Network answers arrive through a callback: simEndpoints sends
 * the request, then await runs the event loop until that callback has set the shared flag.
 */
#include "cli/CliSupport.h"

#include "crypto/Signer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <istream>
#include <iterator>

namespace velkor::cli {

std::string readFile(const std::string& path, const char* what)
{
    // Binary mode keeps the bytes as stored, with no line-ending translation.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError(std::string("cannot read ") + what + " '" + path + "'");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double decimalNumber(const std::string& text, const char* what)
{
    double value = 0;
    // The fixed format takes no exponent: for "1e5" parsing stops at the 'e', so the end-pointer
    // test below refuses it. The parser does accept "inf" and "nan", which is why isfinite is
    // tested too.
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(value))
        throw InputError(std::string(what) + " must be a decimal number, got '" + text + "'");
    return value;
}

std::uint64_t unsignedInteger(const std::string& text, const char* what, std::uint64_t max)
{
    std::uint64_t value = 0;
    // For an unsigned type the parser takes no sign, so "-1" fails instead of wrapping round;
    // "12x" fails because parsing stops before the end.
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() || value > max)
        throw InputError(std::string(what) + " must be a whole number from 0 to " + std::to_string(max) + ", got '" + text + "'");
    return value;
}

SecretBuffer readKey(const Options& opts, std::istream& in)
{
    std::string text;
    if (const auto file = opts.optional("key-file"))
        text = readFile(*file, "key file");
    else
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    SecretBuffer key = SecretBuffer::takeText(text);
    crypto::KeyTextError error = crypto::KeyTextError::None;
    // The parsed result is dropped: this call only tests the text, and the caller receives the key
    // buffer itself.
    if (!crypto::Signer::fromKeyText(key, &error))
        throw InputError(error == crypto::KeyTextError::Empty
                             ? "Chave vazia"
                             : "Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)");
    return key;
}

L2Credentials readCreds(const Options& opts)
{
    std::string text = readFile(opts.required("creds-file"), "credentials file");
    auto creds = L2Credentials::fromJson(text);
    // Comes before the check so that it also runs when the credentials are refused.
    wipe(text);
    if (!creds || creds->secret.empty())
        throw InputError("credentials file must be JSON with text members key, secret and passphrase");
    return std::move(*creds);
}

std::string failureText(const AccountError& e)
{
    return e.status ? e.text + " (HTTP " + std::to_string(*e.status) + ")" : e.text;
}

std::string checkedSimUrl(std::string url)
{
    // Callers append paths such as "/manifest.json", so trailing slashes would double up.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    for (const char* origin : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        const std::string o = origin;
        if (url.rfind(o, 0) == 0 && url.size() > o.size()) {
            const std::string rest = url.substr(o.size());
            if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }) && rest.size() <= 5)
                return url;
        }
    }
    throw UsageError("--sim wants a local simulator address such as http://127.0.0.1:8080, got '" + url + "'");
}

void await(CliNetwork& net, const bool& flag, const std::string& what)
{
    // Captured by reference so each poll sees the caller's current value.
    if (!net.wait([&flag] { return flag; }))
        throw InputError("no answer for " + what);
}

Endpoints flaggedEndpoints(const Options& opts)
{
    std::string error;
    const auto endpoints =
        Endpoints::resolve([&opts](std::string_view flag) { return opts.optional(std::string(flag)); }, nullptr, error);
    if (!endpoints)
        throw InputError(error);
    return *endpoints;
}

Endpoints simEndpoints(CliNetwork& net, const std::string& base)
{
    bool ready = false;
    std::optional<Endpoints> endpoints;
    std::string error;
    HttpRequest request;
    request.url = base + "/manifest.json";
    request.timeoutMs = 10'000;
    net.http.send(std::move(request), [&](HttpResponse r) {
        // A zero status gives no HTTP code to report, so the error text is used instead.
        if (!r.ok())
            error = r.status ? "HTTP " + std::to_string(r.status) : r.error;
        else
            endpoints = Endpoints::fromManifest(r.body, error);
        // Set last, on success and failure alike, so the code after await finds either endpoints
        // or error filled in.
        ready = true;
    });
    await(net, ready, "manifest.json");
    if (!endpoints)
        throw InputError("cannot read the simulator's manifest at " + base + "/manifest.json: " + error);
    return std::move(*endpoints);
}

} // namespace velkor::cli
