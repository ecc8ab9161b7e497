/*
 * Applies JSON merge patches and works out the patch between two values. Both functions recurse
 * through nested objects and treat other values, arrays included, as units replaced whole. Since
 * null in a patch means removal, diff gives up where the target holds a null it would have to
 * write.
 */
#include "bridge/MergePatch.h"

#include <boost/json/object.hpp>

namespace velkor::mergepatch {

void apply(boost::json::value& target, const boost::json::value& patch)
{
    const auto* p = patch.if_object();
    if (!p) {
        target = patch;
        return;
    }
    if (!target.is_object())
        target = boost::json::object();
    auto& t = target.get_object();
    for (const auto& kv : *p) {
        if (kv.value().is_null()) {
            t.erase(kv.key());
            continue;
        }
        // Indexing creates a missing member as null, and the recursion then fills it, dropping
        // nulls nested in the patch.
        apply(t[kv.key()], kv.value());
    }
}

namespace {

// A value that a patch can set as a whole: patches cannot carry null members inside objects.
bool settable(const boost::json::value& v)
{
    // Arrays are not searched: they are replaced whole, so nulls inside them survive.
    if (const auto* o = v.if_object()) {
        for (const auto& kv : *o)
            if (kv.value().is_null() || !settable(kv.value()))
                return false;
    }
    return true;
}

} // namespace

std::optional<boost::json::value> diff(const boost::json::value& from, const boost::json::value& to)
{
    const auto* f = from.if_object();
    const auto* t = to.if_object();
    if (!f || !t) {
        if (to.is_null() || (t && !settable(to)))
            return std::nullopt;
        return to;
    }
    boost::json::object patch;
    // From {"a":1,"b":2} to {"b":3} the patch is {"a":null,"b":3}.
    for (const auto& kv : *f)
        if (!t->contains(kv.key()))
            patch[kv.key()] = nullptr;
    for (const auto& kv : *t) {
        const auto* old = f->if_contains(kv.key());
        if (old && *old == kv.value())
            continue;
        if (kv.value().is_null())
            return std::nullopt;
        if (!old) {
            if (!settable(kv.value()))
                return std::nullopt;
            patch[kv.key()] = kv.value();
            continue;
        }
        // One inexpressible member deep inside makes the whole diff fail, not just its branch.
        auto inner = diff(*old, kv.value());
        if (!inner)
            return std::nullopt;
        patch[kv.key()] = std::move(*inner);
    }
    return boost::json::value(std::move(patch));
}

} // namespace velkor::mergepatch
