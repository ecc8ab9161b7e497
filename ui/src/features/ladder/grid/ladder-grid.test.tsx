import { act, fireEvent, render } from '@testing-library/react';
import { createRef } from 'react';
import { FakeEngine, type FakeWindow } from '../../../test/fake-engine';
import { oddCell } from './cells';
import { LadderGrid, type GridLayout, type LadderGridHandle, type LadderGridProps } from './ladder-grid';

// Counts row renders: every row render draws its odd cell once.
vi.mock('./cells', async (actual) => {
  const cells = await actual<typeof import('./cells')>();
  return { ...cells, oddCell: vi.fn(cells.oddCell) };
});

const kView = 400;
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute('data-grid-scroll') ? kView : 0;
    },
  });
});
afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

const layout: GridLayout = {
  order: ['trend', 'pnl', 'mybets', 'lay', 'odd', 'back', 'vol', 'bar'],
  hidden: [],
  invertOdds: false,
  swapDepth: false,
  showFees: true,
  groupTicks: true,
  tituloUltimaOdd: false,
  tituloVolumeTotal: false,
  tituloPesoDinheiro: false,
};

const book = (over: Record<string, unknown> = {}) => ({
  bids: { '0.04': 120, '0.05': 300 },
  asks: { '0.07': 80 },
  volumeByPrice: {},
  tradeDirByPrice: {},
  tradeHistory: [],
  bestBid: '0.05',
  bestAsk: '0.07',
  tickSize: '0.01',
  lastTradePrice: null,
  bookStatus: 'live' as const,
  cruzadoNaFonte: false,
  isConnected: true,
  ...over,
});

function setup(props: Partial<LadderGridProps> = {}, value = book()) {
  const engine = new FakeEngine();
  const win = engine.install('/ladder');
  win.slices.book = value;
  const log: unknown[][] = [];
  const ref = createRef<LadderGridHandle>();
  const all: LadderGridProps = {
    layout,
    skin: { fontSize: 11, oddBoost: 0, rowHeight: 20 },
    money: false,
    position: null,
    realised: { value: 0, known: true },
    fees: null,
    orders: [],
    tokenId: 'T',
    oppTokenId: 'O',
    clicks: [],
    onTrade: (...a) => log.push(['trade', ...a]),
    onDiag: (...a) => log.push(['diag', ...a]),
    onHover: (...a) => log.push(['hover', ...a]),
    onCancelAtRow: (...a) => log.push(['cancel', ...a]),
    onCloseAt: (...a) => log.push(['close', ...a]),
    ...props,
  };
  const view = render(<LadderGrid ref={ref} {...all} />);
  const row = (price: number) => view.container.querySelector(`.gt-row[data-price="${price}"]`);
  const cell = (price: number, col: string) => row(price)?.querySelector(`[data-col="${col}"]`) as HTMLElement;
  const oddTexts = () => [...view.container.querySelectorAll('.gt-row [data-col="odd"]')].map((e) => e.textContent);
  return { engine, win, log, ref, view, row, cell, oddTexts, rerender: (p: Partial<LadderGridProps>) => view.rerender(<LadderGrid ref={ref} {...all} {...p} />) };
}

function patch(win: FakeWindow, body: unknown) {
  win.seq.book += 1;
  win.send({ t: 'slice', slice: 'book', seq: win.seq.book, patch: body });
}

const rendersOf = () => vi.mocked(oddCell).mock.calls.map((call) => call[0]);

