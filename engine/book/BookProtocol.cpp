/*
 * Holds the wire rules of the order-book feed: which token ids are accepted, how a subscription
 * message is written, and which ids an incoming frame names. The functions keep no state;
 * idsDoFrame fills a collector whose views point into the parsed frame.
 */
#include "book/BookProtocol.h"

#include "runtime/Json.h"

#include <algorithm>

namespace velkor::book {

bool tokenValido(std::string_view token)
{
    return !token.empty() && token.size() <= 100
        && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool tokensValidos(const std::vector<std::string>& tokens)
{
    // Repeats are not refused, so callers that count tokens must cope with the same id twice.
    return !tokens.empty() && tokens.size() <= 4
        && std::all_of(tokens.begin(), tokens.end(), [](const std::string& t) { return tokenValido(t); });
}

std::string inscricao(const std::vector<std::string>& tokens, std::optional<std::string_view> operacao)
{
    // Tokens "12" and "7" with "subscribe" give {"assets_ids":["12","7"],"operation":"subscribe"}.
    std::string out = "{\"assets_ids\":[";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i)
            out += ',';
        json::writeString(out, tokens[i]);
    }
    out += ']';
    if (operacao) {
        out += ",\"operation\":";
        json::writeString(out, *operacao);
    } else {
        out += ",\"type\":\"market\"";
    }
    out += '}';
    return out;
}

void IdsDoFrame::add(std::string_view id)
{
    if (!contains(id))
        m_ids.push_back(id);
}

void IdsDoFrame::addNumber(std::string text)
{
    if (contains(text))
        return;
    // The view must point at text that stays put. A deque does not move its elements on push_back,
    // whereas a growing vector would move short strings and leave earlier views dangling.
    m_numbers.push_back(std::move(text));
    m_ids.push_back(m_numbers.back());
}

bool IdsDoFrame::contains(std::string_view id) const { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }

void idsDoFrame(const boost::json::value& value, IdsDoFrame& ids, int depth)
{
    // In [{"price_changes":[{"asset_id":"7"}]}] the outer array is depth 0, the event 1, the list
    // 2 and the entry 3. Anything deeper is ignored, which also bounds the recursion.
    if (depth >= 4)
        return;
    if (const auto* array = value.if_array()) {
        for (const auto& item : *array)
            idsDoFrame(item, ids, depth + 1);
        return;
    }
    const auto* object = value.if_object();
    if (!object)
        return;
    // Both keys are read when present; the collector drops an id it already has.
    for (const char* key : {"asset_id", "asset"}) {
        const auto* member = object->if_contains(key);
        if (!member)
            continue;
        if (const auto* s = member->if_string())
            ids.add(std::string_view(*s));
        else if (member->is_number())
            ids.addNumber(json::write(*member));
    }
    // The presence of price_changes alone decides, even if it holds nothing usable; changes is
    // then not looked at.
    if (const auto* changes = object->if_contains("price_changes"))
        idsDoFrame(*changes, ids, depth + 1);
    else if (const auto* other = object->if_contains("changes"))
        idsDoFrame(*other, ids, depth + 1);
}

} // namespace velkor::book
