#pragma once

#include "Exchange.h"

#include <string>

namespace velkor::sim::wire {

// The exchange's order-book JSON for one token (`/book`): `market`, `asset_id`, `timestamp`, `hash`, `bids`
// (ascending) and `asks` (descending) as {price, size} texts, `min_order_size`, `tick_size`, `neg_risk`,
// `last_trade_price`. `crossed` adds a bid above the best ask (the crossed-snapshot fault).
std::string restBook(const Exchange& exchange, TokenRef ref, bool crossed = false);
// The market channel's `book` event for one token.
std::string bookEvent(const Exchange& exchange, TokenRef ref);
// The relay's snapshot event: `orderbook_update` with `snapshot` true.
std::string relaySnapshot(const Exchange& exchange, TokenRef ref);
// {"price":"0.55","size":"10"}
void appendLevel(std::string& out, Pips price, Micros size);

} // namespace velkor::sim::wire
