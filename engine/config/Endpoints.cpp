/*
 * Holds the table of service addresses and fills an Endpoints from it in three ways: built-in
 * defaults, a simulator's manifest, or flags and environment variables laid over a base. Each
 * table row carries a pointer to the member it sets, so all three loop over the same rows. Values
 * from a manifest, a flag or the environment pass through check before being stored, and the first
 * bad one ends the call with an error text and no result. Built-in defaults are stored without
 * that check.
 */
#include "config/Endpoints.h"

#include "runtime/Json.h"
#include "update/Minisign.h"

#include <QHostAddress>
#include <QUrl>

namespace velkor {

namespace {
// The project's release key (its secret half never enters the repository).
constexpr std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTVGQUY1MTZCRDdEQjlENwpSV1RYdVgyOUZ2WDZwUWZJWkdJNUFycmpMekd0M0tE"
    "Z3VqRWxKMUJKZDFhemVLWmRxNmlnWVBMNgo=";
} // namespace

// Built on the first call and shared afterwards. A new row takes part in defaults, fromManifest
// and resolve without further code, but it becomes mandatory in a simulator's manifest unless
// optionalInManifest covers it. Row order also decides which of several bad values is reported.
const std::vector<Endpoints::Setting>& Endpoints::settings()
{
    static const std::vector<Setting> table = {
        {"clob", "clob-url", "VELKOR_CLOB_URL", "https://clob.polymarket.com", Kind::Http,
         "order-book REST endpoint", &Endpoints::clob},
        {"market-ws", "market-ws-url", "VELKOR_MARKET_WS_URL",
         "wss://ws-subscriptions-clob.polymarket.com/ws/market", Kind::WebSocket, "market channel",
         &Endpoints::marketWs},
        {"user-ws", "user-ws-url", "VELKOR_USER_WS_URL", "wss://ws-subscriptions-clob.polymarket.com/ws/user",
         Kind::WebSocket, "user channel", &Endpoints::userWs},
        {"data-api", "data-api-url", "VELKOR_DATA_API_URL", "https://data-api.polymarket.com", Kind::Http,
         "data API", &Endpoints::dataApi},
        {"gamma", "gamma-url", "VELKOR_GAMMA_URL", "https://gamma-api.polymarket.com", Kind::Http,
         "market catalogue API", &Endpoints::gamma},
        {"web", "web-url", "VELKOR_WEB_URL", "https://polymarket.com", Kind::Http,
         "web origin (region check)", &Endpoints::web},
        {"status", "status-url", "VELKOR_STATUS_URL", "https://status.polymarket.com", Kind::Http,
         "exchange status page", &Endpoints::status},
        {"velkor", "velkor-url", "VELKOR_SERVER_URL", "https://velkor.app/api", Kind::VelkorApi,
         "Velkor server REST base (ends in /api)", &Endpoints::velkor},
        {"update", "update-url", "VELKOR_UPDATE_URL", "https://velkor.app/updates/latest.json", Kind::Manifest,
         "release manifest", &Endpoints::updateManifest},
        {"update-pubkey", "update-pubkey", "VELKOR_UPDATE_PUBKEY", kReleaseKey, Kind::PublicKey,
         "release public key", &Endpoints::updatePublicKey},
        {"key-reveal", "key-reveal-url", "VELKOR_KEY_REVEAL_URL", "https://reveal.magic.link/polymarket", Kind::Http,
         "e-mail wallet key-export page", &Endpoints::keyReveal},
        {"chat", "chat-url", "VELKOR_CHAT_URL", "https://discord.gg/velkor", Kind::Http, "community chat",
         &Endpoints::chat},
        {"social", "social-url", "VELKOR_SOCIAL_URL", "https://x.com/velkor", Kind::Http, "social-media page",
         &Endpoints::social},
    };
    return table;
}

Endpoints Endpoints::defaults()
{
    Endpoints e;
    for (const auto& s : settings())
        e.*(s.field) = std::string(s.defaultValue);
    return e;
}

namespace {

// Strict mode makes a malformed address invalid, where Qt's default mode would try to repair it.
// The length is passed along because a string_view need not end in a null.
QUrl strictUrl(std::string_view address)
{
    return QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
}

// The parser drops an empty user ("https://@host"); the text itself must hold no '@' before the path.
bool authorityHasAt(std::string_view address)
{
    const std::size_t start = address.find("://");
    if (start == std::string_view::npos)
        return false;
    const std::string_view rest = address.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

} // namespace

bool Endpoints::isLoopbackHost(std::string_view host)
{
    const QString text = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress ip(text);
    return !ip.isNull() && ip.isLoopback();
}

// Returns the first fault found, from the general shape of the address to its ending, so an
// address with several faults reports one.
Endpoints::VelkorApiFault Endpoints::checkVelkorApi(std::string_view address)
{
    const QUrl url = strictUrl(address);
    if (address.empty() || !url.isValid() || url.isRelative())
        return VelkorApiFault::NotAbsolute;
    if (url.host().isEmpty())
        return VelkorApiFault::NoHost;
    if (!url.userInfo().isEmpty() || authorityHasAt(address))
        return VelkorApiFault::Credentials;
    // hasQuery and hasFragment are also true for a bare "?" or "#", which an emptiness test on
    // their text would let through.
    if (url.hasFragment() || url.hasQuery())
        return VelkorApiFault::QueryOrFragment;
    const QString scheme = url.scheme();
    const bool loopback = isLoopbackHost(url.host().toStdString());
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback))
        return VelkorApiFault::Insecure;
    const QString path = url.path();
    // The slash is part of the ending, so "/v1/api" passes and "/myapi" does not.
    if (!path.endsWith(QLatin1String("/api")) && !path.endsWith(QLatin1String("/api/")))
        return VelkorApiFault::NoApiEnding;
    return VelkorApiFault::None;
}

