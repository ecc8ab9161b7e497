import { act, fireEvent } from '@testing-library/react';
import { playAlertSound } from '../../../lib/ladder-settings';
import { kAddress, renderLadder, useLadderTestHooks } from './ladder-test-kit';

vi.mock('../../../lib/ladder-settings', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../../lib/ladder-settings')>()),
  playAlertSound: vi.fn(),
}));

useLadderTestHooks();
beforeEach(() => vi.mocked(playAlertSound).mockClear());

const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const juntar = (over: Record<string, unknown> = {}) => ({ paresLivres: 0, juntando: false, botao: false, v2: 'nada', ...over });
const row = (id: string) => ({
  id,
  isOpp: false,
  isLay: false,
  side: 'BUY',
  price: 0.4,
  ladderPrice: '0.4',
  odd: 2.5,
  originalSize: 10,
  sizeMatched: 0,
  remaining: 10,
  value: 4,
  createdAt: 0,
  entradaNova: false,
});

describe('the merge and version-2 buttons', () => {
  it.each([
    ['free pairs', juntar({ botao: true, paresLivres: 12 }), { merge: 'Juntar 12', mergeOff: false }],
    ['a merge running', juntar({ botao: true, paresLivres: 7.5, juntando: true }), { merge: 'Juntando 7,5 pares…', mergeOff: true }],
    ['the v2 button', juntar({ v2: 'botao' }), { v2: 'Liberar v2', v2Off: false }],
    ['v2 approving', juntar({ v2: 'liberando' }), { v2: 'Liberando a carteira pra v2…', v2Off: true }],
    ['v2 on the website', juntar({ v2: 'site' }), { site: 'Mercado da versão 2' }],
    ['nothing to show', juntar({ paresLivres: 3 }), {}],
    ['a malformed slice', { botao: 'yes', paresLivres: -3, v2: 'outra' }, {}],
    ['no slice', null, {}],
  ])('shows %s', async (_name, slice, shows: { merge?: string; mergeOff?: boolean; v2?: string; v2Off?: boolean; site?: string }) => {
    await renderLadder(kAddress, {}, {}, { juntar: slice });
    const merge = q('[data-action="merge-pairs"]') as HTMLButtonElement | null;
    const v2 = q('[data-action="approve-v2"]') as HTMLButtonElement | null;
    expect([merge?.textContent, merge?.disabled]).toEqual([shows.merge, shows.mergeOff]);
    expect([v2?.textContent, v2?.disabled]).toEqual([shows.v2, shows.v2Off]);
    expect(q('[data-badge="v2"]')?.textContent).toBe(shows.site);
    if (shows.site) expect(q('[data-badge="v2"]')?.title).toBe('Libere sua carteira pra versão 2 no site da Polymarket e volte aqui.');
    if (!shows.merge && !shows.v2 && !shows.site) expect(q('[data-part="merge-bar"]')).toBeNull();
  });

  it('asks the engine to merge the pairs shown and to approve v2; success notices are not failures', async () => {
    const { engine, win } = await renderLadder(kAddress, {}, { ladder_merge_pairs: () => ({ ok: true }), ladder_v2_approve: () => ({ ok: true }) }, {
      juntar: juntar({ botao: true, paresLivres: 12.34, v2: 'botao' }),
    });
    act(() => q('[data-action="merge-pairs"]')!.click());
    act(() => q('[data-action="approve-v2"]')!.click());
    await act(() => engine.flush());
    expect(win.callsMade().filter((c) => c.cmd.startsWith('ladder_m') || c.cmd.startsWith('ladder_v'))).toEqual([
      { cmd: 'ladder_merge_pairs', args: { maxPairs: 12.34 } },
      { cmd: 'ladder_v2_approve', args: {} },
    ]);
    act(() => win.emit('conta:aviso', { key: 'ladder.juntar.ok', args: ['12.34'], text: '12.34 pares juntados', variante: 'default' }));
    await act(() => engine.flush());
    expect(q('[data-part="status-bar"]')?.className).toContain('lw-status-profit');
    act(() => win.emit('conta:aviso', { key: 'ladder.juntar.falhou', args: [], text: 'x', variante: 'destructive' }));
    await act(() => engine.flush());
    expect(q('[data-part="status-bar"]')?.className).toContain('lw-status-loss');
  });
});

describe('the stale-order warning', () => {
  const stale = { plantadaVelha: true, ordens: ['a'] };
  const ordens = { lido: true, rows: [row('a'), row('b')] };

  it('blinks the window and the stale row; the first press anywhere acknowledges it once', async () => {
    const { engine, win } = await renderLadder(kAddress, {}, { ladder_reconhecer_plantada: () => ({ reconhecida: true }) }, { plantada: stale, ordens });
    expect(q('main')?.classList.contains('lw-plantada')).toBe(true);
    expect([...document.querySelectorAll('[data-stale]')].map((e) => (e as HTMLElement).dataset.order)).toEqual(['a']);
    fireEvent.mouseDown(q('[data-part="status-strip"]')!);
    fireEvent.mouseDown(document.body);
    await act(() => engine.flush());
    expect(win.callsMade().filter((c) => c.cmd === 'ladder_reconhecer_plantada')).toHaveLength(1);
    act(() => win.setSlice('plantada', { plantadaVelha: false, ordens: [] }));
    await act(() => engine.flush());
    expect(q('main')?.classList.contains('lw-plantada')).toBe(false);
    expect(document.querySelector('[data-stale]')).toBeNull();
    fireEvent.mouseDown(document.body);
    await act(() => engine.flush());
    expect(win.callsMade().filter((c) => c.cmd === 'ladder_reconhecer_plantada')).toHaveLength(1);
  });

  it.each([
    ['on with sound on', true, { tipo: 'plantada' }, 1],
    ['on with sound off', false, { tipo: 'plantada' }, 0],
    ['a fill', true, { tipo: 'compra' }, 0],
  ])('plays the alert tone for a warning turning %s', async (_name, sound, payload, plays) => {
    const { engine, win } = await renderLadder(kAddress, { velkor_ladder_layout: JSON.stringify({ sound }) }, {}, {});
    act(() => win.emit('conta:som', payload));
    await act(() => engine.flush());
    expect(vi.mocked(playAlertSound)).toHaveBeenCalledTimes(plays);
  });

  it('a malformed slice warns of nothing', async () => {
    await renderLadder(kAddress, {}, {}, { plantada: { plantadaVelha: true, ordens: 'a' }, ordens });
    expect(q('main')?.classList.contains('lw-plantada')).toBe(false);
  });
});
