/*
 * Computes HMAC-SHA256 and converts Base64. The HMAC reuses one hash object for up to three
 * passes: shortening a long key, hashing the inner pad with the message, then hashing the outer
 * pad with that result. Secret decoding runs in decodeBase64Into(), which writes to the caller's
 * memory; decodeBase64Secret() supplies that memory and trims the result.
 */
#include "crypto/Hmac.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <sodium.h>

#include <cstring>

namespace velkor::crypto {

namespace {
constexpr std::size_t kBlock = 64;

QByteArrayView view(const unsigned char* data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}
} // namespace

Bytes32 hmacSha256(ByteView key, ByteView message)
{
    // Zero-filled because a short key is padded with zeros to the block size: a 32-byte key leaves
    // bytes 32 to 63 at zero.
    std::uint8_t inner[kBlock] = {};
    std::uint8_t outer[kBlock];
    QCryptographicHash h(QCryptographicHash::Sha256);
    // A key of exactly 64 bytes is used as it is; a longer one is replaced by its 32-byte digest.
    if (key.size() > kBlock) {
        h.addData(view(key.data(), key.size()));
        const auto r = h.resultView();
        std::memcpy(inner, r.data(), static_cast<std::size_t>(r.size()));
        h.reset();
    } else if (!key.empty()) {
        std::memcpy(inner, key.data(), key.size());
    }
    std::memcpy(outer, inner, kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) {
        inner[i] ^= 0x36;
        outer[i] ^= 0x5c;
    }
    h.addData(view(inner, kBlock));
    h.addData(view(message.data(), message.size()));
    Bytes32 innerHash;
    // The result view points into the hash object, so the digest is copied out before reset() and
    // reuse.
    std::memcpy(innerHash.data(), h.resultView().data(), innerHash.size());
    h.reset();
    h.addData(view(outer, kBlock));
    h.addData(view(innerHash.data(), innerHash.size()));
    Bytes32 out;
    std::memcpy(out.data(), h.resultView().data(), out.size());
    sodium_memzero(inner, sizeof inner);
    sodium_memzero(outer, sizeof outer);
    sodium_memzero(innerHash.data(), innerHash.size());
    return out;
}

std::string base64(ByteView bytes)
{
    // fromRawData wraps the caller's bytes without copying them; they need to stay valid only
    // until toBase64() has run.
    const QByteArray encoded = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<qsizetype>(bytes.size()))
                                   .toBase64();
    return encoded.toStdString();
}

std::size_t decodeBase64Into(const SecretBuffer& text, std::uint8_t* out)
{
    std::size_t n = 0;
    unsigned acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text.data()[i];
        if (c == '=')
            break;
        const int v = base64Value(c);
        if (v < 0)
            continue;
        // Bits already written out may remain above the pending ones, and the cast below drops
        // them. For "TW" the values 19 and 22 make 1238 with 12 bits held; 1238 >> 4 is 77, the
        // letter M, and 4 bits wait for the next character.
        acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<std::uint8_t>(acc >> bits);
        }
    }
    return n;
}

SecretBuffer decodeBase64Secret(const SecretBuffer& text)
{
    // Roomy enough for any input: 8 characters reserve 9 bytes and decode to at most 6. The
    // returned buffer is sized to the decoded length.
    SecretBuffer out(text.size() * 3 / 4 + 3);
    const std::size_t n = decodeBase64Into(text, out.data());
    return SecretBuffer(out.data(), n);
}

} // namespace velkor::crypto
