/*
 * Writes a failure as a JSON object, leaving out key and args without a key.
 */
#include "bridge/BridgeError.h"

#include <boost/json/object.hpp>

namespace velkor {

boost::json::value BridgeError::toJson() const
{
    boost::json::object o;
    if (!key.empty()) {
        o["key"] = key;
        o["args"] = args;
    }
    o["text"] = text;
    return o;
}

} // namespace velkor
