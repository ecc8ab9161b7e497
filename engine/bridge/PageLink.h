#pragma once

#include <string>

namespace velkor {

// The engine's way to one page: a desktop window's channel object or a served tab's socket. Called on the
// engine thread; implementations hand the text to the page's own thread.
class PageLink {
public:
    virtual ~PageLink() = default;
    virtual void deliver(std::string text) = 0;
};

} // namespace velkor
