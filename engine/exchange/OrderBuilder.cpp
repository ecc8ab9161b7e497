/*
 * Builds a signed order in one pass: it matches the tick, picks the order version, checks token,
 * price and size, rounds the amounts, and compares the price they imply with the one asked. Only
 * then does it fill in the order and sign it, so a refused request leaves no signature behind. The
 * diagnostic log is optional and does not affect the outcome.
 */
#include "exchange/OrderBuilder.h"

#include "crypto/Uint256.h"
#include "diag/DiagLog.h"
#include "exchange/ExchangeContracts.h"
#include "exchange/OrderAmounts.h"
#include "exchange/OrderSigning.h"
#include "exchange/SigningError.h"
#include "exchange/TickSizes.h"
#include "runtime/Json.h"

#include <sodium.h>

#include <cmath>
#include <cstdio>

namespace velkor {

namespace {

std::string fixed(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

SigningError invalidPriceOrSize()
{
    return SigningError("assinatura.precoOuTamanhoInvalido", "Preço ou tamanho inválido — a ordem não foi enviada");
}

} // namespace

std::optional<Side> parseSide(std::string_view text)
{
    if (text == "BUY")
        return Side::Buy;
    if (text == "SELL")
        return Side::Sell;
    return std::nullopt;
}

std::string tokenTail(std::string_view tokenId)
{
    return std::string(tokenId.size() > 6 ? tokenId.substr(tokenId.size() - 6) : tokenId);
}

OrderBuilder::OrderBuilder(const Clock& clock, DiagLog* diag) : m_clock(clock), m_diag(diag), m_salt(&randomSalt) {}

std::uint64_t OrderBuilder::randomSalt(Millis nowMs)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
    std::uint64_t bits = 0;
    randombytes_buf(&bits, sizeof bits);
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so the fraction stays below
    // 1. A fraction of 0.25 at 1,700,000,000,000 ms gives the salt 425,000,000,000.
    const double fraction = static_cast<double>(bits >> 11) / 9007199254740992.0; // [0, 1) with 53 bits
    return static_cast<std::uint64_t>(std::llround(fraction * static_cast<double>(nowMs)));
}

int OrderBuilder::orderVersionFor(const std::optional<std::string>& versao)
{
    if (!versao || *versao == "v1")
        return 2;
    if (*versao == "v2")
        return 3;
    // The version selects the contract the order is signed for, so an unknown text stops the order
    // instead of falling back to a default.
    throw SigningError("assinatura.versaoDesconhecida",
                       "Este mercado usa uma versão da Polymarket que o app ainda não opera (" + *versao + ")", {*versao});
}

SignedOrder OrderBuilder::build(const SigningContext& context, const OrderInput& input, Side side,
                                const crypto::Signer& signer) const
{
    // The tick in the request decides the rounding; the one in the context is only logged for
    // comparison.
    const TickSize* tick = matchTickSize(input.tick);
    if (!tick)
        throw SigningError("Tick de mercado desconhecido (" + json::formatDecimal(input.tick) + ") — a ordem não foi enviada");
    // Recorded ahead of the checks below, so orders they refuse leave an entry too.
    if (m_diag) {
        const double contextTick = std::strtod(context.tickSize.c_str(), nullptr);
        m_diag->record("assinatura.tick", boost::json::object{
                                              {"token", tokenTail(input.tokenId)},
                                              {"tick", tick->text},
                                              {"preco", input.price},
                                              {"lado", sideName(side)},
                                              {"tickContexto", context.tickSize},
                                              {"divergiu", !(std::fabs(contextTick - tick->value) <= 1e-9)},
                                          });
    }
    const int version = orderVersionFor(context.versao);
    if (!crypto::Uint256::fromDecimal(input.tokenId))
        throw SigningError("Token inválido (" + input.tokenId + ") — a ordem não foi enviada");
    // A price is a probability: strictly between 0 and 1.
    if (!std::isfinite(input.price) || !std::isfinite(input.size) || !(input.price > 0 && input.price < 1)
        || !(input.size > 0))
        throw invalidPriceOrSize();

    const RawAmounts raw = rawOrderAmounts(side, input.size, input.price, tick->round);
    // These texts are both what the price check reads back and what goes into the order, so the
    // check covers the amounts actually signed.
    const auto maker = toMicroUnits(raw.maker);
    const auto taker = toMicroUnits(raw.taker);
    if (!maker || !taker)
        throw invalidPriceOrSize();

    // The price check, before anything is built or signed: the amounts must trade at the price asked.
    const double makerUnits = std::strtod(maker->c_str(), nullptr);
    const double takerUnits = std::strtod(taker->c_str(), nullptr);
    // Price is collateral over shares, which sit on opposite sides for a sale and a purchase. Both
    // are micro-units, so no scaling is needed: buying 100 at 0.29 gives 29000000 / 100000000 =
    // 0.29.
    const double effective = side == Side::Sell ? takerUnits / makerUnits : makerUnits / takerUnits;
    // A size that rounds down to zero shares ends here, since the division gives infinity or NaN.
    if (!std::isfinite(effective) || effective <= 0)
        throw invalidPriceOrSize(); // nothing would trade: no shares, or no collateral
    // With a tick of 0.01 the tolerance is 0.0025, so an order asked at 0.555 whose amounts work
    // out to 0.56 is 0.005 off and is refused.
    if (effective >= 1 || std::fabs(effective - input.price) > tick->value / 4) {
        if (m_diag)
            m_diag->record("assinatura.repreco", boost::json::object{
                                                     {"token", tokenTail(input.tokenId)},
                                                     {"lado", sideName(side)},
                                                     {"pedido", input.price},
                                                     {"assinado", fixed(effective, 6)},
                                                     {"tick", tick->text},
                                                 });
        // The message also shows each price as decimal odds, 1 / price: 0.25 reads as 4.00.
        throw SigningError("A ordem sairia em $" + fixed(effective, 3) + " (odd " + fixed(1 / effective, 2) + "), não em $"
                           + fixed(input.price, 3) + " (odd " + fixed(1 / input.price, 2)
                           + ") — nada foi enviado. Reabra a ladder para recarregar o tick do mercado.");
    }

    // One clock reading supplies both the salt and the timestamp.
    const Millis now = m_clock.wallMs();
    SignedOrder order;
    order.salt = m_salt(now);
    order.maker = context.funderAddress;
    // For a deposit wallet the signer field names the funder, although `signer` still produces the
    // signature.
    order.signer = context.signatureType == kDepositWallet ? context.funderAddress : signer.address();
    order.tokenId = input.tokenId;
    order.makerAmount = *maker;
    order.takerAmount = *taker;
    order.side = side;
    order.signatureType = context.signatureType;
    order.timestamp = std::to_string(now);
    order.builder = m_builderCode;
    order.orderVersion = version;
    if (context.signatureType != kDepositWallet && order.signer != signer.address())
        throw SigningError("signer does not match");

    // Signing comes last because it reads the filled-in order; changing a signed field afterwards
    // would invalidate the signature.
    order.signature = signOrder(signer, order, exchangeContract(version, context.negRisk));
    return order;
}

} // namespace velkor
