/*
 * Computes Keccak-256 with Qt's hash class, from one block or from several parts fed in order.
 */
#include "crypto/Keccak.h"

#include <QCryptographicHash>

#include <cstring>

namespace velkor::crypto {

namespace {
QByteArrayView view(ByteView data)
{
    return QByteArrayView(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

Bytes32 finish(const QCryptographicHash& hash)
{
    Bytes32 out;
    // The view refers to memory inside the hash object, so the digest is copied into an array that
    // outlives it.
    const auto result = hash.resultView();
    std::memcpy(out.data(), result.data(), out.size());
    return out;
}
} // namespace

Bytes32 keccak256(ByteView data)
{
    QCryptographicHash hash(QCryptographicHash::Keccak_256);
    hash.addData(view(data));
    return finish(hash);
}

Bytes32 keccak256(std::initializer_list<ByteView> parts)
{
    QCryptographicHash hash(QCryptographicHash::Keccak_256);
    // Nothing marks where one part ends, so "ab" + "c" and "a" + "bc" hash alike.
    for (const auto part : parts)
        hash.addData(view(part));
    return finish(hash);
}

} // namespace velkor::crypto
