/*
 * Looks up query parameters and headers of a request and builds the JSON replies, including the
 * two error shapes.
 */
#include "HttpTypes.h"

#include "runtime/Json.h"

#include <QByteArray>

namespace velkor::sim {

std::optional<std::string> Request::param(std::string_view name) const
{
    // The first match wins when a name is repeated; params() returns them all in query order.
    for (const auto& [k, v] : query)
        if (k == name)
            return v;
    return std::nullopt;
}

std::vector<std::string> Request::params(std::string_view name) const
{
    std::vector<std::string> out;
    for (const auto& [k, v] : query)
        if (k == name)
            out.push_back(v);
    return out;
}

std::string Request::header(std::string_view name) const
{
    // Both sides are lower-cased before comparing, so "Content-Type" finds "content-type".
    const QByteArray wanted = QByteArray(name.data(), static_cast<qsizetype>(name.size())).toLower();
    for (const auto& h : headers)
        if (QByteArray::fromStdString(h.name).toLower() == wanted)
            return h.value;
    return {};
}

Reply Reply::json(std::string body, int status)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::error(int status, std::string_view text)
{
    std::string body = "{\"error\":";
    // Quotes and escapes the text, so a message containing quotation marks still gives valid JSON.
    velkor::json::writeString(body, text);
    body += '}';
    return json(std::move(body), status);
}

Reply Reply::detail(int status, std::string_view text)
{
    std::string body = "{\"detail\":";
    velkor::json::writeString(body, text);
    body += '}';
    return json(std::move(body), status);
}

} // namespace velkor::sim
