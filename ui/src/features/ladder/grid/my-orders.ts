import { toNumber, type PriceGrid } from './price-grid';

export type Side = 'back' | 'lay';

/** An open order of the user as the window holds it (prices and sizes as numbers or decimal text). */
export interface OpenOrder {
  id: string;
  tokenId: string;
  side: 'BUY' | 'SELL';
  price: number | string;
  originalSize: number | string;
  sizeMatched: number | string;
}

/** A trade intent still being placed; `shares` is null until the placement knows it. */
export interface ClickInFlight {
  id: string;
  price: number;
  side: Side;
  shares: number | null;
  /** Milliseconds (the window's clock) when the intent was made. */
  time: number;
}

export interface RowOrders {
  backSize: number;
  laySize: number;
  backIds: string[];
  layIds: string[];
}

export interface RowClicks {
  back: number;
  lay: number;
  cliquesBack: number;
  cliquesLay: number;
}

/** Orders with fewer shares left than this stay off the ladder. */
export const kMinShownShares = 5;
/** A click record older than this is dropped when the next one is added. */
export const kClickLifetimeMs = 20_000;

/** My unmatched orders of the token and its opposite, by row; the opposite token's price p sits at row 1 - p. */
export function ordersByRow(
  orders: readonly OpenOrder[],
  tokenId: string,
  oppTokenId: string | null | undefined,
  grid: PriceGrid,
): Map<number, RowOrders> {
  const rows = new Map<number, RowOrders>();
  for (const order of orders) {
    const primary = order.tokenId === tokenId;
    const opposite = !primary && !!oppTokenId && order.tokenId === oppTokenId;
    if (!primary && !opposite) continue;
    const left = toNumber(order.originalSize) - toNumber(order.sizeMatched);
    const price = toNumber(order.price);
    if (!(left >= kMinShownShares) || !(price > 0 && price < 1)) continue;
    const isLay = (order.side === 'SELL') !== opposite;
    const row = grid.snap(opposite ? 1 - price : price);
    let entry = rows.get(row);
    if (!entry) rows.set(row, (entry = { backSize: 0, laySize: 0, backIds: [], layIds: [] }));
    if (isLay) {
      entry.laySize += left;
      entry.layIds.push(order.id);
    } else {
      entry.backSize += left;
      entry.backIds.push(order.id);
    }
  }
  return rows;
}

/** The click list with `record` added and the records older than 20 000 ms at its time dropped. */
export function addClick(records: readonly ClickInFlight[], record: ClickInFlight): ClickInFlight[] {
  return [...records.filter((r) => record.time - r.time <= kClickLifetimeMs), record];
}

export function clicksByRow(records: readonly ClickInFlight[], grid: PriceGrid): Map<number, RowClicks> {
  const rows = new Map<number, RowClicks>();
  for (const record of records) {
    if (!(record.price > 0 && record.price < 1)) continue;
    const row = grid.snap(record.price);
    let entry = rows.get(row);
    if (!entry) rows.set(row, (entry = { back: 0, lay: 0, cliquesBack: 0, cliquesLay: 0 }));
    const shares = record.shares !== null && Number.isFinite(record.shares) ? record.shares : 0;
    if (record.side === 'back') {
      entry.back += shares;
      entry.cliquesBack += 1;
    } else {
      entry.lay += shares;
      entry.cliquesLay += 1;
    }
  }
  return rows;
}

export interface RowMarks {
  mineBack: boolean;
  mineLay: boolean;
  vooBack: boolean;
  vooLay: boolean;
  /** Back order shares, else lay order shares, else in-flight back, else in-flight lay; dollars in money mode; 0 for none. */
  shown: number;
}

export const kNoMarks: RowMarks = { mineBack: false, mineLay: false, vooBack: false, vooLay: false, shown: 0 };

export function rowMarks(orders: RowOrders | undefined, clicks: RowClicks | undefined, price: number, money: boolean): RowMarks {
  const mineBack = !!orders && orders.backIds.length > 0;
  const mineLay = !!orders && orders.layIds.length > 0;
  const vooBack = !mineBack && !!clicks && clicks.cliquesBack > 0;
  const vooLay = !mineLay && !!clicks && clicks.cliquesLay > 0;
  if (!mineBack && !mineLay && !vooBack && !vooLay) return kNoMarks;
  const shares = (orders?.backSize || orders?.laySize || clicks?.back || clicks?.lay) ?? 0;
  return { mineBack, mineLay, vooBack, vooLay, shown: money ? shares * price : shares };
}
