/*
 * Builds the 32-byte digests that account signatures cover, either for typed data under a domain
 * separator or for a plain message under a length prefix.
 */
#include "crypto/Eip712.h"

#include "crypto/Keccak.h"

namespace velkor::crypto {

Bytes32 Eip712Domain::separator() const
{
    static const Bytes32 kWithContract = keccak256(std::string_view(
        "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)"));
    static const Bytes32 kWithoutContract =
        keccak256(std::string_view("EIP712Domain(string name,string version,uint256 chainId)"));
    AbiWriter w;
    // The type hash spells out the fields, so its choice must match whether the address word is
    // appended below.
    w.word(verifyingContract ? kWithContract : kWithoutContract).hashOf(name).hashOf(version).uint(chainId);
    if (verifyingContract)
        w.address(*verifyingContract);
    return w.keccak();
}

Bytes32 typedDataDigest(const Bytes32& domainSeparator, const Bytes32& structHash)
{
    static constexpr std::uint8_t kPrefix[] = {0x19, 0x01};
    return keccak256({ByteView(kPrefix), ByteView(domainSeparator), ByteView(structHash)});
}

Bytes32 personalMessageDigest(std::string_view message)
{
    // The literal is split because the E would otherwise be read as another digit of the hex
    // escape. The length is in bytes, written in decimal.
    const std::string prefix = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size());
    return keccak256({asBytes(prefix), asBytes(message)});
}

} // namespace velkor::crypto
