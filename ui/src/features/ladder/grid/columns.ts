import { kColumns, type ColumnId } from '../../../lib/ladder-settings';

/** Header texts; `trend` shows an icon and `bar` nothing. */
export const kHeaderLabels: Readonly<Record<ColumnId, string>> = {
  trend: '',
  pnl: 'P&L',
  mybets: 'MIN',
  lay: 'LAY',
  odd: 'ODD',
  back: 'BACK',
  vol: 'VOL',
  bar: '',
};

/** One track per column, shared by the header and the rows. */
export function gridTemplate(columns: readonly ColumnId[]): string {
  return columns
    .map((id) => {
      const spec = kColumns.find((c) => c.id === id)!;
      return spec.fixedPx !== undefined ? `${spec.fixedPx}px` : `minmax(${spec.minPx}px,${spec.weight}fr)`;
    })
    .join(' ');
}
