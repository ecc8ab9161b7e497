/*
 * Decides whether a page may write a key, by exact, case-sensitive match with kPageWritable.
 */
#include "store/StorageKeys.h"

#include <algorithm>
#include <iterator>

namespace velkor::keys {

bool isPageWritable(std::string_view key)
{
    return std::find(std::begin(kPageWritable), std::end(kPageWritable), key) != std::end(kPageWritable);
}

} // namespace velkor::keys
