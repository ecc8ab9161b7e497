#pragma once

#include "runtime/SecretBuffer.h"

#include <functional>
#include <string>

namespace velkor {

// Generic-password items of the operating system's keychain, addressed by account under the application's
// service name. Calls return at once; `done` runs exactly once, later, on the calling (engine) thread.
class Keychain {
public:
    enum class Status { Ok, NotFound, Failed };
    struct Result {
        Status status = Status::Ok;
        std::string error; // the keychain's own text when Failed
        SecretBuffer value; // the item's secret, for a successful read only
    };
    using Done = std::function<void(Result)>;

    virtual ~Keychain() = default;
    virtual void read(const std::string& account, Done done) = 0;
    // Creates or overwrites the item.
    virtual void write(const std::string& account, const SecretBuffer& secret, Done done) = 0;
    // A missing item answers NotFound or Ok, as the backend has it; the vault counts both as deleted.
    virtual void remove(const std::string& account, Done done) = 0;
};

} // namespace velkor
