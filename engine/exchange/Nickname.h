#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkor {

class VelkorServer;

// The public nickname of a wallet from the default Velkor server (GET /nickname/{address}): its `nickname`, or
// nothing on any failure. An address that is not 0x and 40 hex digits gives nothing without a request.
void lookupNickname(const VelkorServer& velkor, const std::string& address,
                    std::function<void(std::optional<std::string>)> done);

// A wallet as the windows name it before its nickname is known: the first six and last four characters
// joined by "…" (a short text as it is).
std::string shortWalletLabel(const std::string& wallet);

// 0x followed by exactly 40 hexadecimal digits (either case).
bool isAddressText(std::string_view text);

} // namespace velkor
