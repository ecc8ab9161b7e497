import { useT } from '../i18n';
import { dismiss, useToasts } from './toast-store';

/** Draws the window's toast at the bottom right: the title small and bold, the description in two lines at most. */
export function ToastHost() {
  const toasts = useToasts((s) => s.toasts);
  const open = toasts.filter((t) => t.open);
  const text = useT();
  return (
    <div className="toast-host" aria-live="polite">
      {open.map((t) => (
        <div
          key={t.id}
          className={`toast toast-${t.variant}`}
          role={t.variant === 'destructive' ? 'alert' : 'status'}
          data-variant={t.variant}
        >
          <div className="toast-body">
            <div className="toast-title">{t.title}</div>
            {t.description ? <div className="toast-description">{t.description}</div> : null}
          </div>
          {t.action ? (
            <button type="button" className="toast-action" onClick={() => { t.action!.run(); dismiss(t.id); }}>
              {t.action.label}
            </button>
          ) : null}
          <button type="button" className="toast-close" aria-label={text.janela.fechar} onClick={() => dismiss(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
