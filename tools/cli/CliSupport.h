#pragma once

#include "cli/CliApp.h"
#include "config/Endpoints.h"
#include "exchange/AccountError.h"
#include "exchange/L2Credentials.h"
#include "runtime/SecretBuffer.h"

#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor::cli {

// Bad usage exits 2, bad input or a refused call 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options of one command: `--name value` for the valued ones, `--name` for the flags; anything else,
// a repeat or a key on the command line is a usage error.
class Options {
public:
    Options(const std::vector<std::string>& args, const std::set<std::string>& valued, const std::set<std::string>& flags)
    {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--key" || a.rfind("--key=", 0) == 0 || a == "--private-key")
                throw UsageError("the key is never taken from the command line: use --key-file F or standard input");
            if (a.rfind("--", 0) != 0)
                throw UsageError("unexpected argument '" + a + "'");
            const std::string name = a.substr(2);
            if (m_values.count(name) || m_flags.count(name))
                throw UsageError("option --" + name + " given twice");
            if (flags.count(name)) {
                m_flags.insert(name);
            } else if (valued.count(name)) {
                if (i + 1 >= args.size())
                    throw UsageError("option --" + name + " needs a value");
                m_values[name] = args[++i];
            } else {
                throw UsageError("unknown option --" + name + " for " + args[0]);
            }
        }
    }

    const std::string& required(const std::string& name) const
    {
        const auto it = m_values.find(name);
        if (it == m_values.end())
            throw UsageError("missing --" + name);
        return it->second;
    }
    std::optional<std::string> optional(const std::string& name) const
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool flag(const std::string& name) const { return m_flags.count(name) > 0; }

private:
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_flags;
};

std::string readFile(const std::string& path, const char* what);
double decimalNumber(const std::string& text, const char* what);
std::uint64_t unsignedInteger(const std::string& text, const char* what, std::uint64_t max);
// The key as a user gave it (file or standard input), checked before anything is sent.
SecretBuffer readKey(const Options& opts, std::istream& in);
L2Credentials readCreds(const Options& opts);
std::string failureText(const AccountError& e);
// --sim names only a simulator on this machine.
std::string checkedSimUrl(std::string url);
// Lets the event loop run until `flag` is set; an input error naming `what` when it gave up waiting.
void await(CliNetwork& net, const bool& flag, const std::string& what);
// The exchange's endpoints, or those the flags name instead.
Endpoints flaggedEndpoints(const Options& opts);
// Every endpoint of the simulator at `base`, from its manifest.
Endpoints simEndpoints(CliNetwork& net, const std::string& base);

} // namespace velkor::cli