// Returns an empty string for an accepted value, otherwise the reason, worded to fit in the
// parentheses of the callers' messages.
std::string Endpoints::check(std::string_view address, Kind kind)
{
    // Handled before any URL parsing because a key is not an address. The length is compared
    // first, so the parser runs only on text of the right size; its own reason is replaced by the
    // general one.
    if (kind == Kind::PublicKey) {
        std::string why;
        if (address.size() != kPublicKeyLength || !MinisignKey::parse(address, why))
            return "needs a minisign public key file base64-encoded (" + std::to_string(kPublicKeyLength) + " characters)";
        return {};
    }
    if (kind == Kind::VelkorApi) {
        switch (checkVelkorApi(address)) {
        case VelkorApiFault::None: return {};
        case VelkorApiFault::NotAbsolute: return "not an absolute address";
        case VelkorApiFault::NoHost: return "no host";
        case VelkorApiFault::Credentials:
        case VelkorApiFault::QueryOrFragment: return "must not carry credentials, a query or a fragment";
        case VelkorApiFault::Insecure: return "needs an https address (http only on a loopback host)";
        case VelkorApiFault::NoApiEnding: return "must end in /api";
        }
    }
    const QUrl url = strictUrl(address);
    if (address.empty() || !url.isValid() || url.isRelative())
        return "not an absolute address";
    if (url.host().isEmpty())
        return "no host";
    if (!url.userInfo().isEmpty() || url.hasFragment() || url.hasQuery())
        return "must not carry credentials, a query or a fragment";
    const QString scheme = url.scheme();
    const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    const bool ws = scheme == QLatin1String("wss") || scheme == QLatin1String("ws");
    switch (kind) {
    case Kind::Http:
        return web ? std::string() : "needs an http or https address";
    case Kind::WebSocket:
        return ws ? std::string() : "needs a ws or wss address";
    // Both kinds have returned above; they are listed so that the switch names each Kind.
    case Kind::VelkorApi:
    case Kind::PublicKey:
        break;
    case Kind::Manifest:
        if (!web)
            return "needs an http or https address";
        return url.path().endsWith(QLatin1String("/updates/latest.json")) ? std::string()
                                                                           : "must end in /updates/latest.json";
    }
    return "unknown setting";
}

// A row counts as optional by its kind for the key and by its id for the browser pages. Optional
// covers absence alone: a value that is present still goes through check.
bool Endpoints::optionalInManifest(const Setting& s)
{
    return s.kind == Kind::PublicKey || s.id == "key-reveal" || s.id == "chat" || s.id == "social";
}

std::optional<Endpoints> Endpoints::fromManifest(std::string_view manifestJson, std::string& error)
{
    const auto manifest = json::parse(manifestJson);
    if (!manifest || !manifest->is_object()) {
        error = "the simulator's manifest is not a JSON object";
        return std::nullopt;
    }
    // Starts without defaults, so a manifest that lacks a required service fails instead of
    // leaving the simulator's user on the built-in address.
    Endpoints e;
    for (const auto& s : settings()) {
        const auto value = json::stringOf(*manifest, s.id);
        // The release key and the pages opened in the user's browser are not services a simulator must offer.
        if (!value && optionalInManifest(s)) {
            e.*(s.field) = std::string(s.defaultValue);
            continue;
        }
        if (!value) {
            error = "the simulator's manifest has no '" + std::string(s.id) + "' address";
            return std::nullopt;
        }
        if (const std::string why = check(*value, s.kind); !why.empty()) {
            error = "the simulator's manifest gives '" + *value + "' for " + std::string(s.id) + " (" + why + ")";
            return std::nullopt;
        }
        e.*(s.field) = *value;
    }
    return e;
}

// Takes each value from the flag, then the environment, then `base`. A flag that fails the check
// is an error and does not fall back to the environment, and an empty value is refused by check
// instead of being treated as unset. Changes go to a copy, so `base` stays as it was.
std::optional<Endpoints> Endpoints::resolve(const Lookup& flagValue, const Lookup& envValue, std::string& error,
                                            const Endpoints& base)
{
    Endpoints e = base;
    for (const auto& s : settings()) {
        std::string source;
        // An empty Lookup is skipped, since calling an empty std::function would throw.
        std::optional<std::string> value = flagValue ? flagValue(s.flag) : std::nullopt;
        if (value) {
            source = "--" + std::string(s.flag);
        } else if ((value = envValue ? envValue(s.env) : std::nullopt)) {
            source = std::string(s.env);
        } else {
            continue;
        }
        if (const std::string why = check(*value, s.kind); !why.empty()) {
            error = source + ": '" + *value + "' is not a valid " + std::string(s.description)
                + (s.kind == Kind::PublicKey ? " (" : " address (") + why + ")";
            return std::nullopt;
        }
        e.*(s.field) = *value;
    }
    return e;
}

} // namespace velkor
