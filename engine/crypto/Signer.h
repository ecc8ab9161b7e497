#pragma once

#include "crypto/Address.h"
#include "runtime/SecretBuffer.h"

namespace velkor::crypto {

// r ‖ s ‖ v with v = 27 + recovery id, as Ethereum writes signatures.
using Signature = std::array<std::uint8_t, 65>;

enum class KeyTextError { None, Empty, Malformed };

// A secp256k1 account: the private key (in wiped memory) and its address. Signing is deterministic
// (RFC 6979) and low-S. Move-only; the key never leaves the object except through sign().
class Signer {
public:
    // 32 key bytes; nothing when the bytes are not a valid secp256k1 secret key (zero, ≥ the group order).
    static std::optional<Signer> fromKey(SecretBuffer key);
    // The key as typed: surrounding blanks ignored, "0x" optional, then exactly 64 hex digits.
    static std::optional<Signer> fromKeyText(const SecretBuffer& text, KeyTextError* error = nullptr);

    Signer(Signer&&) noexcept = default;
    Signer& operator=(Signer&&) noexcept = default;

    const Address& address() const { return m_address; }
    Signature sign(const Bytes32& digest) const;

private:
    Signer(SecretBuffer key, const Address& address) : m_key(std::move(key)), m_address(address) {}

    SecretBuffer m_key;
    Address m_address;
};

// The key as the vault keeps it ("0x" and 64 lower-case hex digits) from the key as typed (the rules of
// Signer::fromKeyText); nothing, with the reason, when it is empty, malformed or not a valid secret key.
std::optional<SecretBuffer> normalizedKeyText(const SecretBuffer& typed, KeyTextError* error = nullptr);

// The address whose key made `signature` over `digest`; nothing for a malformed signature.
std::optional<Address> recoverAddress(const Bytes32& digest, const Signature& signature);

} // namespace velkor::crypto
