// The self-update on the markets page's title bar: the button when a newer version exists, and the dialog that
// leads through download, the restart warning, install and relaunch.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState } from 'react';
import { toBridgeError } from '../../../bridge/protocol';
import { renderNotice, useT } from '../../../lib/i18n';
import type { UpdateFound } from '../api/update-api';
import { createUpdater, kCheckEveryMs, megabytes, type Progress, type Updater } from '../model/updater';

export type PromptState = 'disponivel' | 'baixando' | 'pronto' | 'instalando' | 'erro';

// One per window run: the check memory, and whether the dialog has already opened by itself.
let windowUpdater: Updater = createUpdater();
let autoOpened = false;

/** Starts the window's update memory afresh (tests). */
export function resetUpdatePrompt(updater: Updater = createUpdater()): void {
  windowUpdater = updater;
  autoOpened = false;
}

/** The count texts of the restart warning, joined, with its closing sentence; empty when nothing would close. */
export function restartWarning(text: ReturnType<typeof useT>['atualizacao'], orders: number, ladders: number): string {
  const parts: string[] = [];
  if (orders > 0) parts.push(text.ordensAbertas(orders));
  if (ladders > 0) parts.push(text.laddersAbertas(ladders));
  return parts.length ? parts.join(text.e) + text.ordensPermanecem : '';
}

export function UpdatePrompt({ openOrders }: { openOrders: number }) {
  const text = useT().atualizacao;
  const [update, setUpdate] = useState<UpdateFound | null>(null);
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<PromptState>('disponivel');
  const [progress, setProgress] = useState<Progress>({ baixado: 0, total: 0 });
  const [error, setError] = useState('');
  const [ladders, setLadders] = useState(0);
  const cancelled = useRef(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const check = () =>
      windowUpdater.checkForUpdate().then((found) => {
        if (!live.current) return;
        setUpdate(found);
        if (found && !autoOpened) {
          autoOpened = true;
          setOpen(true);
        }
      });
    void check();
    const timer = setInterval(check, kCheckEveryMs);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, []);

  if (!update) return null;

  const fail = (e: unknown) => {
    if (!live.current) return;
    setError(renderNotice(toBridgeError(e)));
    setState('erro');
  };
  const download = async () => {
    cancelled.current = false;
    setState('baixando');
    setProgress({ baixado: 0, total: 0 });
    try {
      await windowUpdater.downloadUpdate((p) => live.current && setProgress(p));
      const n = await windowUpdater.countLadderWindows();
      if (!live.current) return;
      setLadders(n);
      setState('pronto');
    } catch (e) {
      if (cancelled.current) {
        if (live.current) setState('disponivel');
      } else fail(e);
    }
  };
  const cancel = () => {
    cancelled.current = true;
    windowUpdater.cancelDownload().catch((e: unknown) => console.warn('[updater] cancelar falhou:', e));
  };
  const install = () => {
    setState('instalando');
    windowUpdater.installAndRelaunch().catch(fail);
  };

  const warning = state === 'pronto' ? restartWarning(text, openOrders, ladders) : '';
  const known = progress.total > 0;
  const percent = known ? Math.min(100, Math.floor((progress.baixado * 100) / progress.total)) : 100;
  const closeLabel = state === 'pronto' ? text.depois : text.agoraNao;
  // Installing cannot be interrupted; a download can (it goes on behind the closed dialog, or is cancelled).
  const onOpenChange = (next: boolean) => {
    if (next || state !== 'instalando') setOpen(next);
  };

  return (
    <>
      <button type="button" data-action="update" className="update-button" title={text.disponivel(update.version)} onClick={() => setOpen(true)}>
        {text.atualizar}
      </button>
      <Dialog.Root open={open} onOpenChange={onOpenChange}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog update-dialog" data-update-state={state} aria-describedby={undefined}>
            <Dialog.Title className="dialog-title">{text.atualizarPara(update.version)}</Dialog.Title>
            {update.notes ? <div className="update-notes" data-notes="">{update.notes}</div> : null}
            {state === 'baixando' || (state === 'pronto' && progress.baixado > 0) ? (
              <div className="update-progress" data-percent={percent}>
                <div className="update-bar">
                  <div className="update-bar-fill" style={{ width: `${percent}%` }} />
                </div>
                {state === 'baixando' ? (
                  <span data-progress-text="">
                    {known ? text.baixando(megabytes(progress.baixado), megabytes(progress.total)) : text.baixandoSemTotal(megabytes(progress.baixado))}
                  </span>
                ) : null}
              </div>
            ) : null}
            {warning ? (
              <div className="update-warning" data-warning="">
                <strong>{text.reiniciarFecha}</strong>
                <p data-warning-counts="">{warning}</p>
              </div>
            ) : null}
            {state === 'erro' ? (
              <div className="update-error" data-error="">
                <strong>{text.falhou}</strong> <span>{error}</span>
              </div>
            ) : null}
            <div className="dialog-buttons">
              {state === 'baixando' ? (
                <>
                  <button type="button" data-action="update-cancel" onClick={cancel}>
                    {text.cancelarDownload}
                  </button>
                  <button type="button" className="primary" disabled>
                    <span className="mk-spin">⟳</span> {text.baixandoAgora}
                  </button>
                </>
              ) : state === 'instalando' ? (
                <button type="button" className="primary" disabled>
                  <span className="mk-spin">⟳</span> {text.instalando}
                </button>
              ) : (
                <>
                  <Dialog.Close asChild>
                    <button type="button" data-action="update-later">
                      {closeLabel}
                    </button>
                  </Dialog.Close>
                  {state === 'pronto' ? (
                    <button type="button" data-action="update-restart" className={warning ? 'primary destructive' : 'primary'} onClick={install}>
                      {text.reiniciarAgora}
                    </button>
                  ) : (
                    <button type="button" data-action="update-download" className="primary" onClick={download}>
                      {state === 'erro' ? text.tentarDeNovo : text.baixarAtualizacao}
                    </button>
                  )}
                </>
              )}
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}
