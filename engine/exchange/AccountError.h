#pragma once

#include "exchange/ExchangeError.h"
#include "exchange/SigningError.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// Why an account read or a credential operation failed: a catalogue key when the text has one, the
// text itself, and the HTTP status when the exchange (or the network, status 0) is the cause.
struct AccountError {
    std::string key;
    std::string text;
    std::optional<int> status;

    static AccountError fromSigning(const SigningError& e) { return {e.key(), e.what(), std::nullopt}; }
    static AccountError fromExchange(const ExchangeError& e) { return {{}, e.message, e.status}; }
};

// The first `count` characters of UTF-8 text, never cutting one in two.
inline std::string utf8Prefix(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size() && n < count; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return std::string(text.substr(0, i));
}

// A value, or the failure that replaced it.
template <class T>
struct AccountResult {
    std::optional<T> value;
    std::optional<AccountError> error;

    bool ok() const { return !error; }
    static AccountResult success(T v) { return {std::move(v), std::nullopt}; }
    static AccountResult failure(AccountError e) { return {std::nullopt, std::move(e)}; }
};

} // namespace velkor
