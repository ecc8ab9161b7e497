#pragma once

#include "exchange/AuthHeaders.h"
#include "exchange/ExchangeError.h"
#include "runtime/Http.h"

#include <string>
#include <utility>
#include <vector>

namespace velkor {

// A request for the order-book REST endpoint; the body is sent exactly as it was signed.
struct ClobRequest {
    std::string method;
    std::string path; // with its query
    HeaderList headers;
    std::string body;
};

struct PageResult {
    std::vector<boost::json::value> rows;
    bool truncated = false;
    std::optional<ExchangeError> error;
};

// The exchange's REST endpoints: order book (private and public calls) and data API. No time-out and
// no retry at this layer; answers arrive on the engine thread.
class ExchangeClient {
public:
    static constexpr int kPageSize = 1000;
    static constexpr std::string_view kClobNetworkText = "Falha de rede no modo direto (VPN?)";
    static constexpr std::string_view kDataApiNetworkText = "Falha de rede na data-api (VPN?)";

    ExchangeClient(Http& http, std::string clobBase, std::string dataApiBase);

    // Private call: a failing status carries the exchange's own error text when it gave one.
    void sendClob(ClobRequest request, JsonDone done);
    // Public calls: a failing status carries the HTTP status text only.
    void getClob(const std::string& path, JsonDone done);
    void getDataApi(const std::string& path, JsonDone done);

    using Fetch = std::function<void(const std::string& path, JsonDone done)>;
    using Params = std::vector<std::pair<std::string, std::string>>;
    // Follows `pagination.next_cursor` for at most `pageCap` pages of `data` rows.
    static void collectPages(Fetch fetch, std::string path, Params params, int pageCap,
                             std::function<void(PageResult)> done);

    const std::string& clobBase() const { return m_clobBase; }
    Http& http() { return m_http; }

private:
    enum class Flavour { Private, PublicClob, DataApi };
    void send(std::string method, std::string url, HeaderList headers, std::string body, Flavour flavour, JsonDone done);

    Http& m_http;
    std::string m_clobBase;
    std::string m_dataApiBase;
};

// The reason phrase of an HTTP status ("Bad Request"), or "HTTP <n>" for one without a common phrase.
std::string httpStatusText(int status);
// application/x-www-form-urlencoded escaping of one query value.
std::string urlEncode(std::string_view text);

} // namespace velkor
