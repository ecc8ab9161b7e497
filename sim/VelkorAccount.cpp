/*
 * Answers account requests made on behalf of one wallet and issues the tickets that open its user
 * socket. route is the entry point: it checks the path, then the method, then the wallet, and
 * passes the ledger's owner number for that wallet to a handler. ticket and redeem share
 * m_tickets, the first storing a wallet under a random text and the second taking it out again.
 * Orders are placed and cancelled through the trading routes, so this class keeps no order state
 * of its own.
 */
#include "VelkorAccount.h"

#include "crypto/Address.h"
#include "runtime/Json.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace velkor::sim {

namespace {

// substr cuts at the end of a shorter text, so such a text compares unequal instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string list(const std::vector<std::string>& rows)
{
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += (i ? "," : "") + rows[i];
    return out + "]";
}

} // namespace

VelkorAccount::VelkorAccount(Exchange& exchange, Ledger& ledger, TradingRoutes& trading)
    : m_exchange(exchange), m_ledger(ledger), m_trading(trading)
{
}

bool VelkorAccount::isUserSocketPath(std::string_view path) { return path == "/velkor/ws/user" || path == "/velkor2/ws/user"; }

std::optional<Reply> VelkorAccount::route(const Request& request, std::string_view path, std::string_view wallet)
{
    const bool orderPath = path == "/order/buy" || path == "/order/sell";
    // The method is part of this test because any other text after "/order/" counts as an order
    // id. A GET on such a path is therefore reported as not one of these routes, while a wrong
    // method on a fixed path gives 405.
    const bool cancelPath = startsWith(path, "/order/") && path != "/order/open" && path != "/order/positions"
        && !orderPath && request.method == "DELETE";
    if (path != "/auth/ws-ticket" && path != "/order/open" && path != "/order/positions" && !cancelPath && !orderPath)
        return std::nullopt;
    const char* method = path == "/auth/ws-ticket" || orderPath ? "POST" : cancelPath ? "DELETE" : "GET";
    if (request.method != method)
        return Reply::detail(405, "método não permitido");
    // Handled before the wallet check, because this request names its wallet in its own parameter
    // and works without an acting one.
    if (path == "/order/positions")
        return positions(request);
    const auto address = crypto::Address::parse(wallet);
    if (!address)
        return Reply::detail(401, "nenhuma carteira associada");
    const std::uint32_t owner = m_ledger.walletOwner(address->lower());
    if (path == "/auth/ws-ticket")
        return ticket(owner);
    if (path == "/order/open")
        return openOrders(owner);
    if (orderPath)
        return place(request, owner, path == "/order/buy" ? Side::Buy : Side::Sell);
    // Skips the 7 characters of "/order/", leaving the order id.
    return cancel(path.substr(7), owner);
}

Reply VelkorAccount::ticket(std::uint32_t wallet)
{
    const Millis now = m_exchange.nowMs();
    // Sweeping on each issue keeps tickets that were never redeemed from piling up. A ticket is
    // already dead at the exact millisecond of its expiry, the same limit redeem applies.
    std::erase_if(m_tickets, [now](const auto& entry) { return entry.second.expiresMs <= now; });
    // Four 32-bit values from the system generator make 16 bytes, hence a ticket of 32 hex digits.
    quint32 raw[4];
    QRandomGenerator::system()->fillRange(raw);
    const std::string text = QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toHex().toStdString();
    m_tickets[text] = Ticket{wallet, now + kTicketLifeMs};
    std::string out = "{\"ticket\":";
    json::writeString(out, text);
    return Reply::json(out + "}");
}

std::optional<std::uint32_t> VelkorAccount::redeem(std::string_view ticket)
{
    const auto found = m_tickets.find(ticket);
    if (found == m_tickets.end())
        return std::nullopt;
    // Copied because the erase below invalidates `found`. The ticket is removed before its age is
    // checked, so a single attempt uses it up even when it has expired.
    const Ticket t = found->second;
    m_tickets.erase(found);
    if (t.expiresMs <= m_exchange.nowMs())
        return std::nullopt;
    return t.wallet;
}

