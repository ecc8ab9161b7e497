import { isCrossed, type Touch } from './book';
import { formatOdds, formatVolume } from './formats';
import { toNumber, type PriceGrid, type PriceMap } from './price-grid';

/** Levels per side in the money-weight header. */
export const kWeightLevels = 5;

// Last result per map object, keyed by the options it was computed with: a total is recomputed only when a map is replaced.
function memo<T>(cache: WeakMap<object, { key: string; value: T }>, map: object, key: string, compute: () => T): T {
  const hit = cache.get(map);
  if (hit && hit.key === key) return hit.value;
  const value = compute();
  cache.set(map, { key, value });
  return value;
}

/** The `odd` header with `tituloUltimaOdd`: the odds of the last trade, or null without one. */
export function lastOddTitle(touch: Touch, grid: PriceGrid): string | null {
  const last = touch.last;
  if (last === null || !(last > 0 && last < 1)) return null;
  return formatOdds(last, grid.decimals(last));
}

const kVolumeCache = new WeakMap<object, { key: string; value: number }>();

/** Sum of every traded volume (dollars in money mode). */
export function volumeTotal(volumes: PriceMap | undefined, money: boolean): number {
  if (!volumes) return 0;
  return memo(kVolumeCache, volumes, money ? 'money' : 'shares', () => {
    let total = 0;
    for (const key in volumes) {
      const v = volumes[key];
      if (typeof v === 'number' && Number.isFinite(v)) total += money ? v * toNumber(key) : v;
    }
    return total;
  });
}

export function volumeTitle(volumes: PriceMap | undefined, money: boolean, locale: string): string {
  return formatVolume(volumeTotal(volumes, money), locale);
}

export interface MoneyWeight {
  back: number;
  lay: number;
}

const kWeightCache = new WeakMap<object, WeakMap<object, { key: string; value: MoneyWeight | null }>>();

function levels(map: PriceMap | undefined): [number, number][] {
  const out: [number, number][] = [];
  if (!map) return out;
  for (const key in map) {
    const size = map[key];
    const price = toNumber(key);
    if (typeof size === 'number' && size > 0 && Number.isFinite(price)) out.push([price, size]);
  }
  return out;
}

/** Percent of the money in the 5 best levels of each side (levels past the other side's touch left out unless crossed). */
export function moneyWeight(bids: PriceMap | undefined, asks: PriceMap | undefined, touch: Touch, swapDepth: boolean, money: boolean): MoneyWeight | null {
  const b = bids ?? {};
  const a = asks ?? {};
  let inner = kWeightCache.get(b);
  if (!inner) kWeightCache.set(b, (inner = new WeakMap()));
  const key = `${touch.bestBid}|${touch.bestAsk}|${swapDepth}|${money}`;
  return memo(inner, a, key, () => {
    let bidLevels = levels(b);
    let askLevels = levels(a);
    const allLevels = isCrossed(touch) || bidLevels.length === 0 || askLevels.length === 0;
    if (!allLevels) {
      bidLevels = bidLevels.filter(([p]) => p < touch.bestAsk);
      askLevels = askLevels.filter(([p]) => p > touch.bestBid);
    }
    const best = (list: [number, number][], descending: boolean) =>
      list
        .sort((x, y) => (descending ? y[0] - x[0] : x[0] - y[0]))
        .slice(0, kWeightLevels)
        .reduce((sum, [p, s]) => sum + (money ? s * p : s), 0);
    let backSum = best(bidLevels, true);
    let laySum = best(askLevels, false);
    if (swapDepth) [backSum, laySum] = [laySum, backSum];
    const total = backSum + laySum;
    if (!(total > 0)) return null;
    const back = Math.round((100 * backSum) / total);
    return { back, lay: 100 - back };
  });
}
