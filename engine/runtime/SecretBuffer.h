#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class QByteArray;
class QString;

namespace velkor {

// Bytes of a secret (a signing key, an API secret) in locked, guarded memory that is wiped when
// released. Move-only; it never converts itself to text.
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t size);
    SecretBuffer(const void* bytes, std::size_t size);
    ~SecretBuffer();
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    // Takes the text's bytes and wipes the text it came from.
    static SecretBuffer takeText(std::string& text);

    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(m_data), m_size}; }
    // Constant-time comparison.
    bool equals(const SecretBuffer& other) const;
    void clear();

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

// Overwrites the text's bytes with zeros and empties it.
void wipe(std::string& text);
// The same for Qt's implicitly shared arrays: the bytes are zeroed where they are, so every array sharing
// them (a keychain job's copy, a transport's message) is wiped too; writing through the array instead would
// first copy the bytes and wipe only that copy. Never for literals or raw data.
void wipe(QByteArray& bytes);
void wipe(QString& text);
// The text as UTF-8 in one new buffer, with the text's own (possibly shared) buffer wiped.
std::string takeUtf8(QString& text);

} // namespace velkor
