/*
 * Loads the signing vectors on first use and keeps them for the life of the process; a load that
 * throws leaves the static unset, so the next call tries again.
 */
#include "support/OracleVectors.h"

#include "runtime/Json.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velkor::testing {

const boost::json::value& oracleVectors()
{
    static const boost::json::value vectors = [] {
        const auto path = std::filesystem::path(VELKOR_TEST_FIXTURES) / "signing/oracle-vectors.json";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = json::parse(text.str());
        if (!parsed)
            throw std::runtime_error("cannot read " + path.string());
        return *parsed;
    }();
    return vectors;
}

} // namespace velkor::testing
