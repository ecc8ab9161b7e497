/*
 * Turns private keys into signing accounts, signs digests and recovers the signing address from a
 * signature. Typed text goes through fromKeyText(), which parses the digits and hands 32 bytes to
 * fromKey(); that checks the key and derives its address, so a Signer is built only from a key the
 * curve library accepted. The library calls share one process-wide context, and addressOf() serves
 * both key loading and recovery, so the two yield comparable addresses.
 */
#include "crypto/Signer.h"

#include "crypto/Keccak.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace velkor::crypto {

namespace {

// One context for the process, randomised once at creation (then it is safe to share between threads).
const secp256k1_context* context()
{
    // The static's initialiser runs once even when several threads arrive together. If it throws,
    // the static stays unset and the next call tries again.
    static secp256k1_context* const ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        unsigned char seed[32];
        // Must come before randombytes_buf, which needs an initialised libsodium. A return of 1
        // means it was already initialised and is fine.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium failed to initialise");
        randombytes_buf(seed, sizeof seed);
        if (!secp256k1_context_randomize(c, seed))
            throw std::runtime_error("secp256k1 context randomisation failed");
        sodium_memzero(seed, sizeof seed);
        return c;
    }();
    return ctx;
}

Address addressOf(const secp256k1_pubkey& pubkey)
{
    unsigned char out[65];
    std::size_t len = sizeof out;
    secp256k1_ec_pubkey_serialize(context(), out, &len, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    // The uncompressed form is a one-byte tag followed by the two 32-byte coordinates. The tag is
    // skipped, and the address is the last 20 bytes of the hash of the other 64.
    return Address::fromWord(keccak256(ByteView(out + 1, 64)));
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

std::optional<Signer> Signer::fromKey(SecretBuffer key)
{
    // The size is tested first because the library reads 32 bytes from the pointer without knowing
    // its length.
    if (key.size() != 32 || !secp256k1_ec_seckey_verify(context(), key.data()))
        return std::nullopt;
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_create(context(), &pubkey, key.data()))
        return std::nullopt;
    return Signer(std::move(key), addressOf(pubkey));
}

std::optional<Signer> Signer::fromKeyText(const SecretBuffer& text, KeyTextError* error)
{
    const auto fail = [error](KeyTextError e) -> std::optional<Signer> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    // Cleared up front so that a caller reusing the variable doesn't see an earlier failure after
    // a success.
    if (error)
        *error = KeyTextError::None;
    const unsigned char* begin = text.data();
    const unsigned char* end = begin + text.size();
    while (begin < end && isSpace(*begin))
        ++begin;
    while (end > begin && isSpace(end[-1]))
        --end;
    if (begin == end)
        return fail(KeyTextError::Empty);
    // Blanks are trimmed before this test, so the prefix is found even after leading spaces. The
    // length test below then counts digits alone.
    if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
        begin += 2;
    if (end - begin != 64)
        return fail(KeyTextError::Malformed);
    SecretBuffer key(32);
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hexDigitValue(static_cast<char>(begin[2 * i]));
        const int lo = hexDigitValue(static_cast<char>(begin[2 * i + 1]));
        if (hi < 0 || lo < 0)
            return fail(KeyTextError::Malformed);
        key.data()[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    // Well-formed digits can still be no valid key, such as 64 zeros; that is reported as
    // Malformed too.
    auto signer = fromKey(std::move(key));
    if (!signer)
        return fail(KeyTextError::Malformed);
    return signer;
}

std::optional<SecretBuffer> normalizedKeyText(const SecretBuffer& typed, KeyTextError* error)
{
    // The whole text is validated here, which is why the scans below need no end checks: a
    // non-blank character and 64 digits are known to be there.
    if (!Signer::fromKeyText(typed, error))
        return std::nullopt;
    const unsigned char* begin = typed.data();
    while (isSpace(*begin))
        ++begin;
    if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
        begin += 2;
    SecretBuffer out(66);
    out.data()[0] = '0';
    out.data()[1] = 'x';
    for (std::size_t i = 0; i < 64; ++i) {
        const unsigned char c = begin[i];
        // Only A to F are changed; decimal digits and lower-case letters are copied as they are.
        out.data()[2 + i] = c >= 'A' && c <= 'F' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    }
    return out;
}

Signature Signer::sign(const Bytes32& digest) const
{
    secp256k1_ecdsa_recoverable_signature sig;
    // The two null arguments select the library's default nonce function with no extra data, so
    // the same key and digest give the same signature.
    if (!secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), m_key.data(), nullptr, nullptr))
        throw std::runtime_error("secp256k1 signing failed");
    Signature out;
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recid, &sig);
    // The compact form fills bytes 0 to 63, leaving the last for the recovery id: 0 becomes 27 and
    // 1 becomes 28.
    out[64] = static_cast<std::uint8_t>(27 + recid);
    return out;
}

std::optional<Address> recoverAddress(const Bytes32& digest, const Signature& signature)
{
    int v = signature[64];
    // Both conventions for the last byte are accepted: 28 and 1 each mean recovery id 1. A value
    // such as 31 becomes 4 and is refused below, before the library sees it.
    if (v >= 27)
        v -= 27;
    if (v < 0 || v > 3)
        return std::nullopt;
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, signature.data(), v))
        return std::nullopt;
    secp256k1_pubkey pubkey;
    // Recovery yields some key for most well-formed signatures, so success alone doesn't prove who
    // signed; the caller has to compare the address.
    if (!secp256k1_ecdsa_recover(context(), &pubkey, &sig, digest.data()))
        return std::nullopt;
    return addressOf(pubkey);
}

} // namespace velkor::crypto
