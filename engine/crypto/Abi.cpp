/*
 * Two encoders built on 32-byte words. AbiWriter appends each word to one buffer that can be
 * hashed, as EIP-712 needs. AbiCall keeps head and tail apart, because an array's final offset
 * depends on how many head entries there are in the end; data() joins the two.
 */
#include "crypto/Abi.h"

#include "crypto/Keccak.h"

namespace velkor::crypto {

AbiWriter& AbiWriter::word(const Bytes32& value)
{
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    return *this;
}

AbiWriter& AbiWriter::hashOf(std::string_view contents) { return word(keccak256(contents)); }
AbiWriter& AbiWriter::hashOf(ByteView contents) { return word(keccak256(contents)); }

Bytes32 AbiWriter::keccak() const { return keccak256(ByteView(m_bytes)); }

std::array<std::uint8_t, 4> functionSelector(std::string_view signature)
{
    const Bytes32 hash = keccak256(signature);
    return {hash[0], hash[1], hash[2], hash[3]};
}

AbiCall::AbiCall(std::string_view signature) : m_selector(functionSelector(signature)) {}

AbiCall& AbiCall::word(const Bytes32& value)
{
    m_head.push_back({value, std::nullopt});
    return *this;
}

AbiCall& AbiCall::uintArray(const std::vector<Uint256>& items)
{
    // Recorded before the tail grows: its current size is where this array's length word will
    // land.
    m_head.push_back({Bytes32{}, m_tail.size()});
    const auto append = [this](const Bytes32& w) { m_tail.insert(m_tail.end(), w.begin(), w.end()); };
    append(Uint256(items.size()).word());
    for (const auto& item : items)
        append(item.word());
    return *this;
}

Bytes AbiCall::data() const
{
    Bytes out(m_selector.begin(), m_selector.end());
    out.reserve(4 + m_head.size() * 32 + m_tail.size());
    const std::size_t headSize = m_head.size() * 32;
    for (const auto& h : m_head) {
        // Offsets count from just after the selector. One static word plus a two-item array make a
        // 64-byte head, so the array's offset is 64 and the call is 4 + 64 + 96 = 164 bytes.
        const Bytes32 w = h.tailAt ? Uint256(headSize + *h.tailAt).word() : h.word;
        out.insert(out.end(), w.begin(), w.end());
    }
    out.insert(out.end(), m_tail.begin(), m_tail.end());
    return out;
}

} // namespace velkor::crypto
