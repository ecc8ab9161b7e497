#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velkor {

// A failure of order signing or account access that the user sees: a catalogue key with its
// arguments when the text has one, and always the default (Portuguese) text.
class SigningError : public std::runtime_error {
public:
    explicit SigningError(const std::string& text) : std::runtime_error(text) {}
    SigningError(std::string key, const std::string& text, std::vector<std::string> args = {})
        : std::runtime_error(text), m_key(std::move(key)), m_args(std::move(args))
    {
    }

    const std::string& key() const { return m_key; }
    const std::vector<std::string>& args() const { return m_args; }

private:
    std::string m_key;
    std::vector<std::string> m_args;
};

} // namespace velkor
