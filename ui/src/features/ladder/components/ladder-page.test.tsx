import { act, fireEvent, screen } from '@testing-library/react';
import { Refusal } from '../../../test/fake-engine';
import type { PageMessage } from '../../../bridge/protocol';
import type { FakeEngine, FakeWindow } from '../../../test/fake-engine';
import { selectionLabel } from '../stores/selection-label';
import { kAddress, renderLadder, useLadderTestHooks } from './ladder-test-kit';

// Counts the window's own renders: each one derives the selection label once.
vi.mock('../stores/selection-label', async (actual) => {
  const mod = await actual<typeof import('../stores/selection-label')>();
  return { ...mod, selectionLabel: vi.fn(mod.selectionLabel) };
});

const kSession = 'velkor_ladder_session';
const session = (engine: FakeEngine) => JSON.parse(engine.store.get(kSession) ?? '{}') as Record<string, unknown>;

/** Another window writes the shared session record. */
function otherWindowWrites(engine: FakeEngine, record: Record<string, unknown>) {
  const value = JSON.stringify(record);
  engine.store.set(kSession, value);
  engine.broadcast('store:changed', { key: kSession, value }, null);
}

/** Records the slices the page subscribes to from now on. */
function watchSubscriptions(engine: FakeEngine): string[] {
  const subs: string[] = [];
  const received = engine.received.bind(engine);
  engine.received = (win: FakeWindow, message: PageMessage) => {
    if (message.t === 'sub') subs.push(message.slice);
    received(win, message);
  };
  return subs;
}

function setWindowHeight(height: number) {
  Object.defineProperty(window, 'innerHeight', { value: height, configurable: true, writable: true });
}

useLadderTestHooks();

