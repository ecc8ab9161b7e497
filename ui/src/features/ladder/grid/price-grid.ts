/** A book map as the `book` slice carries it: canonical decimal price text → value (a removed level may read null). */
export type PriceMap = Readonly<Record<string, number | null | undefined>>;

/** Canonical decimal text of a price (6 decimals at most, no trailing zeros): "0.5", never "0.50". */
export function priceText(price: number): string {
  if (!Number.isFinite(price)) return 'NaN';
  const text = round6(price).toFixed(6).replace(/\.?0+$/, '');
  return text === '-0' ? '0' : text;
}

export function round6(x: number): number {
  return Math.round(x * 1e6) / 1e6;
}

/** A number from slice text or number; NaN for anything else. */
export function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

// One tick index → value table per map version (the slice replaces a map object whenever one of its levels changes).
const kTickTables = new WeakMap<object, Map<number, Map<number, number>>>();

function tickTable(map: PriceMap, n: number): Map<number, number> {
  let byN = kTickTables.get(map);
  if (!byN) kTickTables.set(map, (byN = new Map()));
  let table = byN.get(n);
  if (table) return table;
  table = new Map();
  for (const key in map) {
    const value = map[key];
    if (typeof value !== 'number' || !Number.isFinite(value)) continue;
    const exact = Number(key) * n;
    const k = Math.round(exact);
    // A level off the grid's ticks (left from an older tick size) belongs to no row.
    if (!Number.isFinite(exact) || Math.abs(exact - k) > 1e-6) continue;
    table.set(k, (table.get(k) ?? 0) + value);
  }
  byN.set(n, table);
  return table;
}

/** The ladder's rows for a tick size: fine single-tick rows at both ends, groups of `r` ticks between them. */
export class PriceGrid {
  /** Ticks in the unit interval. */
  readonly n: number;
  /** Ticks per grouped row. */
  readonly r: number;
  /** Highest tick of the fine lower zone (`i`). */
  readonly fineLow: number;
  /** Lowest tick of the fine upper zone (`a`). */
  readonly fineHigh: number;
  /** Row prices, ascending (highest odds first). */
  readonly prices: readonly number[];

  constructor(tickSize: number, groupTicks: boolean) {
    const t = Number.isFinite(tickSize) && tickSize > 0 ? tickSize : 0.01;
    this.n = Math.max(1, Math.round(1 / t));
    this.r = groupTicks ? Math.max(1, Math.round(this.n / 100)) : 1;
    this.fineLow = Math.min(this.r - 1, this.n - 1);
    this.fineHigh = Math.min(99 * this.r, this.n - 1);
    const ticks: number[] = [];
    for (let k = 1; k <= this.fineLow; k++) ticks.push(k);
    for (let k = this.r; k < this.fineHigh; k += this.r) if (k > this.fineLow) ticks.push(k);
    for (let k = Math.max(this.fineHigh, this.fineLow + 1, 1); k <= this.n - 1; k++) ticks.push(k);
    this.prices = ticks.map((k) => this.priceAt(k));
  }

  /** The price of tick `k`, as the same number parsing its canonical text gives. */
  priceAt(k: number): number {
    return round6(k / this.n);
  }

  tickOf(price: number): number {
    return Math.round(price * this.n);
  }

  private isFine(k: number): boolean {
    return k <= this.fineLow || k >= this.fineHigh;
  }

  /** The row that holds `price`. */
  snap(price: number): number {
    const k = Math.min(this.n - 1, Math.max(1, this.tickOf(price)));
    return this.priceAt(this.isFine(k) ? k : Math.floor(k / this.r) * this.r);
  }

  /** Ticks covered by the row starting at `rowPrice`; a group never reaches into the fine upper zone. */
  span(rowPrice: number): number {
    const k = this.tickOf(rowPrice);
    return this.isFine(k) ? 1 : Math.max(1, Math.min(this.r, this.fineHigh - k));
  }

  covers(rowPrice: number, price: number): boolean {
    const row = this.tickOf(rowPrice);
    const k = this.tickOf(price);
    return k >= row && k < row + this.span(rowPrice);
  }

  /** Sum of the map's values over the row's ticks. */
  sum(map: PriceMap | undefined | null, rowPrice: number): number {
    if (!map) return 0;
    const table = tickTable(map, this.n);
    const k = this.tickOf(rowPrice);
    const span = this.span(rowPrice);
    if (span === 1) return table.get(k) ?? 0;
    let total = 0;
    for (let j = k; j < k + span; j++) total += table.get(j) ?? 0;
    return total;
  }

  /** The row's trade direction: a group takes the direction of its highest-volume tick that has one. */
  dirOf(dirs: PriceMap | undefined | null, volumes: PriceMap | undefined | null, rowPrice: number): number {
    if (!dirs) return 0;
    const dirTable = tickTable(dirs, this.n);
    const k = this.tickOf(rowPrice);
    const span = this.span(rowPrice);
    if (span === 1) return Math.sign(dirTable.get(k) ?? 0);
    const volTable = volumes ? tickTable(volumes, this.n) : new Map<number, number>();
    let best = 0;
    let bestVolume = -Infinity;
    for (let j = k; j < k + span; j++) {
      const dir = Math.sign(dirTable.get(j) ?? 0);
      if (dir === 0) continue;
      const volume = volTable.get(j) ?? 0;
      if (volume > bestVolume) {
        best = dir;
        bestVolume = volume;
      }
    }
    return best;
  }

  /** Decimals of the odds shown for `price`: 3 on a single-tick row of a finer-than-cent grid, else 2. */
  decimals(price: number): number {
    return this.n > 100 && this.span(this.snap(price)) === 1 ? 3 : 2;
  }

  /** Index in `rows` of the row nearest to `price` (the first on a tie); -1 for an empty list. */
  static nearest(rows: readonly number[], price: number): number {
    let best = -1;
    let bestDistance = Infinity;
    rows.forEach((p, i) => {
      const d = Math.abs(p - price);
      if (d < bestDistance - 1e-12) {
        best = i;
        bestDistance = d;
      }
    });
    return best;
  }
}
