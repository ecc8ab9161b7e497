// A small static ladder drawn with the edited settings: the header and nine sample rows.
import type { CSSProperties } from 'react';
import { kColumns, visibleColumns, type ColumnId, type LadderLayout } from './layout';
import { ladderSkinVars } from './skin-vars';
import type { LadderSkin } from './skin';

type PreviewLayout = Pick<LadderLayout, 'order' | 'hidden' | 'swapDepth' | 'invertOdds' | 'tituloUltimaOdd' | 'tituloVolumeTotal' | 'tituloPesoDinheiro'>;

interface SampleRow {
  price: number;
  bids: number;
  asks: number;
  vol: number;
  trend: number;
  pnl: number;
  mine?: 'back' | 'lay';
  ltp?: boolean;
}

/** Odds 2.08 down to 1.72; bids above the last trade, asks below, one back and one lay order of mine. */
const kSampleRows: readonly SampleRow[] = [
  { price: 0.48, bids: 120, asks: 0, vol: 40, trend: 0, pnl: 12.4 },
  { price: 0.49, bids: 310, asks: 0, vol: 210, trend: 1, pnl: 9.85 },
  { price: 0.5, bids: 540, asks: 0, vol: 560, trend: 2, pnl: 7.2, mine: 'back' },
  { price: 0.51, bids: 75, asks: 0, vol: 1320, trend: 3, pnl: 4.6, ltp: true },
  { price: 0.52, bids: 0, asks: 260, vol: 890, trend: 2, pnl: 2.05 },
  { price: 0.53, bids: 0, asks: 410, vol: 330, trend: 1, pnl: -0.4, mine: 'lay' },
  { price: 0.54, bids: 0, asks: 95, vol: 120, trend: 0, pnl: -2.8 },
  { price: 0.56, bids: 0, asks: 730, vol: 60, trend: 1, pnl: -5.4 },
  { price: 0.58, bids: 0, asks: 180, vol: 10, trend: 0, pnl: -8.1 },
];

const kHeader: Readonly<Record<ColumnId, string>> = { trend: '', pnl: 'P&L', mybets: 'MIN', lay: 'LAY', odd: 'ODD', back: 'BACK', vol: 'VOL', bar: '' };

const odds = (price: number) => (1 / price).toFixed(2);
const compact = (n: number) => (n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(n));

function track(id: ColumnId): string {
  const spec = kColumns.find((c) => c.id === id)!;
  return spec.fixedPx !== undefined ? `${spec.fixedPx}px` : `minmax(${spec.minPx}px,${spec.weight}fr)`;
}

function headerText(id: ColumnId, layout: PreviewLayout): string {
  const bidMoney = kSampleRows.reduce((sum, r) => sum + r.bids * r.price, 0);
  const askMoney = kSampleRows.reduce((sum, r) => sum + r.asks * (1 - r.price), 0);
  const backShare = Math.round((100 * (layout.swapDepth ? askMoney : bidMoney)) / (bidMoney + askMoney));
  if (id === 'odd' && layout.tituloUltimaOdd) return `ODD ${odds(kSampleRows.find((r) => r.ltp)!.price)}`;
  if (id === 'vol' && layout.tituloVolumeTotal) return `VOL ${compact(kSampleRows.reduce((sum, r) => sum + r.vol, 0))}`;
  if (id === 'back' && layout.tituloPesoDinheiro) return `BACK ${backShare}%`;
  if (id === 'lay' && layout.tituloPesoDinheiro) return `LAY ${100 - backShare}%`;
  return kHeader[id];
}

function Cell({ id, row, layout }: { id: ColumnId; row: SampleRow; layout: PreviewLayout }) {
  const backDepth = layout.swapDepth ? row.asks : row.bids;
  const layDepth = layout.swapDepth ? row.bids : row.asks;
  switch (id) {
    case 'trend':
      return <span className="lp-cell lp-trend">{'▏'.repeat(row.trend)}</span>;
    case 'pnl':
      return <span className={`lp-cell lp-pnl ${row.pnl >= 0 ? 'lp-profit' : 'lp-loss'}`}>{row.pnl.toFixed(2)}</span>;
    case 'mybets':
      return <span className={`lp-cell lp-mybets${row.mine ? ` lp-mine-${row.mine}` : ''}`}>{row.mine ? '25' : ''}</span>;
    case 'lay':
      return <span className={`lp-cell lp-lay${layDepth ? ' lp-lit' : ''}`}>{layDepth || ''}</span>;
    case 'odd':
      return <span className={`lp-cell lp-odd${row.ltp ? ' lp-ltp' : ''}`}>{odds(row.price)}</span>;
    case 'back':
      return <span className={`lp-cell lp-back${backDepth ? ' lp-lit' : ''}`}>{backDepth || ''}</span>;
    case 'vol':
      return <span className="lp-cell lp-vol">{compact(row.vol)}</span>;
    case 'bar':
      return <span className={`lp-cell lp-bar ${row.price <= 0.51 ? 'lp-bar-up' : 'lp-bar-dn'}`} />;
  }
}

export interface LadderPreviewProps {
  layout: PreviewLayout;
  skin: LadderSkin;
  title: string;
  /** Shows a selection header above the grid. */
  selection?: string;
}

/** The edited skin is set on the preview itself, so it shows whatever the window's theme. */
export function LadderPreview({ layout, skin, title, selection }: LadderPreviewProps) {
  const columns = visibleColumns(layout);
  const rows = layout.invertOdds ? [...kSampleRows].reverse() : kSampleRows;
  const style = { ...ladderSkinVars(skin), '--lp-columns': columns.map(track).join(' ') } as CSSProperties;
  return (
    <figure className="ladder-preview" aria-label={title} style={style}>
      {selection !== undefined ? <div className="lp-selection">{selection}</div> : null}
      <div className="lp-header lp-row" data-columns={columns.join(',')}>
        {columns.map((id) => (
          <span key={id} className="lp-cell lp-head" data-col={id}>
            {headerText(id, layout)}
          </span>
        ))}
      </div>
      {rows.map((row) => (
        <div key={row.price} className="lp-row" data-odds={odds(row.price)}>
          {columns.map((id) => (
            <Cell key={id} id={id} row={row} layout={layout} />
          ))}
        </div>
      ))}
    </figure>
  );
}
