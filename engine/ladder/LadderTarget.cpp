/*
 * Checks the arguments that name what a ladder window shows and builds that window's address from
 * them. readLadderTarget copies the text members and refuses at the first wrong one; ladderRoute
 * percent-encodes them and leaves out empty optional ones.
 */
#include "ladder/LadderTarget.h"

#include "book/BookProtocol.h"
#include "exchange/MarketFeeCache.h"

#include <QByteArray>

#include <algorithm>

namespace velkor::ladder {

namespace {

std::size_t utf8Chars(std::string_view text)
{
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 continues a character,
    // so "é" counts once though it takes two bytes.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool printable(std::string_view text)
{
    // The cast to unsigned matters: where char is signed, the bytes of accented letters are
    // negative and would fall below 0x20.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

bool eventIdValido(std::string_view id)
{
    return !id.empty() && id.size() <= kMaxEventIdChars &&
           std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

std::string encode(const std::string& value)
{
    return QByteArray::fromStdString(value).toPercentEncoding().toStdString();
}

} // namespace

std::variant<LadderTarget, BridgeError> readLadderTarget(const boost::json::object& args)
{
    LadderTarget t;
    // A member that is absent or is not text reads as empty, and the checks below let an empty
    // value pass.
    const auto text = [&args](const char* key) -> std::string {
        const auto* v = args.if_contains(key);
        return v && v->is_string() ? std::string(v->get_string()) : std::string();
    };
    t.tokenId = text("tokenId");
    t.title = text("title");
    t.oppTokenId = text("oppTokenId");
    t.oppLabel = text("oppLabel");
    t.conditionId = text("conditionId");
    t.eventId = text("eventId");
    if (!t.tokenId.empty() && !book::tokenValido(t.tokenId))
        return BridgeError::literal("token inválido");
    if (!t.oppTokenId.empty() && !book::tokenValido(t.oppTokenId))
        return BridgeError::literal("token oposto inválido");
    if (!t.conditionId.empty() && !isHex32(t.conditionId))
        return BridgeError::literal("condição inválida");
    if (!t.eventId.empty() && !eventIdValido(t.eventId))
        return BridgeError::literal("evento inválido");
    if (utf8Chars(t.title) > kMaxTitleChars || !printable(t.title))
        return BridgeError::literal("título inválido");
    if (utf8Chars(t.oppLabel) > kMaxOppLabelChars || !printable(t.oppLabel))
        return BridgeError::literal("rótulo oposto inválido");
    return t;
}

std::string ladderRoute(const LadderTarget& t)
{
    // `token` and `title` are written even when empty; the other parameters appear only with a
    // value.
    std::string route = "/ladder?token=" + encode(t.tokenId) + "&popup=true&title=" + encode(t.title);
    if (!t.oppTokenId.empty())
        route += "&opp=" + encode(t.oppTokenId);
    if (!t.oppLabel.empty())
        route += "&oppLabel=" + encode(t.oppLabel);
    if (!t.conditionId.empty())
        route += "&cond=" + encode(t.conditionId);
    if (!t.eventId.empty())
        route += "&ev=" + encode(t.eventId);
    return route;
}

} // namespace velkor::ladder
