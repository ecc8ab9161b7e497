import { act, fireEvent, render } from '@testing-library/react';
import { FakeEngine } from '../../../test/fake-engine';
import type { UpdateFound } from '../api/update-api';
import type { Progress, Updater } from '../model/updater';
import { resetUpdatePrompt, UpdatePrompt } from './update-prompt';

const kFound: UpdateFound = { version: '2.0.0', notes: 'Correções no ladder.\nMais rápido.', date: '2026-12-01' };

/** A scripted updater: each download and install waits for the test to end it. */
function scripted(found: UpdateFound | null = kFound, ladders = 0) {
  const log: string[] = [];
  let progress: (p: Progress) => void = () => {};
  let endDownload: (error?: unknown) => void = () => {};
  let endInstall: (error?: unknown) => void = () => {};
  const settle = (done: () => void, fail: (e: unknown) => void) => (error?: unknown) => (error === undefined ? done() : fail(error));
  const updater: Updater = {
    async checkForUpdate() {
      log.push('check');
      return found;
    },
    downloadUpdate(onProgress) {
      log.push('download');
      progress = onProgress;
      return new Promise((done, fail) => (endDownload = settle(done, fail)));
    },
    async cancelDownload() {
      log.push('cancel');
      endDownload({ text: 'download cancelado' });
    },
    installAndRelaunch() {
      log.push('install');
      return new Promise((done, fail) => (endInstall = settle(done, fail)));
    },
    async countLadderWindows() {
      return ladders;
    },
  };
  return {
    updater,
    log,
    progress: (p: Progress) => act(() => progress(p)),
    endDownload: (error?: unknown) => act(async () => endDownload(error)),
    endInstall: (error?: unknown) => act(async () => endInstall(error)),
  };
}

async function show(script: ReturnType<typeof scripted>, openOrders = 0, store: Record<string, string> = {}) {
  new FakeEngine({ store }).install('/markets');
  resetUpdatePrompt(script.updater);
  const view = render(<UpdatePrompt openOrders={openOrders} />);
  await act(async () => {});
  return view;
}

const q = (selector: string) => document.querySelector<HTMLElement>(selector);
const press = async (selector: string) => {
  const el = q(selector);
  if (!el) throw new Error(`no ${selector}`);
  await act(async () => fireEvent.click(el));
};
const buttons = () => [...document.querySelectorAll('.dialog-buttons button')].map((b) => [b.textContent!.replace('⟳', '').trim(), (b as HTMLButtonElement).disabled]);

