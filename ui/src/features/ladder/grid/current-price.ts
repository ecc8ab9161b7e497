import type { Touch } from './book';
import { round6 } from './price-grid';

/** The mid of a valid book rounded to the tick, else null. */
export function roundedMid(touch: Touch): number | null {
  const { bestBid: bid, bestAsk: ask, tick } = touch;
  if (!(bid > 0 && ask < 1 && bid < ask)) return null;
  return round6(Math.round((bid + ask) / 2 / tick) * tick);
}

/** The price the last-traded marker and the `bar` column follow. */
export function currentPrice(touch: Touch): number | null {
  if (touch.last !== null && touch.last > 0 && touch.last < 1) return touch.last;
  return roundedMid(touch) ?? touch.last;
}

/** Where centring aims: the rounded mid of a valid book, else the current price. */
export function centreTarget(touch: Touch): number | null {
  return roundedMid(touch) ?? currentPrice(touch);
}