Reply VelkorAccount::openOrders(std::uint32_t wallet) const
{
    std::vector<std::string> rows;
    for (const WalletOrder* o : m_ledger.liveOrdersOfWallet(wallet))
        rows.push_back(m_trading.orderRecord(*o));
    return Reply::json(list(rows));
}

Reply VelkorAccount::positions(const Request& request) const
{
    const auto wallet = crypto::Address::parse(request.param("wallet").value_or(""));
    if (!wallet)
        return Reply::detail(400, "wallet inválida: esperado 0x e 40 dígitos hexadecimais");
    return Reply::json(list(m_trading.positionRows(wallet->lower(), std::nullopt)));
}

// Checks token, side, then price and size, and returns at the first problem, so nothing reaches
// the trading routes until all of them have parsed.
Reply VelkorAccount::place(const Request& request, std::uint32_t wallet, Side side)
{
    // {token_id, price, size, side}: numbers or decimal texts; the side must be the path's.
    const auto body = json::parse(request.body);
    // Gives a member as text whether it was sent as a string or a number. If the body is not valid
    // JSON, every lookup comes back empty and the request ends at the token check.
    const auto text = [&body](std::string_view key) -> std::optional<std::string> {
        const auto* v = body ? json::member(*body, key) : nullptr;
        if (!v)
            return std::nullopt;
        if (v->is_string())
            return std::string(v->get_string());
        if (const auto n = json::asNumber(*v))
            return json::formatDecimal(*n);
        return std::nullopt;
    };
    const auto token = text("token_id");
    const auto ref = token ? m_exchange.token(*token) : std::nullopt;
    if (!ref)
        return Reply::detail(400, "token inválido");
    // This local hides the sideText function for the rest of the method. The comparison is with
    // lowercase words, so "BUY" is refused.
    const auto sideText = text("side");
    if (!sideText || *sideText != (side == Side::Buy ? "buy" : "sell"))
        return Reply::detail(400, "lado inválido");
    const auto priceText = text("price");
    const auto sizeText = text("size");
    // A price may have up to four decimals and a size up to six: "0.55" becomes 5500 pips and "10"
    // becomes 10,000,000 micros, while "0.55555" is refused rather than rounded.
    const auto price = priceText ? parsePips(*priceText) : std::nullopt;
    const auto size = sizeText ? parseMicros(*sizeText) : std::nullopt;
    if (!price || !size)
        return Reply::detail(400, "preço ou tamanho inválido");
    auto placed = m_trading.placeFor(wallet, {}, *ref, side, *price, *size);
    // The result holds either the reason for a refusal, which becomes a 400, or a finished reply
    // that is passed on.
    if (auto* refused = std::get_if<std::string>(&placed))
        return Reply::detail(400, *refused);
    return std::get<Reply>(std::move(placed));
}

Reply VelkorAccount::cancel(std::string_view idText, std::uint32_t wallet)
{
    // The predicate limits the cancel to orders of this wallet. Only the Canceled outcome goes on
    // to the reply below; the other three cases return their own status.
    switch (m_trading.cancelOwned(idText, [wallet](const WalletOrder& o) { return o.wallet == wallet; })) {
    case TradingRoutes::CancelOutcome::Canceled: break;
    case TradingRoutes::CancelOutcome::NotFound: return Reply::detail(404, "ordem não encontrada");
    case TradingRoutes::CancelOutcome::AlreadyCanceled: return Reply::detail(409, "ordem já foi cancelada");
    case TradingRoutes::CancelOutcome::AlreadyMatched: return Reply::detail(409, "ordem já casou");
    }
    std::string id;
    // The id comes from the request path, so it is written as a JSON string with its quotes and
    // escapes rather than pasted in.
    json::writeString(id, idText);
    return Reply::json("{\"canceled\":[" + id + "],\"not_canceled\":{}}");
}

} // namespace velkor::sim
