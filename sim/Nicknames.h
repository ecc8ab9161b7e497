#pragma once

#include "HttpTypes.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace velkor::sim {

// The Velkor server's public nicknames: POST /nickname binds one to a wallet when the EIP-191 signature of
// "Velkor bind\nwallet: <address>\nnickname: <nickname>" comes from a key that owns the wallet (its own
// address or one derived from it); a null nickname unbinds. GET /nickname/<address> reads it. A refusal is
// {"detail"} and changes nothing.
class Nicknames {
public:
    static constexpr std::size_t kMaxChars = 32;

    Reply bind(const Request& request);
    Reply lookup(std::string_view address) const;

private:
    std::unordered_map<std::string, std::string> m_byWallet; // lower-case address → nickname
};

} // namespace velkor::sim
