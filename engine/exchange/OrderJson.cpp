/*
 * Writes one signed order as either of two JSON bodies: a nested one with camelCase names and an
 * owner, or a flat one with snake_case names. Both carry the order's values as they were signed,
 * because a signature only verifies against the same values. The order version appears in neither.
 */
#include "exchange/OrderJson.h"

#include "runtime/Json.h"

namespace velkor {

boost::json::object orderObject(const SignedOrder& order)
{
    boost::json::object o;
    // A JSON number here, while serverOrderBody sends the salt as text; the two are not
    // interchangeable.
    o["salt"] = order.salt;
    o["maker"] = order.maker.checksummed();
    o["signer"] = order.signer.checksummed();
    o["tokenId"] = order.tokenId;
    o["makerAmount"] = order.makerAmount;
    o["takerAmount"] = order.takerAmount;
    o["side"] = sideName(order.side);
    o["signatureType"] = order.signatureType;
    o["timestamp"] = order.timestamp;
    o["expiration"] = order.expiration;
    o["metadata"] = crypto::toHex(order.metadata);
    o["builder"] = crypto::toHex(order.builder);
    o["signature"] = order.signature;
    return o;
}

std::string placeOrderBody(const SignedOrder& order, std::string_view owner)
{
    boost::json::object body;
    body["deferExec"] = false;
    body["postOnly"] = false;
    body["order"] = orderObject(order);
    body["owner"] = owner;
    // Fixed, since SignedOrder's fields as used here include no order type.
    body["orderType"] = "GTC";
    return json::write(body);
}

std::string serverOrderBody(const SignedOrder& order)
{
    boost::json::object o;
    o["salt"] = std::to_string(order.salt);
    o["maker"] = order.maker.checksummed();
    o["signer"] = order.signer.checksummed();
    // Names here must be kept in step with orderObject by hand, as nothing is shared between them.
    o["token_id"] = order.tokenId;
    o["maker_amount"] = order.makerAmount;
    o["taker_amount"] = order.takerAmount;
    o["side"] = sideName(order.side);
    o["signature_type"] = order.signatureType;
    o["timestamp"] = order.timestamp;
    o["metadata"] = crypto::toHex(order.metadata);
    o["builder"] = crypto::toHex(order.builder);
    o["expiration"] = order.expiration;
    o["signature"] = order.signature;
    o["order_type"] = "GTC";
    o["post_only"] = false;
    return json::write(o);
}

} // namespace velkor
