#pragma once

namespace velkor {

class BridgeHost;

// The ladder's trade and cancel intents (ladder_handle_trade, ladder_cancel_orders_at, ladder_cancel_order,
// ladder_cancel_all, ladder_cancel_back, ladder_cancel_lay, ladder_close_at_price, ladder_close_market):
// arguments checked, then refused with "ladder.avisos.envioIndisponivel" until the order lifecycle answers them.
void registerLadderIntentCommands(BridgeHost& host);

} // namespace velkor
