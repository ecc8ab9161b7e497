#pragma once

#include <boost/json/value.hpp>

namespace velkor::testing {

// The signing vectors made by the exchange's published client and viem (fixtures/signing/oracle-vectors.json),
// read once; throws when the file cannot be read.
const boost::json::value& oracleVectors();

} // namespace velkor::testing
