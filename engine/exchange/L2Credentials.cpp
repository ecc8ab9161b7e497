/*
 * Converts API credentials to and from their JSON record and duplicates them on request.
 * `fromJson` insists on the three credential texts and is lenient about the two account fields,
 * which `toJson` writes only when they are set, so a record without them survives a round trip.
 */
#include "exchange/L2Credentials.h"

#include "runtime/Json.h"

namespace velkor {

std::optional<L2Credentials> L2Credentials::fromJson(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::nullopt;
    auto key = json::stringOf(*parsed, "key");
    auto secret = json::takeSecret(*parsed, "secret");
    auto passphrase = json::takeSecret(*parsed, "passphrase");
    if (!key || !secret || !passphrase)
        return std::nullopt;
    L2Credentials out;
    out.key = std::move(*key);
    out.secret = std::move(*secret);
    out.passphrase = std::move(*passphrase);
    if (const auto funder = json::stringOf(*parsed, "funder"))
        out.funder = crypto::Address::parse(*funder);
    // The range is checked before narrowing to int: 3 is kept, while 4 or -1 leaves the field
    // empty and the rest of the record usable.
    if (const auto type = json::integerOf(*parsed, "signatureType"); type && *type >= 0 && *type <= 3)
        out.signatureType = static_cast<int>(*type);
    return out;
}

std::string L2Credentials::toJson() const
{
    std::string out = "{\"key\":";
    json::writeString(out, key);
    out += ",\"secret\":";
    json::writeString(out, secret.view());
    out += ",\"passphrase\":";
    json::writeString(out, passphrase.view());
    if (funder) {
        out += ",\"funder\":";
        json::writeString(out, funder->checksummed());
    }
    if (signatureType)
        out += ",\"signatureType\":" + std::to_string(*signatureType);
    out += '}';
    return out;
}

// The secret buffers are rebuilt from pointer and size, so the clone has buffer objects of its
// own.
L2Credentials L2Credentials::clone() const
{
    L2Credentials out;
    out.key = key;
    out.secret = SecretBuffer(secret.data(), secret.size());
    out.passphrase = SecretBuffer(passphrase.data(), passphrase.size());
    out.funder = funder;
    out.signatureType = signatureType;
    return out;
}

} // namespace velkor