describe('LadderGrid', () => {
  beforeEach(() => {
    vi.mocked(oddCell).mockClear();
  });

  it('shows the top of the list, virtualised with 10 rows of overscan, odds 100.00 first; invertOdds reverses', async () => {
    const g = setup();
    await act(() => g.engine.flush());
    const shown = g.oddTexts();
    expect(shown.slice(0, 2)).toEqual(['100.00', '50.00']);
    expect(shown).toHaveLength(kView / 20 + 10);
    expect(g.cell(0.05, 'back').textContent).toBe('300');
    expect(g.cell(0.07, 'back').textContent).toBe(''); // no bid there
    g.rerender({ layout: { ...layout, invertOdds: true } });
    expect(g.oddTexts().slice(0, 2)).toEqual(['1.01', '1.02']);
  });

  it('re-renders only the row whose level a patch changed', async () => {
    const g = setup();
    await act(() => g.engine.flush());
    vi.mocked(oddCell).mockClear();
    act(() => patch(g.win, { bids: { '0.05': 450 } }));
    await act(() => g.engine.flush());
    expect(rendersOf()).toEqual([0.05]);
    expect(g.cell(0.05, 'back').textContent).toBe('450');
    vi.mocked(oddCell).mockClear();
    act(() => patch(g.win, { bids: { '0.04': null }, asks: { '0.5': 3 } })); // 0.5 is out of view
    await act(() => g.engine.flush());
    expect(rendersOf()).toEqual([0.04]);
  });

  it('reports a left press on a back or lay cell as clique.pressionou, then the trade; other buttons do nothing', async () => {
    const g = setup();
    await act(() => g.engine.flush());
    fireEvent.mouseDown(g.cell(0.05, 'back'), { button: 2 });
    expect(g.log).toEqual([]);
    fireEvent.mouseDown(g.cell(0.05, 'back'), { button: 0 });
    fireEvent.mouseDown(g.cell(0.09, 'lay'), { button: 0 });
    fireEvent.mouseEnter(g.cell(0.09, 'lay'));
    fireEvent.mouseLeave(g.cell(0.09, 'lay'));
    expect(g.log).toEqual([
      ['diag', 'clique.pressionou', { lado: 'back', preco: 0.05 }],
      ['trade', 'back', 0.05],
      ['diag', 'clique.pressionou', { lado: 'lay', preco: 0.09 }],
      ['trade', 'lay', 0.09],
      ['hover', { side: 'lay', price: 0.09 }],
      ['hover', null],
    ]);
  });

  it('cancels at a row holding my orders, closes at a pnl row while a position exists', async () => {
    const orders = [{ id: 'o1', tokenId: 'T', side: 'BUY' as const, price: '0.03', originalSize: '10', sizeMatched: '0' }];
    const g = setup({ orders, position: { size: 10, avgPrice: 0.03, oppSize: 0, oppAvg: 0 } });
    await act(() => g.engine.flush());
    expect([g.cell(0.03, 'odd').dataset.state, g.cell(0.03, 'odd').textContent, g.cell(0.03, 'mybets').textContent]).toEqual(['mine-back', '10', '10']);
    fireEvent.click(g.cell(0.03, 'odd'));
    fireEvent.click(g.cell(0.03, 'mybets'));
    fireEvent.click(g.cell(0.02, 'mybets')); // no orders there
    fireEvent.click(g.cell(0.05, 'pnl'));
    expect(g.log).toEqual([
      ['cancel', 0.03],
      ['cancel', 0.03],
      ['close', 0.05],
    ]);
    expect(g.cell(0.05, 'pnl').textContent).toBe('0.20');
  });

  it('centres on the grouped row covering the last trade, which carries the highlight', async () => {
    const g = setup({}, book({ tickSize: '0.001', bids: {}, asks: {}, bestBid: '0', bestAsk: '1', lastTradePrice: '0.457' }));
    await act(() => g.engine.flush());
    const scroller = g.view.container.querySelector('[data-grid-scroll]') as HTMLElement;
    expect(scroller.scrollTop).toBe(0);
    act(() => g.ref.current!.centre());
    // Row 0.45 is the 54th row: 9 single ticks, then 0.01 … 0.45.
    expect(scroller.scrollTop).toBe(53 * 20 + 10 - kView / 2);
    act(() => void fireEvent.scroll(scroller));
    expect([g.cell(0.45, 'odd').dataset.state, g.cell(0.45, 'odd').textContent, g.cell(0.45, 'bar').dataset.state]).toEqual(['ltp', '2.22', 'here']);
    expect(g.cell(0.44, 'bar').dataset.state).toBe('up');
  });

  it('shows the header totals with their tooltips, swapping the money weight with swapDepth', async () => {
    const totals = { ...layout, tituloUltimaOdd: true, tituloVolumeTotal: true, tituloPesoDinheiro: true };
    const g = setup({ layout: totals }, book({ lastTradePrice: '0.05', volumeByPrice: { '0.05': 12_000 } }));
    await act(() => g.engine.flush());
    const head = (col: string) => g.view.container.querySelector(`.gt-head [data-col="${col}"]`) as HTMLElement;
    expect(['odd', 'vol', 'back', 'lay'].map((c) => head(c).textContent)).toEqual(['20.00', '12,00K', '84%', '16%']);
    expect(head('vol').title).toBe('Volume negociado pelo mercado — em cotas, ou em $ no modo Stake — total da coluna');
    expect(head('back').className).toContain('gt-heavy');
    g.rerender({ layout: { ...totals, swapDepth: true } });
    expect([head('back').textContent, head('lay').textContent]).toEqual(['16%', '84%']);
  });

  it('draws a thumb over the bar column that follows the scroll, drags and forwards the wheel; none when the rows fit', async () => {
    const g = setup();
    await act(() => g.engine.flush());
    const scroller = g.view.container.querySelector('[data-grid-scroll]') as HTMLElement;
    const thumb = () => g.view.container.querySelector('[data-grid-thumb]') as HTMLElement | null;
    const content = 99 * 20;
    const height = (kView * kView) / content;
    expect(scroller.className).toContain('gt-no-scrollbar');
    expect(parseFloat(thumb()!.style.height)).toBeCloseTo(height, 6);
    scroller.scrollTop = (content - kView) / 2;
    act(() => void fireEvent.scroll(scroller));
    expect(parseFloat(thumb()!.style.top)).toBeCloseTo((kView - height) / 2, 6);
    fireEvent.wheel(thumb()!, { deltaY: 100 });
    expect(scroller.scrollTop).toBe((content - kView) / 2 + 100);
    fireEvent.mouseDown(thumb()!, { button: 0, clientY: 50 });
    fireEvent.mouseMove(document, { clientY: 60 });
    fireEvent.mouseUp(document, { clientY: 60 });
    fireEvent.mouseMove(document, { clientY: 90 }); // after the release: no effect
    expect(scroller.scrollTop).toBeCloseTo((content - kView) / 2 + 100 + (10 * (content - kView)) / (kView - height), 6);
    g.rerender({ layout: { ...layout, hidden: ['bar'] } });
    expect([thumb(), scroller.className.includes('gt-no-scrollbar')]).toEqual([null, false]);
    const small = setup({}, book({ tickSize: '0.1' })); // 9 rows fit in the view
    await act(() => small.engine.flush());
    expect(small.view.container.querySelectorAll('[data-grid-thumb]')).toHaveLength(0);
  });

  it('renders a fixed book without subscribing to any slice', async () => {
    const g = setup({ book: book({ bids: { '0.02': 2500 } }) });
    await act(() => g.engine.flush());
    expect(g.win.subscribed.size).toBe(0);
    expect(g.cell(0.02, 'back').textContent).toBe('2.500');
  });
});
