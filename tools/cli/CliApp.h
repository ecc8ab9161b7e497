#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace velkor::cli {

// velkor-cli: one command per run. Output is a pure function of the arguments and the files read, so
// runs can be compared byte for byte with other implementations. The key is read from --key-file or
// standard input, never from the command line. Exit status: 0 success, 1 bad input, 2 bad usage.
class CliApp {
public:
    CliApp(std::istream& in, std::ostream& out, std::ostream& err) : m_in(in), m_out(out), m_err(err) {}

    int run(const std::vector<std::string>& args);

private:
    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
};

} // namespace velkor::cli
