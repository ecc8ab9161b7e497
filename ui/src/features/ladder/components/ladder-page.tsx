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
          ⧉
        </button>
      </header>
      <ToastHost />
    </main>
  );
}
