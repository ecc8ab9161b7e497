/*
 * Turns a wallet address into the name a window can show: its nickname, fetched with one GET, or a
 * short label cut from the address itself. The address is checked before it is joined to the
 * request path, so only 0x and hex digits get there.
 */
#include "exchange/Nickname.h"

#include "crypto/Hex.h"
#include "exchange/VelkorServer.h"
#include "runtime/Json.h"

namespace velkor {

bool isAddressText(std::string_view text)
{
    if (text.size() != 42 || text[0] != '0' || text[1] != 'x')
        return false;
    for (std::size_t i = 2; i < text.size(); ++i)
        if (crypto::hexDigitValue(text[i]) < 0)
            return false;
    return true;
}

void lookupNickname(const VelkorServer& velkor, const std::string& address,
                    std::function<void(std::optional<std::string>)> done)
{
    if (!isAddressText(address)) {
        // Here `done` runs before lookupNickname returns, so callers must be ready for it.
        done(std::nullopt);
        return;
    }
    velkor.padrao().get("/nickname/" + address, 0, [done = std::move(done)](VelkorAnswer response) {
        if (!response.ok()) {
            done(std::nullopt);
            return;
        }
        const auto answer = json::parse(response.body);
        auto nickname = answer ? json::stringOf(*answer, "nickname") : std::nullopt;
        // An empty nickname counts as none.
        done(nickname && !nickname->empty() ? nickname : std::nullopt);
    });
}

std::string shortWalletLabel(const std::string& wallet)
{
    // A 42-character address keeps offsets 0–5 and 38–41, as in "0x12ab…9f3c".
    return wallet.size() > 10 ? wallet.substr(0, 6) + "…" + wallet.substr(wallet.size() - 4) : wallet;
}

} // namespace velkor
