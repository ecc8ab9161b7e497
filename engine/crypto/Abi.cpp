#include "crypto/Abi.h"

#include "crypto/Keccak.h"

namespace velkor::crypto {

AbiWriter& AbiWriter::word(const Bytes32& value)
{
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    return *this;
}

AbiWriter& AbiWriter::hashOf(std::string_view contents) { return word(keccak256(contents)); }

Bytes32 AbiWriter::keccak() const { return keccak256(ByteView(m_bytes)); }

} // namespace velkor::crypto
