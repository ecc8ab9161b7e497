export type ColumnId = 'trend' | 'pnl' | 'mybets' | 'lay' | 'odd' | 'back' | 'vol' | 'bar';

export interface ColumnSpec {
  /** Header text; `trend` shows an icon and `bar` nothing. */
  label: string;
  /** Track minimum in px and flex weight; `bar` is a fixed track. */
  min: number;
  weight: number;
}

export const kColumnIds: readonly ColumnId[] = ['trend', 'pnl', 'mybets', 'lay', 'odd', 'back', 'vol', 'bar'];

export const kColumns: Readonly<Record<ColumnId, ColumnSpec>> = {
  trend: { label: '', min: 18, weight: 0.9 },
  pnl: { label: 'P&L', min: 24, weight: 1.1 },
  mybets: { label: 'MIN', min: 20, weight: 1 },
  lay: { label: 'LAY', min: 22, weight: 1.05 },
  odd: { label: 'ODD', min: 32, weight: 1.3 },
  back: { label: 'BACK', min: 22, weight: 1.05 },
  vol: { label: 'VOL', min: 18, weight: 0.8 },
  bar: { label: '', min: 8, weight: 0 },
};

export const kBarWidthPx = 8;

const isColumn = (id: string): id is ColumnId => (kColumnIds as readonly string[]).includes(id);

/** The shown columns: the layout's order (known ids, once each) minus its hidden ones; `odd` is never hidden. */
export function visibleColumns(order: readonly string[], hidden: readonly string[]): ColumnId[] {
  const seen = new Set<ColumnId>();
  for (const id of order) if (isColumn(id) && (id === 'odd' || !hidden.includes(id))) seen.add(id);
  if (!seen.has('odd')) seen.add('odd');
  return [...seen];
}

/** One track per column, shared by the header and the rows. */
export function gridTemplate(columns: readonly ColumnId[]): string {
  return columns.map((id) => (id === 'bar' ? `${kBarWidthPx}px` : `minmax(${kColumns[id].min}px,${kColumns[id].weight}fr)`)).join(' ');
}
