// The chart's arithmetic: ranges, buckets, the odds axis, grid steps and labels. No drawing, no clock.
import { formatVolume } from '../grid/formats';

/** One trade on this token's prices: time in seconds, price in (0, 1), size in shares. */
export type ChartPoint = readonly [t: number, price: number, size: number];

export type ChartRange = '15m' | '1h' | '6h' | 'tudo';

/** The range buttons in order, with their length in seconds (0: everything). */
export const kRanges: readonly (readonly [ChartRange, number])[] = [
  ['15m', 900],
  ['1h', 3600],
  ['6h', 21_600],
  ['tudo', 0],
];

export const kBucketSizes = [60, 120, 300, 600, 900, 1800, 3600, 7200, 14_400, 21_600, 43_200, 86_400] as const;

/** More buckets than this (timestamps far apart or not in seconds) keep only the newest ones. */
export const kMaxBuckets = 5000;

export interface Bucket {
  /** Start of the bucket, seconds. */
  t: number;
  price: number;
  /** Shares, or shares × price in money mode. */
  volume: number;
}

/** Range start in seconds: the last refresh (else now) minus the range; 0 for everything. */
export function rangeStart(range: ChartRange, atualizadoMs: number | null, nowMs: number): number {
  const length = kRanges.find(([r]) => r === range)?.[1] ?? 0;
  if (length === 0) return 0;
  const refMs = atualizadoMs !== null && Number.isFinite(atualizadoMs) ? atualizadoMs : nowMs;
  return Math.max(0, refMs / 1000 - length);
}

/** The first bucket size >= max(60, span) / 100, where span runs from the range start (else the first time) to the last. */
export function bucketSize(firstT: number, lastT: number, start: number): number {
  const span = lastT - (start > 0 ? start : firstT);
  const wanted = Math.max(60, span) / 100;
  return kBucketSizes.find((size) => size >= wanted) ?? 86_400;
}

export interface BucketSeries {
  buckets: Bucket[];
  /** Seconds per bucket; 0 when there are no buckets. */
  size: number;
}

/**
 * The points from `start` on (all when start is 0), summed per bucket. An empty bucket carries the price
 * before it, starting from the last point before the range (else the first point); the last bucket takes
 * `lastTradePrice` when that lies in (0, 1). Points must be sorted by time.
 */
export function buildBuckets(points: readonly ChartPoint[], start: number, money: boolean, lastTradePrice: number | null): BucketSeries {
  const from = start > 0 ? firstIndexAtOrAfter(points, start) : 0;
  if (from >= points.length) return { buckets: [], size: 0 };
  const lastT = points[points.length - 1][0];
  const size = bucketSize(points[from][0], lastT, start);
  const begin = start > 0 ? start : points[from][0];
  const lastBucket = Math.floor(lastT / size) * size;
  const firstBucket = Math.max(Math.floor(begin / size) * size, lastBucket - (kMaxBuckets - 1) * size);
  const count = Math.round((lastBucket - firstBucket) / size) + 1;
  const buckets: Bucket[] = [];
  let carried = from > 0 ? points[from - 1][1] : points[0][1];
  let i = from;
  // Points before the first kept bucket only set the carried price.
  for (; i < points.length && points[i][0] < firstBucket; i += 1) carried = points[i][1];
  for (let k = 0; k < count; k += 1) {
    const t = firstBucket + k * size;
    const end = t + size;
    let volume = 0;
    for (; i < points.length && points[i][0] < end; i += 1) {
      const [, price, shares] = points[i];
      volume += money ? shares * price : shares;
      carried = price;
    }
    buckets.push({ t, price: carried, volume });
  }
  if (lastTradePrice !== null && lastTradePrice > 0 && lastTradePrice < 1) buckets[buckets.length - 1].price = lastTradePrice;
  return { buckets, size };
}

function firstIndexAtOrAfter(points: readonly ChartPoint[], t: number): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid][0] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function oddsOf(price: number): number {
  return 1 / Math.min(0.999, Math.max(0.001, price));
}

export interface OddsAxis {
  lo: number;
  hi: number;
}

/** The buckets' odds range widened by max(8% of it, 1% of the largest), the lower bound not below 1. */
export function oddsAxis(buckets: readonly Bucket[]): OddsAxis {
  let min = Infinity;
  let max = -Infinity;
  for (const b of buckets) {
    const odds = oddsOf(b.price);
    min = Math.min(min, odds);
    max = Math.max(max, odds);
  }
  const pad = Math.max(0.08 * (max - min), 0.01 * max);
  return { lo: Math.max(1, min - pad), hi: max + pad };
}

const kNiceFactors = [1, 2, 2.5, 5, 10];

/** The smallest of 1, 2, 2.5, 5, 10 × 10^k that is >= `raw`. */
export function niceStep(raw: number): number {
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const f of kNiceFactors) {
    const step = roundSignificant(f * power);
    if (step >= raw * (1 - 1e-12)) return step;
  }
  return roundSignificant(10 * power);
}

function roundSignificant(x: number): number {
  return Number(x.toPrecision(12));
}

/** Grid line values inside the axis, at a nice step for max(2, floor(plotHeight / 28)) lines. */
export function gridLines(axis: OddsAxis, plotHeight: number): number[] {
  const count = Math.max(2, Math.floor(plotHeight / 28));
  const step = niceStep((axis.hi - axis.lo) / count);
  const lines: number[] = [];
  for (let k = Math.ceil(axis.lo / step - 1e-9); k * step <= axis.hi + 1e-9; k += 1) lines.push(roundSignificant(k * step));
  return lines;
}

/** Odds with 2 decimals below 10, 1 below 100, else none. */
export function oddsLabel(odds: number): string {
  return odds.toFixed(odds < 10 ? 2 : odds < 100 ? 1 : 0);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "HH:MM" in local time, or "DD/MM HH:MM" when the data spans more than a day. */
export function formatTime(seconds: number, beyondDay: boolean): string {
  const d = new Date(seconds * 1000);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return beyondDay ? `${two(d.getDate())}/${two(d.getMonth() + 1)} ${hm}` : hm;
}

/** Whether the buckets span more than a day (time labels then carry the date and sit 80 px apart). */
export function spansBeyondDay(buckets: readonly Bucket[]): boolean {
  return buckets.length > 1 && buckets[buckets.length - 1].t - buckets[0].t > 86_400;
}

/** Indices of the buckets that get a time label: 2 to 5, one per 50 px (80 px beyond a day), evenly spaced. */
export function timeLabelIndices(bucketCount: number, plotWidth: number, beyondDay: boolean): number[] {
  if (bucketCount <= 0) return [];
  const wanted = Math.min(5, Math.max(2, Math.floor(plotWidth / (beyondDay ? 80 : 50))));
  const n = Math.min(wanted, bucketCount);
  if (n === 1) return [0];
  const out: number[] = [];
  for (let j = 0; j < n; j += 1) out.push(Math.round((j * (bucketCount - 1)) / (n - 1)));
  return out;
}

/** Bucket length without "/barra": "{n}d", "{n}h" or "{n}min". */
export function bucketLengthText(seconds: number): string {
  if (seconds >= 86_400 && seconds % 86_400 === 0) return `${seconds / 86_400}d`;
  if (seconds >= 3600 && seconds % 3600 === 0) return `${seconds / 3600}h`;
  return `${Math.round(seconds / 60)}min`;
}

/** The range's total volume in the volume format ("0" when none). */
export function rangeVolumeText(buckets: readonly Bucket[], locale: string): string {
  return formatVolume(buckets.reduce((sum, b) => sum + b.volume, 0), locale) || '0';
}
