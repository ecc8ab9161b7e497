import { useEffect, useState } from 'react';
import { useToasts, type Toast } from '../../../lib/toast';

export const kStatusBarMs = 2600;
export const kStatusFadeMs = 200;

/** The newest notice of the window as a one-line bar for 2600 ms, fading out over its last 200 ms. */
export function StatusBar() {
  const newest = useToasts((s) => (s.toasts.length ? s.toasts[s.toasts.length - 1] : null));
  const [shown, setShown] = useState<{ toast: Toast; fading: boolean } | null>(null);
  useEffect(() => {
    if (!newest) return;
    setShown({ toast: newest, fading: false });
    const fade = setTimeout(() => setShown((s) => (s && s.toast.id === newest.id ? { ...s, fading: true } : s)), kStatusBarMs - kStatusFadeMs);
    const hide = setTimeout(() => setShown((s) => (s && s.toast.id === newest.id ? null : s)), kStatusBarMs);
    return () => {
      clearTimeout(fade);
      clearTimeout(hide);
    };
    // Only a new notice restarts the bar; its own closing in the toast store does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [newest?.id]);
  if (!shown) return null;
  const { toast, fading } = shown;
  return (
    <div
      className={`lw-status-bar lw-status-${toast.variant === 'destructive' ? 'loss' : 'profit'}${fading ? ' lw-fading' : ''}`}
      data-part="status-bar"
      role="status"
    >
      <strong>{toast.title}</strong>
      {toast.description ? ` ${toast.description}` : ''}
    </div>
  );
}