describe('the ladder window', () => {
  it('sets its title, registers its label, opens the book 300 ms after start and closes it on unload', async () => {
    const { engine, win } = await renderLadder(kAddress);
    const title = 'Flamengo x Palmeiras — Total de Gols 2.5 · Mais';
    expect(document.title).toBe(title);
    expect(screen.getByText('FT Mais 2.5')).toBeTruthy();
    const names = () => win.callsMade().map((c) => c.cmd);
    expect(win.callsMade().filter((c) => c.cmd !== 'status_abrir').slice(0, 2)).toEqual([
      { cmd: 'window_set_title', args: { title } },
      { cmd: 'register_ladder_window', args: { token: '123' } },
    ]);
    await act(async () => {
      vi.advanceTimersByTime(299);
      await engine.flush();
    });
    expect(names()).not.toContain('ladder_book_abrir');
    await act(async () => {
      vi.advanceTimersByTime(1);
      await engine.flush();
    });
    expect(win.callsMade().filter((c) => c.cmd === 'ladder_book_abrir')).toEqual([{ cmd: 'ladder_book_abrir', args: { token: '123', opp: '456', cond: '0xabc' } }]);
    expect(names()).not.toContain('ladder_book_fechar');
    await act(async () => {
      window.dispatchEvent(new Event('pagehide'));
      await engine.flush();
    });
    expect(names().filter((n) => n === 'ladder_book_fechar')).toHaveLength(1);
  });

  it('without popup shows the token strip and asks for a token before connecting', async () => {
    const { engine, win } = await renderLadder('/ladder');
    expect(win.callsMade()).toEqual([{ cmd: 'status_abrir', args: {} }]); // the exchange status, which every window shows
    expect(document.title).toBe('Velkor — Ladder');
    act(() => screen.getByRole('button', { name: 'Conectar' }).click());
    expect(screen.getByRole('status').textContent).toBe('Insira um Token ID válido.');
    fireEvent.change(screen.getByLabelText('Token ID'), { target: { value: ' 77 ' } });
    act(() => screen.getByRole('button', { name: 'Conectar' }).click());
    await act(() => engine.flush());
    expect(win.callsMade().slice(-1)[0]).toEqual({ cmd: 'ladder_book_abrir', args: { token: '77' } });
    act(() => screen.getByRole('button', { name: 'Parar' }).click());
    await act(() => engine.flush());
    expect(win.callsMade().slice(-1)[0]).toEqual({ cmd: 'ladder_book_fechar', args: {} });
  });

  it('selects stakes with digits, not while typing in the stake box, and runs the first action of a shared key', async () => {
    const layout = JSON.stringify({ stakes: [10, 50, 100, 200, 500] });
    const shortcuts = JSON.stringify({ keys: { cancelBack: 'X', invertOdds: 'X' } });
    const refusal = new Refusal({ key: 'ladder.avisos.envioIndisponivel', text: 'Envio de ordens ainda não disponível nesta versão.' });
    const { engine, win } = await renderLadder(kAddress, { velkor_ladder_layout: layout, velkor_ladder_shortcuts: shortcuts }, {
      ladder_cancel_back: () => {
        throw refusal;
      },
    });
    const pressed = () => [...document.querySelectorAll<HTMLButtonElement>('[data-stake]')].filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.dataset.stake);
    expect(pressed()).toEqual(['10']);
    fireEvent.keyDown(window, { key: '4' });
    expect(pressed()).toEqual(['200']);
    fireEvent.keyDown(window, { key: '6' });
    expect(pressed()).toEqual(['200']);

    const box = screen.getByLabelText('Valor de ordem') as HTMLInputElement;
    fireEvent.keyDown(box, { key: '5' });
    fireEvent.change(box, { target: { value: '5' } });
    expect(pressed()).toEqual([]);
    expect(box.value).toBe('5');

    fireEvent.keyDown(window, { key: 'x' });
    await act(() => engine.flush());
    expect(win.callsMade().filter((c) => c.cmd.startsWith('ladder_cancel'))).toEqual([{ cmd: 'ladder_cancel_back', args: {} }]);
    expect(engine.store.get('velkor_ladder_layout')).toBe(layout);
    expect(screen.getByRole('status').textContent).toBe('Erro Envio de ordens ainda não disponível nesta versão.');
  });

  it('keeps its own pin when another window pins or unpins', async () => {
    const { engine, win } = await renderLadder(kAddress, { [kSession]: JSON.stringify({ pinned: false }) });
    const pin = () => document.querySelector('[data-action="pin"]')!.getAttribute('aria-pressed');
    act(() => otherWindowWrites(engine, { pinned: true }));
    await act(() => engine.flush());
    expect(pin()).toBe('false');
    act(() => (document.querySelector('[data-action="pin"]') as HTMLElement).click());
    await act(() => engine.flush());
    expect([pin(), session(engine).pinned]).toEqual(['true', true]);
    expect(win.callsMade().filter((c) => c.cmd === 'window_set_always_on_top')).toEqual([{ cmd: 'window_set_always_on_top', args: { on: true } }]);
    act(() => otherWindowWrites(engine, { pinned: false }));
    await act(() => engine.flush());
    expect(pin()).toBe('true');
  });

  it('keeps the body mounted while collapsed: no new subscription or chart fetch, the grid where it was', async () => {
    const chart: string[] = [];
    const chartCommand = (name: string) => () => {
      chart.push(name);
      return null;
    };
    const { engine } = await renderLadder(
      kAddress,
      { [kSession]: JSON.stringify({ graficoVisivel: true }) },
      { window_set_size: () => null, ladder_grafico_abrir: chartCommand('abrir'), ladder_grafico_fechar: chartCommand('fechar') },
      { grafico: null, graficoVivo: null },
    );
    const subs = watchSubscriptions(engine);
    const scroller = document.querySelector('[data-grid-scroll]') as HTMLElement;
    scroller.scrollTop = 640;
    const collapse = () => (document.querySelector('[data-action="collapse"]') as HTMLElement).click();
    act(collapse);
    await act(() => engine.flush());
    expect((document.querySelector('[data-part="body"]') as HTMLElement).hidden).toBe(true);
    scroller.scrollTop = 0; // what a hidden scroller may read as once laid out again
    act(collapse);
    await act(() => engine.flush());
    expect((document.querySelector('[data-part="body"]') as HTMLElement).hidden).toBe(false);
    expect(document.querySelector('[data-grid-scroll]')).toBe(scroller);
    expect(scroller.scrollTop).toBe(640);
    expect([subs, chart]).toEqual([[], ['abrir']]);
  });

  it.each([
    // window height, panel, upward drag → stored height: within 60..min(900, 75 %) and 70..min(600, 60 %)
    [1600, 'orders', 2000, 900],
    [1600, 'chart', 2000, 600],
    [800, 'orders', 2000, 600],
    [800, 'chart', -2000, 70],
  ] as const)('in a %i px window stores the %s panel dragged %i px as %i', async (height, panel, upward, stored) => {
    setWindowHeight(height);
    try {
      const { engine } = await renderLadder(
        kAddress,
        { [kSession]: JSON.stringify({ graficoVisivel: true }) },
        { ladder_grafico_abrir: () => null, ladder_grafico_fechar: () => null },
        { grafico: null, graficoVivo: null },
      );
      const head = document.querySelector(panel === 'orders' ? '.lw-orders-head' : '[data-part="chart-header"]')!;
      fireEvent.pointerDown(head, { button: 0, clientY: 2500 });
      fireEvent.pointerMove(window, { clientY: 2500 - upward });
      fireEvent.pointerUp(window, { clientY: 2500 - upward });
      await act(() => engine.flush());
      expect(session(engine)[panel === 'orders' ? 'ordersHeight' : 'graficoHeight']).toBe(stored);
    } finally {
      setWindowHeight(768);
    }
  });

  it('does not render the whole window while the pointer sweeps across cells', async () => {
    const { engine, win } = await renderLadder(kAddress);
    act(() => win.setSlice('book', { bids: { '0.4': 10 }, asks: { '0.6': 10 }, bestBid: '0.4', bestAsk: '0.6', tickSize: '0.01', bookStatus: 'live' }));
    await act(() => engine.flush());
    const cells = [...document.querySelectorAll<HTMLElement>('.gt-row [data-col="back"], .gt-row [data-col="lay"]')];
    expect(cells.length).toBeGreaterThan(10);
    vi.mocked(selectionLabel).mockClear();
    for (const cell of cells) {
      fireEvent.mouseEnter(cell);
      fireEvent.mouseLeave(cell);
    }
    fireEvent.mouseEnter(cells[0]);
    expect(vi.mocked(selectionLabel)).toHaveBeenCalledTimes(0);
    expect(document.querySelector('[data-part="result"]')!.textContent).toBe('…');
  });

  it('draws its buttons as inline icons, not font glyphs', async () => {
    await renderLadder(kAddress);
    const iconic = ['collapse', 'pin', 'minimize', 'close', 'copy-diagnostics', 'toggle-chart', 'toggle-sound', 'open-settings'];
    for (const action of iconic) {
      const button = document.querySelector(`[data-action="${action}"]`)!;
      expect([action, button.querySelector('svg') !== null, button.textContent]).toEqual([action, true, '']);
    }
  });
});
