/*
 * Keeps secret bytes in memory from sodium_malloc and zeroes them before it is freed, with helpers
 * that zero std::string and Qt buffers in place. Constructors that take a size share one
 * allocation path, which initialises the library first. A move leaves its source null and
 * zero-sized, so one allocation is never freed twice. The take functions copy first and wipe the
 * source last.
 */
#include "runtime/SecretBuffer.h"

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace velkor {

namespace {
void ensureSodium()
{
    // The static runs sodium_init once; a result of 1 means already initialised, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::bad_alloc();
}
} // namespace

SecretBuffer::SecretBuffer(std::size_t size)
{
    if (size == 0)
        return;
    ensureSodium();
    m_data = static_cast<unsigned char*>(sodium_malloc(size));
    if (!m_data)
        throw std::bad_alloc();
    // sodium_malloc fills new memory with a non-zero pattern, so a size-only buffer needs this to
    // start as zeros.
    sodium_memzero(m_data, size);
    m_size = size;
}

SecretBuffer::SecretBuffer(const void* bytes, std::size_t size) : SecretBuffer(size)
{
    if (size)
        std::memcpy(m_data, bytes, size);
}

SecretBuffer::~SecretBuffer() { clear(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept
{
    if (this != &other) {
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBuffer SecretBuffer::takeText(std::string& text)
{
    SecretBuffer out(text.data(), text.size());
    wipe(text);
    return out;
}

bool SecretBuffer::equals(const SecretBuffer& other) const
{
    if (m_size != other.m_size)
        return false;
    // Two empty buffers are equal without handing null pointers to sodium_memcmp.
    return m_size == 0 || sodium_memcmp(m_data, other.m_data, m_size) == 0;
}

void SecretBuffer::clear()
{
    if (m_data) {
        sodium_memzero(m_data, m_size);
        sodium_free(m_data); // also wipes, and releases the locked pages
    }
    m_data = nullptr;
    m_size = 0;
}

void wipe(std::string& text)
{
    // Zeroing must come first: clear() sets the size to 0 and shrink_to_fit() may free the buffer.
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
    text.shrink_to_fit();
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

void wipe(QString& text)
{
    // The length is in bytes: 5 QChars of 2 bytes need 10 zeroed.
    if (!text.isEmpty())
        sodium_memzero(const_cast<QChar*>(text.constData()), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

std::string takeUtf8(QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf8);
    std::string out(static_cast<std::size_t>(encoder.requiredSpace(text.size())), '\0');
    char* end = encoder.appendToBuffer(out.data(), text);
    out.resize(static_cast<std::size_t>(end - out.data())); // shrinks in place: no second copy
    wipe(text);
    return out;
}

} // namespace velkor
