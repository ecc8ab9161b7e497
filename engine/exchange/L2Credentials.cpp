#include "exchange/L2Credentials.h"

#include "runtime/Json.h"

namespace velkor {

std::optional<L2Credentials> L2Credentials::fromJson(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::nullopt;
    auto key = json::stringOf(*parsed, "key");
    auto* secret = json::member(*parsed, "secret");
    auto passphrase = json::stringOf(*parsed, "passphrase");
    if (!key || !secret || !secret->is_string() || !passphrase)
        return std::nullopt;
    L2Credentials out;
    out.key = std::move(*key);
    const auto& s = secret->get_string();
    out.secret = SecretBuffer(s.data(), s.size());
    std::fill(parsed->as_object()["secret"].as_string().begin(), parsed->as_object()["secret"].as_string().end(), '\0');
    out.passphrase = std::move(*passphrase);
    if (const auto funder = json::stringOf(*parsed, "funder"))
        out.funder = crypto::Address::parse(*funder);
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
    json::writeString(out, passphrase);
    if (funder) {
        out += ",\"funder\":";
        json::writeString(out, funder->checksummed());
    }
    if (signatureType)
        out += ",\"signatureType\":" + std::to_string(*signatureType);
    out += '}';
    return out;
}

L2Credentials L2Credentials::clone() const
{
    L2Credentials out;
    out.key = key;
    out.secret = SecretBuffer(secret.data(), secret.size());
    out.passphrase = passphrase;
    out.funder = funder;
    out.signatureType = signatureType;
    return out;
}

} // namespace velkor
