/*
 * Computes the wallet addresses that belong to a key by hashing alone, with no network call. Each
 * derivation prepares a salt and an init code hash and hands them, with its factory, to
 * create2Address; walletCandidates gathers the results next to the key's own address. The contract
 * constants are parsed once, on first use, and shared by the derivations.
 */
#include "crypto/WalletAddresses.h"

#include "crypto/Abi.h"
#include "crypto/Keccak.h"

namespace velkor::crypto {

namespace {

// Public contracts of the wallet factories on Polygon.
struct Contracts {
    // Each literal here must parse, because the optional is dereferenced at once and there is no
    // error path.
    Address proxyFactory = *Address::parse("0xaB45c5A4B0c941a2F231C04C3f49182e1A254052");
    Address proxyImplementation = *Address::parse("0x44e999d5c2F66Ef0861317f9A4805AC2e90aEB4f");
    Address safeFactory = *Address::parse("0xaacFeEa03eb1561C4e67d661e40682Bd20E3541b");
    Bytes32 safeInitCodeHash = *bytes32FromHex("0x2bce2127ff07fb632d16c8347c4ebf501f4841168bed00d9e6ef715ddb6fcecf");
    Address depositWalletFactory = *Address::parse("0x00000000000Fb5C9ADea0298D729A0CB3823Cc07");
    Address depositWalletImplementation = *Address::parse("0x58CA52ebe0DadfdF531Cde7062e76746de4Db1eB");
    Address depositWalletBeacon = *Address::parse("0x7A18EDfe055488A3128f01F563e5B479D92ffc3a");
};

// A function-local static is built on the first call, so no other file's static initialisation can
// see it half ready, and C++ guarantees a single construction across threads.
const Contracts& contracts()
{
    static const Contracts c;
    return c;
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// The text must be valid hex: the result of fromHex is dereferenced directly.
void appendHexLiteral(Bytes& out, std::string_view hex) { append(out, *fromHex(hex)); }

const Bytes32& proxyInitCodeHash()
{
    // No key address enters this code, so one hash serves all keys and is computed once. The key
    // makes its difference through the salt alone.
    static const Bytes32 hash = [] {
        Bytes code;
        appendHexLiteral(code, "3d3d606380380380913d393d73");
        append(code, contracts().proxyFactory.view());
        appendHexLiteral(code, "5af4602a57600080fd5b602d8060366000396000f3363d3d373d3d3d363d73");
        append(code, contracts().proxyImplementation.view());
        appendHexLiteral(code, "5af43d82803e903d91602b57fd5bf352e831dd");
        // These two words, 0x20 and then zero, are how the ABI encodes a single empty dynamic
        // argument: its offset, then its length.
        append(code, Uint256(0x20).word());
        append(code, Bytes32{});
        return keccak256(ByteView(code));
    }();
    return hash;
}

// ABI encoding of (deposit-wallet factory, key address): the proxy's immutable arguments.
Bytes depositArgs(const Address& keyAddress)
{
    // The order of the two addresses matters, since both the salt and the init code hash depend on
    // these bytes.
    AbiWriter w;
    w.address(contracts().depositWalletFactory).address(keyAddress);
    return w.bytes();
}

} // namespace

const Address& depositWalletFactory() { return contracts().depositWalletFactory; }

Address create2Address(const Address& factory, const Bytes32& salt, const Bytes32& initCodeHash)
{
    static constexpr std::uint8_t kFf[] = {0xff};
    return Address::fromWord(keccak256({ByteView(kFf), factory.view(), ByteView(salt), ByteView(initCodeHash)}));
}

Address proxyWalletAddress(const Address& keyAddress)
{
    // The salt hashes the address as view() gives it, while safeWalletAddress hashes the padded
    // word() form. The two are not interchangeable: the other form yields a different address.
    return create2Address(contracts().proxyFactory, keccak256(keyAddress.view()), proxyInitCodeHash());
}

Address safeWalletAddress(const Address& keyAddress)
{
    const auto word = keyAddress.word();
    return create2Address(contracts().safeFactory, keccak256(ByteView(word)), contracts().safeInitCodeHash);
}

Address depositWalletUupsAddress(const Address& keyAddress)
{
    // The arguments serve twice: hashed alone they are the salt, and appended to the code they
    // make the init code hash differ per key. That hash therefore cannot be cached as the proxy's
    // is.
    const Bytes args = depositArgs(keyAddress);
    Bytes code;
    appendHexLiteral(code, "61007d3d8160233d3973");
    append(code, contracts().depositWalletImplementation.view());
    appendHexLiteral(code, "6009");
    appendHexLiteral(code, "5155f3363d3d373d3d363d7f360894a13ba1a3210667c828492db98dca3e2076");
    appendHexLiteral(code, "cc3735a920a3ca505d382bbc545af43d6000803e6038573d6000fd5b3d6000f3");
    append(code, args);
    return create2Address(contracts().depositWalletFactory, keccak256(ByteView(args)), keccak256(ByteView(code)));
}

Address depositWalletBeaconAddress(const Address& keyAddress)
{
    // Factory and salt equal those of the UUPS variant; the code bytes and the embedded beacon
    // address are what set the two results apart.
    const Bytes args = depositArgs(keyAddress);
    Bytes code;
    appendHexLiteral(code, "6100923d8160233d3973");
    append(code, contracts().depositWalletBeacon.view());
    appendHexLiteral(code, "60195155f3363d3d373d3d363d602036600436635c60da");
    appendHexLiteral(code, "1b60e01b36527fa3f0ad74e5423aebfd80d3ef4346578335a9a72aeaee59ff6c");
    appendHexLiteral(code, "b3582b35133d50545afa5036515af43d6000803e604d573d6000fd5b3d6000f3");
    append(code, args);
    return create2Address(contracts().depositWalletFactory, keccak256(ByteView(args)), keccak256(ByteView(code)));
}

std::vector<WalletCandidate> walletCandidates(const Address& keyAddress)
{
    return {
        {WalletKind::Eoa, keyAddress},
        {WalletKind::DepositBeacon, depositWalletBeaconAddress(keyAddress)},
        {WalletKind::DepositUups, depositWalletUupsAddress(keyAddress)},
        {WalletKind::PolyProxy, proxyWalletAddress(keyAddress)},
        {WalletKind::GnosisSafe, safeWalletAddress(keyAddress)},
    };
}

std::string_view walletKindName(WalletKind kind)
{
    switch (kind) {
    case WalletKind::Eoa: return "EOA";
    case WalletKind::PolyProxy: return "POLY_PROXY";
    case WalletKind::GnosisSafe: return "GNOSIS_SAFE";
    case WalletKind::DepositUups: return "DEPOSIT_UUPS";
    case WalletKind::DepositBeacon: return "DEPOSIT_BEACON";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

int walletSignatureType(WalletKind kind)
{
    switch (kind) {
    case WalletKind::Eoa: return 0;
    case WalletKind::PolyProxy: return 1;
    case WalletKind::GnosisSafe: return 2;
    // Both deposit kinds share type 3, so a signature type cannot be mapped back to one kind.
    case WalletKind::DepositUups:
    case WalletKind::DepositBeacon: return 3;
    }
    return 0;
}

} // namespace velkor::crypto
