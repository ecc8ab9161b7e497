/*
 * Turns the build's setting into the 32-byte builder code, falling back to zero bytes rather than
 * failing.
 */
#include "exchange/BuilderCode.h"

#include <QDebug>

#ifndef VELKOR_BUILDER_CODE
#define VELKOR_BUILDER_CODE ""
#endif

namespace velkor {

crypto::Bytes32 parseBuilderCode(std::string_view setting)
{
    if (setting.empty())
        return {};
    if (setting.size() == 66 && setting.substr(0, 2) == "0x")
        if (const auto bytes = crypto::bytes32FromHex(setting))
            return *bytes;
    qWarning().noquote() << "[assinatura] builder code mal formado, ignorado:" << QString::fromUtf8(setting.data(), static_cast<qsizetype>(setting.size()));
    return {};
}

const crypto::Bytes32& buildBuilderCode()
{
    // Parsed on the first call and then kept, so a malformed setting warns once.
    static const crypto::Bytes32 code = parseBuilderCode(VELKOR_BUILDER_CODE);
    return code;
}

} // namespace velkor
