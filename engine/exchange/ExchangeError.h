#pragma once

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>

namespace velkor {

// The one error of the exchange client: the HTTP status (0 when no answer came) and a text.
struct ExchangeError {
    int status = 0;
    std::string message;
};

// A parsed answer, or the error that replaced it.
struct JsonResult {
    boost::json::value value;
    std::optional<ExchangeError> error;

    bool ok() const { return !error; }
};

using JsonDone = std::function<void(JsonResult)>;

} // namespace velkor
