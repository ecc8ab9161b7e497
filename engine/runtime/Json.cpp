/*
 * Turns Boost.JSON values into compact text and reads typed fields back out of them. Writing
 * recurses over the value and appends to one growing string, with string escaping and number
 * formatting done by their own functions. Keyed reading goes through a lookup that gives null for
 * a non-object or an absent key, so callers get an empty result instead of an exception. No state
 * is kept between calls.
 */
#include "runtime/Json.h"

#include <charconv>
#include <cmath>

namespace velkor::json {

std::string formatDecimal(double value)
{
    if (!std::isfinite(value))
        return "null";
    // Negative zero compares equal to 0 as well, so it comes out as "0" and not "-0".
    if (value == 0)
        return "0";
    // Fixed notation is longest for tiny values: 5e-324 needs "0." and 324 decimals, 327
    // characters with a sign, while the largest doubles have 309 digits. The buffer therefore
    // holds any finite value.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

void writeString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        // Without the cast, a signed char such as 0xC3 would be negative and pass for a control
        // byte below. As unsigned, bytes from 0x80 up are copied unchanged, so UTF-8 text stays as
        // it was.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void writeTo(std::string& out, const bj::value& value)
{
    switch (value.kind()) {
    case bj::kind::null: out += "null"; break;
    case bj::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case bj::kind::int64: out += std::to_string(value.get_int64()); break;
    case bj::kind::uint64: out += std::to_string(value.get_uint64()); break;
    case bj::kind::double_: out += formatDecimal(value.get_double()); break;
    case bj::kind::string: writeString(out, value.get_string()); break;
    case bj::kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value.get_array()) {
            if (!first)
                out.push_back(',');
            first = false;
            // Nested values append to the same string; the recursion goes as deep as the value is
            // nested.
            writeTo(out, item);
        }
        out.push_back(']');
        break;
    }
    case bj::kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& kv : value.get_object()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(out, kv.key());
            out.push_back(':');
            writeTo(out, kv.value());
        }
        out.push_back('}');
        break;
    }
    }
}

std::string write(const bj::value& value)
{
    std::string out;
    writeTo(out, value);
    return out;
}

std::optional<bj::value> parse(std::string_view text)
{
    bj::error_code ec;
    // The error_code overload reports bad syntax, and also extra text after the first value,
    // through ec.
    bj::value v = bj::parse(text, ec);
    if (ec)
        return std::nullopt;
    return v;
}

const bj::value* member(const bj::value& value, std::string_view key)
{
    const auto* obj = value.if_object();
    return obj ? obj->if_contains(key) : nullptr;
}

std::optional<std::string_view> stringViewOf(const bj::value& value, std::string_view key)
{
    const auto* m = member(value, key);
    if (!m || !m->is_string())
        return std::nullopt;
    return std::string_view(m->get_string());
}

std::optional<std::string> stringOf(const bj::value& value, std::string_view key)
{
    const auto view = stringViewOf(value, key);
    return view ? std::optional<std::string>(*view) : std::nullopt;
}

std::optional<double> asNumber(const bj::value& value)
{
    switch (value.kind()) {
    // Integers beyond 2^53 are rounded to a double: 9007199254740993 reads as 9007199254740992.
    // Use integerOf where the exact value matters.
    case bj::kind::int64: return static_cast<double>(value.get_int64());
    case bj::kind::uint64: return static_cast<double>(value.get_uint64());
    case bj::kind::double_: return value.get_double();
    case bj::kind::string: {
        const auto s = value.get_string();
        if (s.empty())
            return std::nullopt;
        double d = 0;
        const char* end = s.data() + s.size();
        const auto res = std::from_chars(s.data(), end, d);
        // The whole text must be the number: "0.55" and "1e3" pass, "0.55x", " 1" and "+1" do not.
        // "inf" and "nan" do parse, so the finite check refuses them.
        if (res.ec != std::errc() || res.ptr != end || !std::isfinite(d))
            return std::nullopt;
        return d;
    }
    default: return std::nullopt;
    }
}

std::optional<double> numberOf(const bj::value& value, std::string_view key)
{
    const auto* m = member(value, key);
    return m ? asNumber(*m) : std::nullopt;
}

std::optional<std::int64_t> integerOf(const bj::value& value, std::string_view key)
{
    const auto* m = member(value, key);
    if (!m)
        return std::nullopt;
    if (m->is_int64())
        return m->get_int64();
    if (m->is_uint64() && m->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(m->get_uint64());
    // A whole double counts as an integer: 3.0 gives 3, 3.5 gives nothing. The bound lies just
    // under 2^63 (about 9.223e18), so the cast cannot overflow.
    if (m->is_double() && std::isfinite(m->get_double()) && std::floor(m->get_double()) == m->get_double()
        && std::fabs(m->get_double()) < 9.2e18)
        return static_cast<std::int64_t>(m->get_double());
    return std::nullopt;
}

SecretBuffer takeSecret(bj::string& text)
{
    // The buffer has to be built before the fill. The source string keeps its length and
    // afterwards holds that many NUL characters.
    SecretBuffer out(text.data(), text.size());
    std::fill(text.begin(), text.end(), '\0');
    return out;
}

std::optional<SecretBuffer> takeSecret(bj::value& value, std::string_view key)
{
    auto* object = value.if_object();
    auto* member = object ? object->if_contains(key) : nullptr;
    auto* text = member ? member->if_string() : nullptr;
    if (!text)
        return std::nullopt;
    return takeSecret(*text);
}

std::optional<bool> boolOf(const bj::value& value, std::string_view key)
{
    const auto* m = member(value, key);
    if (!m || !m->is_bool())
        return std::nullopt;
    return m->get_bool();
}

} // namespace velkor::json
