import { isCrossed, type Touch } from './book';

export interface RowDepth {
  /** What the `back` cell shows (shares, or dollars in money mode). */
  back: number;
  /** What the `lay` cell shows. */
  lay: number;
}

/** A row's depth cells: a level on the wrong side of an uncrossed spread is hidden; `swapDepth` exchanges the sides. */
export function rowDepth(bid: number, ask: number, price: number, touch: Touch, swapDepth: boolean, money: boolean): RowDepth {
  let b = bid;
  let a = ask;
  if (!isCrossed(touch)) {
    if (touch.bestAsk > 0 && price >= touch.bestAsk) b = 0;
    if (touch.bestBid > 0 && price <= touch.bestBid) a = 0;
  }
  if (swapDepth) [b, a] = [a, b];
  return money ? { back: b * price, lay: a * price } : { back: b, lay: a };
}

/** Width of a depth bar in percent of the cell: full at 5000 shares or 2500 dollars. */
export function depthBarPercent(value: number, money: boolean): number {
  if (!(value > 0)) return 0;
  return Math.min(100, (value / (money ? 2500 : 5000)) * 100);
}
