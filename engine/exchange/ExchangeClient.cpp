/*
 * Turns HTTP answers from two REST bases into JsonResult values and walks cursor-paged lists. The
 * public request methods pick a base and a flavour and meet in `send`, where the flavour decides
 * the network-failure text, whether the body is searched for an error text, and what an unparsable
 * success body becomes. `collectPages` does no HTTP of its own: it builds the path of each page
 * and hands it to the caller's `fetch`, gathering rows until the cursor ends, a page fails or the
 * cap is reached.
 */
#include "exchange/ExchangeClient.h"

#include "runtime/Json.h"

#include <memory>

namespace velkor {

namespace bj = boost::json;

std::string httpStatusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 425: return "Too Early";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "HTTP " + std::to_string(status);
    }
}

// Works on bytes, so a multi-byte UTF-8 character becomes several escapes: "a b/é" gives
// "a+b%2F%C3%A9". A space turns into '+', which suits a query but not a path segment.
std::string urlEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // The unsigned copy keeps bytes from 0x80 up positive; with a signed char the shift below
        // would give a negative index into `kHex`.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '*') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

ExchangeClient::ExchangeClient(Http& http, std::string clobBase, std::string dataApiBase)
    : m_http(http), m_clobBase(std::move(clobBase)), m_dataApiBase(std::move(dataApiBase))
{
}

void ExchangeClient::sendClob(ClobRequest request, JsonDone done)
{
    send(std::move(request.method), m_clobBase + request.path, std::move(request.headers), std::move(request.body),
         Flavour::Private, std::move(done));
}

void ExchangeClient::getClob(const std::string& path, JsonDone done)
{
    send("GET", m_clobBase + path, {}, {}, Flavour::PublicClob, std::move(done));
}

void ExchangeClient::getDataApi(const std::string& path, JsonDone done)
{
    send("GET", m_dataApiBase + path, {}, {}, Flavour::DataApi, std::move(done));
}

void ExchangeClient::send(std::string method, std::string url, HeaderList headers, std::string body, Flavour flavour,
                          JsonDone done)
{
    HttpRequest request;
    // Has to be worked out before `method` is moved into the request, since the moved-from string
    // could no longer be compared.
    const bool bodiless = method == "GET" || method == "HEAD";
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    if (!bodiless)
        request.body = std::move(body);
    // The callback captures the flavour and `done` but not `this`, so handling an answer does not
    // touch the client object.
    m_http.send(std::move(request), [flavour, done = std::move(done)](HttpResponse response) {
        JsonResult result;
        // Status 0 means that no HTTP answer came. The transport's own error text wins, and the
        // flavour's fixed text fills in when that is empty.
        if (response.status == 0) {
            const std::string_view fallback = flavour == Flavour::DataApi ? kDataApiNetworkText : kClobNetworkText;
            result.error = ExchangeError{0, response.error.empty() ? std::string(fallback) : response.error};
            done(std::move(result));
            return;
        }
        // Parsed before the status is looked at, because a failing answer may carry its error text
        // in the body too.
        auto parsed = json::parse(response.body);
        if (!response.ok()) {
            std::string text;
            if (flavour == Flavour::Private && parsed) {
                // The first non-empty field wins: a 400 with {"error":"","message":"bad tick"}
                // gives "bad tick", and with none of the four filled it gives "Bad Request".
                for (const char* field : {"error", "errorMsg", "message", "detail"}) {
                    const auto value = json::stringOf(*parsed, field);
                    if (value && !value->empty()) {
                        text = *value;
                        break;
                    }
                }
            }
            result.error = ExchangeError{response.status, text.empty() ? httpStatusText(response.status) : text};
            done(std::move(result));
            return;
        }
        // A success status with an unparsable body is not an error here: the caller gets an empty
        // container, an array for the data API and an object for the others.
        if (parsed)
            result.value = std::move(*parsed);
        else if (flavour == Flavour::DataApi)
            result.value = bj::array();
        else
            result.value = bj::object();
        done(std::move(result));
    });
}

void ExchangeClient::collectPages(Fetch fetch, std::string path, Params params, int pageCap,
                                  std::function<void(PageResult)> done)
{
    struct State {
        Fetch fetch;
        std::string path;
        Params params;
        int pageCap;
        int pages = 0;
        PageResult result;
        std::function<void(PageResult)> done;
        std::function<void(std::optional<std::string>)> next;
    };
    auto state = std::make_shared<State>();
    state->fetch = std::move(fetch);
    state->path = std::move(path);
    state->params = std::move(params);
    state->pageCap = pageCap;
    state->done = std::move(done);
    // The function is stored inside the state it works on, so it holds a weak pointer; a shared
    // one would form a cycle and keep the state alive. Between pages the callback given to `fetch`
    // is what owns the state.
    state->next = [weak = std::weak_ptr<State>(state)](std::optional<std::string> cursor) {
        auto s = weak.lock();
        if (!s)
            return;
        // Checked before each fetch. With a cap of 2 and a cursor still present after page 2,
        // `pages` is 2, so the rows of both pages are returned with `truncated` set. A cap of 0
        // finishes at once, empty and not truncated.
        if (s->pages >= s->pageCap) {
            s->result.truncated = cursor.has_value();
            auto finish = std::move(s->done);
            s->next = nullptr;
            finish(std::move(s->result));
            return;
        }
        // `path` must come without a query of its own, as the '?' is added here. Params {limit:
        // 1000} and cursor "a=" give "?limit=1000&cursor=a%3D".
        std::string url = s->path + "?";
        bool first = true;
        auto add = [&](const std::string& k, const std::string& v) {
            if (!first)
                url += '&';
            first = false;
            url += urlEncode(k) + "=" + urlEncode(v);
        };
        for (const auto& [k, v] : s->params)
            add(k, v);
        if (cursor)
            add("cursor", *cursor);
        ++s->pages;
        s->fetch(url, [s](JsonResult page) {
            // Rows of the earlier pages stay in the result next to the error, so a caller must
            // check `error` before taking the rows as the full list.
            if (page.error) {
                s->result.error = std::move(page.error);
                auto finish = std::move(s->done);
                s->next = nullptr;
                finish(std::move(s->result));
                return;
            }
            // A page without a `data` array adds no rows but does not stop the walk, and entries
            // that are not objects are skipped.
            if (const auto* data = json::member(page.value, "data"); data && data->is_array())
                for (auto& row : data->get_array())
                    if (row.is_object())
                        s->result.rows.push_back(row);
            std::optional<std::string> cursorNext;
            if (const auto* pagination = json::member(page.value, "pagination"))
                if (auto c = json::stringOf(*pagination, "next_cursor"); c && !c->empty())
                    cursorNext = std::move(*c);
            if (!cursorNext) {
                auto finish = std::move(s->done);
                s->next = nullptr;
                finish(std::move(s->result));
                return;
            }
            s->next(std::move(cursorNext));
        });
    };
    state->next(std::nullopt);
}

} // namespace velkor