describe('the update prompt', () => {
  it('shows nothing when no update is found', async () => {
    const s = scripted(null);
    await show(s);
    expect(q('[data-action="update"]')).toBeNull();
    expect(q('.update-dialog')).toBeNull();
  });

  it('shows the button and opens the dialog with the notes by itself once per run', async () => {
    const s = scripted();
    const first = await show(s);
    expect(q('[data-action="update"]')!.title).toBe('Atualização disponível: versão 2.0.0');
    expect(q('[data-action="update"]')!.textContent).toBe('Atualizar');
    expect(q('.dialog-title')!.textContent).toBe('Atualizar para a versão 2.0.0?');
    expect(q('[data-notes]')!.textContent).toBe('Correções no ladder.\nMais rápido.');
    expect(buttons()).toEqual([
      ['Agora não', false],
      ['Baixar atualização', false],
    ]);
    await press('[data-action="update-later"]');
    expect(q('.update-dialog')).toBeNull();
    first.unmount();

    // A second markets page in the same run: the button, but no dialog by itself.
    render(<UpdatePrompt openOrders={0} />);
    await act(async () => {});
    expect(q('[data-action="update"]')).not.toBeNull();
    expect(q('.update-dialog')).toBeNull();
    await press('[data-action="update"]');
    expect(q('.update-dialog')).not.toBeNull();
  });

  it('downloads with progress in MB, then warns of two orders and one ladder before the restart', async () => {
    const s = scripted(kFound, 1);
    await show(s, 2);
    await press('[data-action="update-download"]');
    expect(q('.update-dialog')!.dataset.updateState).toBe('baixando');
    expect(buttons()).toEqual([
      ['Cancelar download', false],
      ['Baixando…', true],
    ]);
    s.progress({ baixado: 1_572_864, total: 3_145_728 });
    expect(q('[data-progress-text]')!.textContent).toBe('Baixando… 1.5 de 3.0 MB');
    expect(q('.update-progress')!.dataset.percent).toBe('50');
    await s.endDownload();
    expect(q('.update-dialog')!.dataset.updateState).toBe('pronto');
    expect(q('[data-warning] strong')!.textContent).toBe('Reiniciar fecha todas as janelas.');
    expect(q('[data-warning-counts]')!.textContent).toBe('2 ordens em aberto e 1 ladder aberta. As ordens permanecem na corretora.');
    expect(q('[data-action="update-restart"]')!.className).toContain('destructive');
    expect(buttons()).toEqual([
      ['Depois', false],
      ['Reiniciar agora', false],
    ]);
    await press('[data-action="update-restart"]');
    expect(s.log).toEqual(['check', 'download', 'install']);
    expect(buttons()).toEqual([['Instalando…', true]]);
    // Installing cannot be interrupted.
    await act(async () => fireEvent.keyDown(q('.update-dialog')!, { key: 'Escape' }));
    expect(q('.update-dialog')).not.toBeNull();
  });

  it('shows a full bar and the MB received when the length is unknown; no warning when nothing would close', async () => {
    const s = scripted();
    await show(s);
    await press('[data-action="update-download"]');
    s.progress({ baixado: 524_288, total: 0 });
    expect(q('[data-progress-text]')!.textContent).toBe('Baixando… 0.5 MB');
    expect(q('.update-progress')!.dataset.percent).toBe('100');
    await s.endDownload();
    expect(q('.update-progress')!.dataset.percent).toBe('100');
    expect(q('[data-progress-text]')).toBeNull();
    expect(q('[data-warning]')).toBeNull();
    expect(q('[data-action="update-restart"]')!.className).not.toContain('destructive');
  });

  it.each([
    ['download', async (s: ReturnType<typeof scripted>) => s.endDownload({ text: 'download parado: nada recebido em 30 s' }), 'download parado: nada recebido em 30 s'],
    [
      'install',
      async (s: ReturnType<typeof scripted>) => {
        await s.endDownload();
        await press('[data-action="update-restart"]');
        await s.endInstall({ key: 'atualizacao.nenhumaPendente', text: 'Nenhuma atualização pendente.' });
      },
      'No update pending.',
    ],
  ])('shows a failed %s and lets the user try again', async (_, fail, shown) => {
    const s = scripted();
    await show(s, 0, { velkor_lang: '{"lang":"en"}' });
    await press('[data-action="update-download"]');
    await fail(s);
    expect(q('.update-dialog')!.dataset.updateState).toBe('erro');
    expect(q('[data-error]')!.textContent).toBe(`The update failed. ${shown}`);
    expect(buttons()).toEqual([
      ['Not now', false],
      ['Try again', false],
    ]);
    await press('[data-action="update-download"]');
    expect(q('.update-dialog')!.dataset.updateState).toBe('baixando');
  });

  it('cancels a download back to the first step, and can be closed while downloading', async () => {
    const s = scripted();
    await show(s);
    await press('[data-action="update-download"]');
    await press('[data-action="update-cancel"]');
    expect(s.log).toEqual(['check', 'download', 'cancel']);
    expect(q('.update-dialog')!.dataset.updateState).toBe('disponivel');
    expect(q('[data-error]')).toBeNull();

    await press('[data-action="update-download"]');
    await act(async () => fireEvent.keyDown(q('.update-dialog')!, { key: 'Escape' }));
    expect(q('.update-dialog')).toBeNull();
    await press('[data-action="update"]');
    expect(q('.update-dialog')!.dataset.updateState).toBe('baixando');
  });
});
