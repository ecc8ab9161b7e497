import { useEffect, useMemo, useState } from 'react';
import { currentLocale, useLang, useT } from '../../../lib/i18n';
import { Icon } from '../../../lib/icons';
import { formatCompact, kHeaderLabels } from '../grid';
import { useConta, useOrdens, type MyFill, type OrderRow } from '../stores/account';
import { usePlantada } from '../stores/merges';
import { formatMoney } from '../stores/result-display';
import { useSplitter } from './splitter';

interface Props {
  /** The window has a token: the lists come from the engine's slices. */
  live: boolean;
  visible: boolean;
  height: number;
  money: boolean;
  onToggle(): void;
  onHeightCommit(height: number): void;
  onCancelOrder(id: string): void;
}

/** "Ns" under a minute, "Nm" under an hour, "Nh" under a day, else "Nd". */
export function formatAge(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86_400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86_400)}d`;
}

const kNoRows: readonly OrderRow[] = [];
const kNoFills: readonly MyFill[] = [];
const kNoStale: ReadonlySet<string> = new Set();

/** My orders of this ladder: unmatched and matched columns under a header that hides, shows and resizes the panel. */
export function OrdersPanel(props: Props) {
  return props.live ? <LiveOrdersPanel {...props} /> : <OrdersPanelView {...props} unmatched={kNoRows} matched={kNoFills} />;
}

function LiveOrdersPanel(props: Props) {
  const rows = useOrdens().rows;
  const fills = useConta()?.myFills ?? kNoFills;
  const matched = useMemo(() => [...fills].sort((a, b) => b.t - a.t), [fills]);
  const staleIds = usePlantada().ordens;
  const stale = useMemo(() => new Set(staleIds), [staleIds]);
  return <OrdersPanelView {...props} unmatched={rows} matched={matched} stale={stale} />;
}

/** Seconds since the epoch, refreshed every second while `ticking`. */
function useNowSeconds(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now() / 1000);
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now() / 1000);
    const timer = setInterval(() => setNow(Date.now() / 1000), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}

function OrdersPanelView({
  visible,
  height,
  money,
  onToggle,
  onHeightCommit,
  onCancelOrder,
  unmatched,
  matched,
  stale = kNoStale,
}: Props & { unmatched: readonly OrderRow[]; matched: readonly MyFill[]; stale?: ReadonlySet<string> }) {
  const text = useT();
  const locale = currentLocale(useLang());
  const r = text.ladder.rodape;
  const a = text.ladder.avisos;
  const [dragged, setDragged] = useState<number | null>(null);
  const splitter = useSplitter({
    height,
    kind: 'orders',
    onChange: setDragged,
    onCommit: (h) => {
      setDragged(null);
      onHeightCommit(h);
    },
  });
  const now = useNowSeconds(visible && (unmatched.length > 0 || matched.length > 0));
  const amount = (shares: number, value: number) => (money ? formatMoney(value, locale) : formatCompact(shares, locale));
  const tag = (lay: boolean) => (
    <span className={`lw-order-tag lw-order-${lay ? 'lay' : 'back'}`}>{lay ? kHeaderLabels.lay : kHeaderLabels.back}</span>
  );
  return (
    <section className="lw-orders" data-part="orders-panel">
      <div className={`lw-orders-head${visible ? ' lw-splitter' : ''}`} onPointerDown={visible ? splitter.onPointerDown : undefined}>
        <span>{r.resumo(unmatched.length, matched.length)}</span>
        <button type="button" className="lw-tool" data-action="toggle-orders" title={visible ? r.ocultarPainel : r.mostrarPainel} onClick={onToggle}>
          {visible ? r.ocultar : r.mostrar}
        </button>
      </div>
      {visible ? (
        <div className="lw-orders-body" style={{ height: dragged ?? splitter.shown }}>
          <div className="lw-orders-col" data-list="unmatched">
            <div className="lw-orders-title">{r.naoCorrespondidas(unmatched.length)}</div>
            {unmatched.length === 0 ? <div className="lw-orders-none">{text.ladder.nenhuma}</div> : null}
            {unmatched.map((o) => (
              <div
                key={o.id}
                className={stale.has(o.id) ? 'lw-order lw-order-stale' : 'lw-order'}
                data-order={o.id}
                data-stale={stale.has(o.id) ? '' : undefined}
                title={stale.has(o.id) ? text.ladder.plantada.velha : undefined}
              >
                {tag(o.isLay)}
                <span className="lw-order-odds">{o.odd.toFixed(2)}</span>
                <span className="lw-order-amount">{amount(o.remaining, o.value)}</span>
                {o.createdAt > 0 ? <span className="lw-order-age">{formatAge(now - o.createdAt)}</span> : null}
                {o.entradaNova ? (
                  <span className="lw-order-entrada" data-tag="entrada" title={a.entradaNovaTagAjuda}>
                    {a.entradaNovaTag}
                  </span>
                ) : null}
                <button type="button" className="lw-order-cancel" data-action="cancel-order" title={text.ladder.cancelarEsta} aria-label={text.ladder.cancelarEsta} onClick={() => onCancelOrder(o.id)}>
                  <Icon name="close" size={9} />
                </button>
              </div>
            ))}
          </div>
          <div className="lw-orders-col" data-list="matched">
            <div className="lw-orders-title">{r.correspondidas(matched.length)}</div>
            {matched.length === 0 ? <div className="lw-orders-none">{text.ladder.nenhuma}</div> : null}
            {matched.map((f, i) => (
              <div key={`${f.t}:${f.token}:${f.side}:${f.size}:${f.price}:${i}`} className="lw-order" data-fill={i}>
                {tag(!f.back)}
                <span className="lw-order-odds">{f.odds > 0 ? f.odds.toFixed(2) : '—'}</span>
                <span className="lw-order-amount">{amount(f.size, f.value)}</span>
                <span className="lw-order-age">{formatAge(now - f.t)}</span>
              </div>
            ))}
          </div>
        </div>
      ) : null}
    </section>
  );
}
