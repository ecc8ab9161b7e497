import { useState } from 'react';
import { useT } from '../../../lib/i18n';
import { useSplitter } from './splitter';

interface Props {
  visible: boolean;
  height: number;
  onToggle(): void;
  onHeightCommit(height: number): void;
}

/** My orders of this ladder: unmatched and matched columns under a header that hides, shows and resizes the panel. */
export function OrdersPanel({ visible, height, onToggle, onHeightCommit }: Props) {
  const text = useT();
  const r = text.ladder.rodape;
  const [dragged, setDragged] = useState<number | null>(null);
  const splitter = useSplitter({
    height,
    min: 60,
    maxFraction: 0.75,
    onChange: setDragged,
    onCommit: (h) => {
      setDragged(null);
      onHeightCommit(h);
    },
  });
  // The order lifecycle publishes no orders yet: both lists are empty.
  const unmatched = 0;
  const matched = 0;
  return (
    <section className="lw-orders" data-part="orders-panel">
      <div className={`lw-orders-head${visible ? ' lw-splitter' : ''}`} onPointerDown={visible ? splitter.onPointerDown : undefined}>
        <span>{r.resumo(unmatched, matched)}</span>
        <button type="button" className="lw-tool" data-action="toggle-orders" title={visible ? r.ocultarPainel : r.mostrarPainel} onClick={onToggle}>
          {visible ? r.ocultar : r.mostrar}
        </button>
      </div>
      {visible ? (
        <div className="lw-orders-body" style={{ height: dragged ?? height }}>
          <div className="lw-orders-col" data-list="unmatched">
            <div className="lw-orders-title">{r.naoCorrespondidas(unmatched)}</div>
            <div className="lw-orders-none">{text.ladder.nenhuma}</div>
          </div>
          <div className="lw-orders-col" data-list="matched">
            <div className="lw-orders-title">{r.correspondidas(matched)}</div>
            <div className="lw-orders-none">{text.ladder.nenhuma}</div>
          </div>
        </div>
      ) : null}
    </section>
  );
}
