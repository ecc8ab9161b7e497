/*
 * Binds nicknames to wallet addresses in memory and reads them back. bind rebuilds the signed text
 * from the parsed address and nickname, recovers the signing key from it, and touches the map only
 * once that key is shown to own the wallet. lookup reads the same map, so both must key it by the
 * lower-case form of the address.
 */
#include "Nicknames.h"

#include "crypto/Eip712.h"
#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "runtime/Json.h"

#include <algorithm>

namespace velkor::sim {

namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts as
// 1. It does not check that the text is valid UTF-8.
std::size_t utf8Length(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

Reply Nicknames::bind(const Request& request)
{
    const auto body = json::parse(request.body);
    const auto address = body ? crypto::Address::parse(json::stringOf(*body, "address").value_or("")) : std::nullopt;
    if (!address)
        return Reply::detail(400, "address inválido");
    const auto* nickValue = json::member(*body, "nickname");
    if (nickValue && !nickValue->is_null() && !nickValue->is_string())
        return Reply::detail(400, "nickname inválido");
    const std::string nickname = nickValue && nickValue->is_string() ? std::string(nickValue->get_string()) : std::string();
    // The limit is in characters, not bytes. Refusing control characters also keeps line breaks
    // out of the signed text, so the nickname stays on its own last line.
    if (utf8Length(nickname) > kMaxChars
        || std::any_of(nickname.begin(), nickname.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return Reply::detail(400, "nickname inválido (até 32 caracteres, sem controles)");
    const auto bytes = crypto::fromHex(json::stringOf(*body, "signature").value_or(""));
    if (!bytes || bytes->size() != 65)
        return Reply::detail(400, "assinatura inválida");
    crypto::Signature signature;
    std::copy(bytes->begin(), bytes->end(), signature.begin());
    // An absent or null nickname is signed as an empty one: the text then ends right after
    // "nickname: ".
    const std::string message = "Velkor bind\nwallet: " + address->lower() + "\nnickname: " + nickname;
    const auto signer = crypto::recoverAddress(crypto::personalMessageDigest(message), signature);
    bool owns = false;
    if (signer)
        for (const auto& c : crypto::walletCandidates(*signer))
            owns = owns || c.address == *address;
    if (!owns)
        return Reply::detail(401, "a assinatura não é do dono da carteira");
    if (nickname.empty())
        m_byWallet.erase(address->lower());
    else
        m_byWallet[address->lower()] = nickname;
    return Reply::json("{\"ok\":true}");
}

Reply Nicknames::lookup(std::string_view text) const
{
    const auto address = crypto::Address::parse(text);
    if (!address)
        return Reply::detail(400, "address inválido");
    const auto it = m_byWallet.find(address->lower());
    if (it == m_byWallet.end())
        return Reply::detail(404, "sem nickname");
    std::string out = "{\"address\":";
    json::writeString(out, address->lower());
    out += ",\"nickname\":";
    json::writeString(out, it->second);
    return Reply::json(out + "}");
}

} // namespace velkor::sim
