import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { clampPanel, splitterHeight, type PanelKind } from '../stores/window-size';

/**
 * A header that resizes the panel below it: dragging sets the height to the start height plus the upward
 * movement, clamped to the panel's limits; `onCommit` runs on release with that clamped height. `shown` is the
 * stored height clamped to the window as it is now.
 */
export function useSplitter(options: { height: number; kind: PanelKind; onChange(h: number): void; onCommit(h: number): void }) {
  const drag = useRef<{ startY: number; startH: number; last: number } | null>(null);
  const shown = clampPanel(options.kind, options.height, window.innerHeight);
  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    e.preventDefault();
    drag.current = { startY: e.clientY, startH: shown, last: shown };
    const move = (ev: PointerEvent) => {
      if (!drag.current) return;
      const h = splitterHeight(options.kind, drag.current.startH, drag.current.startY - ev.clientY, window.innerHeight);
      drag.current.last = h;
      options.onChange(h);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (drag.current) options.onCommit(drag.current.last);
      drag.current = null;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return { onPointerDown, shown };
}
