import { toNumber, type PriceMap } from './price-grid';

/** The `book` slice as the engine publishes it (prices as canonical decimal text, sizes as numbers). */
export interface BookValue {
  bids?: PriceMap;
  asks?: PriceMap;
  volumeByPrice?: PriceMap;
  tradeDirByPrice?: PriceMap;
  tradeHistory?: readonly { price: string | number; dir: number }[];
  bestBid?: string | number;
  bestAsk?: string | number;
  tickSize?: string | number;
  lastTradePrice?: string | number | null;
  bookStatus?: 'offline' | 'connecting' | 'resync' | 'live';
  cruzadoNaFonte?: boolean;
  isConnected?: boolean;
}

/** The book's touch prices as numbers (best bid 0 and best ask 1 when absent, last trade null). */
export interface Touch {
  bestBid: number;
  bestAsk: number;
  last: number | null;
  tick: number;
}

export function touchOf(book: BookValue | undefined): Touch {
  const bid = toNumber(book?.bestBid);
  const ask = toNumber(book?.bestAsk);
  const last = book?.lastTradePrice == null ? NaN : toNumber(book.lastTradePrice);
  const tick = toNumber(book?.tickSize);
  return {
    bestBid: Number.isFinite(bid) ? bid : 0,
    bestAsk: Number.isFinite(ask) ? ask : 1,
    last: Number.isFinite(last) ? last : null,
    tick: Number.isFinite(tick) && tick > 0 ? tick : 0.01,
  };
}

/** Best bid and best ask both set and the ask at or below the bid. */
export function isCrossed(touch: Pick<Touch, 'bestBid' | 'bestAsk'>): boolean {
  return touch.bestBid > 0 && touch.bestAsk > 0 && touch.bestAsk <= touch.bestBid;
}
