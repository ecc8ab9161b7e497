import { toNumber, type PriceGrid } from './price-grid';

export interface TrendTick {
  /** 0 (oldest) to 9 (newest); the tick sits at (slot + 0.5) × 10 % of the cell width. */
  slot: number;
  dir: number;
}

export const kTrendRuns = 10;

const kCache = new WeakMap<object, WeakMap<PriceGrid, Map<number, TrendTick[]>>>();

/** The `trend` ticks by row: the last 10 runs of trades per row (a run of trades in one row counts once, as its first). */
export function trendTicks(history: readonly { price: string | number; dir: number }[] | undefined, grid: PriceGrid): Map<number, TrendTick[]> {
  if (!history) return new Map();
  let byGrid = kCache.get(history);
  if (!byGrid) kCache.set(history, (byGrid = new WeakMap()));
  const cached = byGrid.get(grid);
  if (cached) return cached;
  const runs: { row: number; dir: number }[] = [];
  for (const trade of history) {
    const price = toNumber(trade.price);
    if (!(price > 0 && price < 1)) continue;
    const row = grid.snap(price);
    if (runs.length && runs[runs.length - 1].row === row) continue;
    runs.push({ row, dir: Math.sign(trade.dir) || 0 });
  }
  const rows = new Map<number, TrendTick[]>();
  runs.slice(-kTrendRuns).forEach((run, slot) => {
    const ticks = rows.get(run.row);
    if (ticks) ticks.push({ slot, dir: run.dir });
    else rows.set(run.row, [{ slot, dir: run.dir }]);
  });
  byGrid.set(grid, rows);
  return rows;
}

/** A row's ticks as one comparable text ("slot:dir,…"), so a row re-renders only when its own ticks change. */
export function trendKey(ticks: readonly TrendTick[] | undefined): string {
  return ticks ? ticks.map((t) => `${t.slot}:${t.dir}`).join(',') : '';
}

export function parseTrendKey(key: string): TrendTick[] {
  if (!key) return [];
  return key.split(',').map((part) => {
    const [slot, dir] = part.split(':');
    return { slot: Number(slot), dir: Number(dir) };
  });
}
