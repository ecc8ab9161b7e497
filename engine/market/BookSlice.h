#pragma once

#include <boost/json/object.hpp>

#include <string>

namespace velkor::market {

class BookStore;
struct BookChange;

// The ladder window's "book" slice: prices as canonical decimal text keys ("0.5", never "0.50"), sizes as
// numbers; a removed level is null in a patch.
class BookSlice {
public:
    static constexpr const char* kName = "book";

    static boost::json::object full(const BookStore& store);
    // A JSON Merge Patch carrying only what `change` names.
    static boost::json::object patch(const BookStore& store, const BookChange& change);
    static std::string priceKey(double price);
};

} // namespace velkor::market
