#pragma once

#include "crypto/Abi.h"

#include <optional>
#include <string>

namespace velkor::crypto {

// An EIP-712 domain; the verifying contract is left out of the type when absent.
struct Eip712Domain {
    std::string name;
    std::string version;
    std::uint64_t chainId = 0;
    std::optional<Address> verifyingContract;

    Bytes32 separator() const;
};

// keccak256(0x19 0x01 ‖ domain separator ‖ struct hash): the digest an EIP-712 signature signs.
Bytes32 typedDataDigest(const Bytes32& domainSeparator, const Bytes32& structHash);

// EIP-191 personal message digest: keccak256("\x19Ethereum Signed Message:\n" + length + message).
Bytes32 personalMessageDigest(std::string_view message);

} // namespace velkor::crypto
