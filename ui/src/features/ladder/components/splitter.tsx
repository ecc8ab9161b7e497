import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { splitterHeight } from '../stores/window-size';

/**
 * A header that resizes the panel below it: dragging sets the height to the start height plus the upward
 * movement, clamped to `min` .. `maxFraction` of the window; `onCommit` runs on release with the last height.
 */
export function useSplitter(options: { height: number; min: number; maxFraction: number; onChange(h: number): void; onCommit(h: number): void }) {
  const drag = useRef<{ startY: number; startH: number; last: number } | null>(null);
  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    e.preventDefault();
    drag.current = { startY: e.clientY, startH: options.height, last: options.height };
    const move = (ev: PointerEvent) => {
      if (!drag.current) return;
      const h = splitterHeight(drag.current.startH, drag.current.startY - ev.clientY, options.min, options.maxFraction, window.innerHeight);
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
  return { onPointerDown };
}
