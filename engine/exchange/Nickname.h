#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkor {

class Http;

// The public nickname of a wallet from the Velkor server (GET /nickname/{address}): its `nickname`, or
// nothing on any failure. An address that is not 0x and 40 hex digits gives nothing without a request.
void lookupNickname(Http& http, const std::string& velkorBase, const std::string& address,
                    std::function<void(std::optional<std::string>)> done);

// 0x followed by exactly 40 hexadecimal digits (either case).
bool isAddressText(std::string_view text);

} // namespace velkor
