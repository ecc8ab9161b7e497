#pragma once

#include "runtime/SecretBuffer.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::json {

namespace bj = boost::json;

// Compact JSON with object members in their stored order. Doubles are written in plain decimal
// (0.55, never 5.5E-1); NaN and infinities are written as null. Prices, amounts and big integers
// belong in strings: this writer never invents digits for them.
std::string write(const bj::value& value);
void writeTo(std::string& out, const bj::value& value);
// A JSON string literal (quotes included) for text.
void writeString(std::string& out, std::string_view text);

// Shortest plain decimal text that reads back as the same double ("0.1", "12", "0.000001").
std::string formatDecimal(double value);

// Parses without throwing; nothing on malformed input.
std::optional<bj::value> parse(std::string_view text);

// Reading helpers: nothing when the value is not an object, the member is absent or of another kind.
const bj::value* member(const bj::value& value, std::string_view key);
std::optional<std::string> stringOf(const bj::value& value, std::string_view key);
// The same text in place, valid while the value lives.
std::optional<std::string_view> stringViewOf(const bj::value& value, std::string_view key);
// A JSON number, or a string holding a finite decimal number ("0.55").
std::optional<double> numberOf(const bj::value& value, std::string_view key);
std::optional<double> asNumber(const bj::value& value);
std::optional<std::int64_t> integerOf(const bj::value& value, std::string_view key);
std::optional<bool> boolOf(const bj::value& value, std::string_view key);
// The text moved into wiped memory, zeroing the parsed copy.
SecretBuffer takeSecret(bj::string& text);
// takeSecret of a string member; nothing (and nothing wiped) unless the member is a string.
std::optional<SecretBuffer> takeSecret(bj::value& value, std::string_view key);

} // namespace velkor::json
