#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// The base address of every outside service. Each has a built-in default (the production address),
// a command-line flag and an environment variable; the flag wins over the variable.
struct Endpoints {
    std::string clob;           // order-book REST endpoint
    std::string marketWs;       // market channel
    std::string userWs;         // user channel
    std::string dataApi;        // data API
    std::string gamma;          // market catalogue API
    std::string web;            // web origin (region check at /api/geoblock)
    std::string status;         // exchange status page
    std::string velkor;         // Velkor server REST base, ending in /api
    std::string updateManifest; // release manifest, path /updates/latest.json
    std::string updatePublicKey; // minisign public key of releases (the key file base64-encoded, 152 characters)
    std::string keyReveal;      // the e-mail wallet provider's key-export page, opened in the user's browser
    std::string chat;           // the community chat, opened in the user's browser
    std::string social;         // the social-media page, opened in the user's browser

    enum class Kind { Http, WebSocket, VelkorApi, Manifest, PublicKey };
    struct Setting {
        std::string_view id;
        std::string_view flag;  // without the leading "--"
        std::string_view env;
        std::string_view defaultValue;
        Kind kind;
        std::string_view description;
        std::string Endpoints::*field;
    };
    static const std::vector<Setting>& settings();

    static Endpoints defaults();

    // Reads each setting from `flagValue` (by flag name), else `envValue` (by variable), else the default.
    // A malformed value gives nothing and a message naming the flag or variable and the value.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    // `base` supplies the values that neither a flag nor a variable sets (the defaults unless given).
    static std::optional<Endpoints> resolve(const Lookup& flagValue, const Lookup& envValue, std::string& error,
                                            const Endpoints& base = defaults());

    // Every address from a simulator's manifest (members named by setting id); all must be present and valid.
    // The release key and the pages opened in the user's browser keep their defaults unless the manifest names them.
    static std::optional<Endpoints> fromManifest(std::string_view manifestJson, std::string& error);
    // Settings a simulator's manifest may leave out (they keep their defaults): the release key, and the pages
    // opened in the user's browser. The community pages stay the real ones even on paper money.
    static bool optionalInManifest(const Setting& s);

    // Empty when the address is acceptable for a setting of that kind; else why not.
    static std::string check(std::string_view address, Kind kind);
    static constexpr std::size_t kPublicKeyLength = 152;

    // What keeps an address from being a Velkor server REST base: it must be an absolute secure web address
    // (https; http only on a loopback host), with a host, without credentials, query or fragment, its path
    // ending in /api (or /api/).
    enum class VelkorApiFault { None, NotAbsolute, NoHost, Credentials, QueryOrFragment, Insecure, NoApiEnding };
    static VelkorApiFault checkVelkorApi(std::string_view address);
    // 127.0.0.0/8, ::1 or "localhost".
    static bool isLoopbackHost(std::string_view host);
};

} // namespace velkor
