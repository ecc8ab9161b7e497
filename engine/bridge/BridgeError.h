#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace velkor {

// A failure crossing the bridge: a catalogue key with its arguments where there is one, and always a text
// (the literal text, or the exchange's own words).
struct BridgeError {
    std::string text;
    std::string key;
    boost::json::array args;

    static BridgeError literal(std::string text) { return BridgeError{std::move(text), {}, {}}; }
    static BridgeError catalogue(std::string key, boost::json::array args, std::string text)
    {
        return BridgeError{std::move(text), std::move(key), std::move(args)};
    }
    boost::json::value toJson() const;
};

} // namespace velkor
