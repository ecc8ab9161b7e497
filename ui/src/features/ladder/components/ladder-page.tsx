import { useT } from '../../../lib/i18n';
import { copyDiagnostics, useDiagShortcut } from '../../../lib/diag/copy-report';
import { ToastHost } from '../../../lib/toast';

/** The ladder window's frame for now: its title and the diagnostics copy, with the window's own notices. */
export function LadderPage() {
  const text = useT();
  useDiagShortcut();
  return (
    <main data-page="ladder" className="ladder-page">
      <header className="title-bar">
        <h1>{text.ladder.titulo}</h1>
        <button type="button" data-action="copy-diagnostics" title={text.ladder.copiarDiagnostico} aria-label={text.ladder.copiarDiagnostico} onClick={() => void copyDiagnostics()}>
          <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4">
            <rect x="4.5" y="1.5" width="8" height="8" rx="1" />
            <path d="M9.5 10.5v1a1 1 0 0 1-1 1h-6a1 1 0 0 1-1-1v-6a1 1 0 0 1 1-1h1" />
          </svg>
        </button>
      </header>
      <ToastHost />
    </main>
  );
}
