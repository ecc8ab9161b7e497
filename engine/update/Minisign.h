#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// A minisign public key, read from the updater's setting: the whole public-key file (comment line and key
// line) base64-encoded, 152 characters.
struct MinisignKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};

    static std::optional<MinisignKey> parse(std::string_view setting, std::string& error);
    // As minisign prints it: 16 upper-case hex digits.
    std::string idText() const;
};

// A `.minisig` file: the signature of the data (`ED`: Ed25519 over the BLAKE2b-512 of the data; legacy
// `Ed`: over the data itself) and the global signature over that signature and the trusted comment.
struct MinisignSignature {
    bool prehashed = true;
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;
    std::array<unsigned char, 64> globalSignature{};

    static constexpr std::size_t kMaxText = 4096;
    static std::optional<MinisignSignature> parse(std::string_view text, std::string& error);
    std::string idText() const;
};

enum class SignatureFault { None, Malformed, OtherKey, Package, TrustedComment, Version, NotNewer, Unreadable };

struct SignatureCheck {
    SignatureFault fault = SignatureFault::None;
    std::string text; // why, in the user's words; empty when valid
    bool ok() const { return fault == SignatureFault::None; }
};

// Checks the key id, the signature of the data and the global signature; the data is read from `path`
// (at most `maxBytes`, streamed for the `ED` form).
SignatureCheck verifyMinisignFile(const MinisignKey& key, const MinisignSignature& sig, const std::string& path,
                                  std::uint64_t maxBytes);

} // namespace velkor
