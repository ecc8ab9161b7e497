// Copies this window's diagnostics report (rendered by the engine) to the clipboard, with its notice.
import { useEffect } from 'react';
import { invoke } from '../../bridge';
import { t } from '../i18n';
import { toast, toastError } from '../toast';

/** The engine command that renders this window's report: args `{context?}` (an object), answer the text. */
export const kDiagReportCommand = 'diag_report';

export type CopyOutcome = 'clipboard' | 'textarea' | 'console';

/**
 * Puts `text` on the clipboard: the clipboard service first; if it refuses, an invisible fixed-position text
 * area selected and copied by the page; if that fails too, the developer console.
 */
export async function copyText(text: string, scope: Window = window): Promise<CopyOutcome> {
  try {
    await scope.navigator.clipboard.writeText(text);
    return 'clipboard';
  } catch {
    // The clipboard service refused (no permission, no focus, or none at all): try the page's own copy.
  }
  const doc = scope.document;
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;pointer-events:none;';
  let copied = false;
  try {
    doc.body.appendChild(area);
    area.select();
    copied = doc.execCommand('copy');
  } catch {
    copied = false;
  } finally {
    area.remove();
  }
  if (copied) return 'textarea';
  console.log(text);
  return 'console';
}

/**
 * Asks the engine for the report (with the view's `context`), copies it and shows "copied" or "in the console".
 * Resolves whether the clipboard took it.
 */
export async function copyDiagnostics(context?: Record<string, unknown>, scope: Window = window): Promise<boolean> {
  let report: unknown;
  try {
    report = await invoke<string>(kDiagReportCommand, context === undefined ? {} : { context });
  } catch (error) {
    toastError(t().ladder.avisos.erro, error);
    return false;
  }
  if (typeof report !== 'string') {
    toastError(t().ladder.avisos.erro, { text: 'the diagnostics report came back empty' });
    return false;
  }
  const outcome = await copyText(report, scope);
  const avisos = t().ladder.avisos;
  if (outcome === 'console') toast({ title: avisos.diagConsole, description: avisos.diagConsoleAjuda });
  else toast({ title: avisos.diagCopiado, description: avisos.diagCopiadoAjuda });
  return outcome !== 'console';
}

/** Command or Control with Shift and D copies the report while the view is shown. */
export function useDiagShortcut(context?: () => Record<string, unknown>): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'd') {
        e.preventDefault();
        void copyDiagnostics(context?.());
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [context]);
}
