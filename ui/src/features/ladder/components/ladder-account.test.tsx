import { act, fireEvent, screen } from '@testing-library/react';
import { clearToasts } from '../../../lib/toast';
import { diagCommands } from '../../../test/fake-commands';
import { playFillSound } from '../stores/confirm-sound';
import { resetLadderWindow } from '../stores/ladder-window-store';
import { kAddress, mockGridView, renderLadder } from './ladder-test-kit';

vi.mock('../stores/confirm-sound', () => ({ playFillSound: vi.fn(), playConfirmSound: vi.fn() }));

let unmockView = () => {};
beforeAll(() => {
  unmockView = mockGridView(400);
});
afterAll(() => unmockView());

const book = (over: Record<string, unknown> = {}) => ({
  bids: { '0.04': 120 },
  asks: { '0.07': 80 },
  volumeByPrice: {},
  tradeDirByPrice: {},
  tradeHistory: [],
  bestBid: '0.04',
  bestAsk: '0.07',
  tickSize: '0.01',
  lastTradePrice: null,
  bookStatus: 'live',
  cruzadoNaFonte: false,
  isConnected: true,
  ...over,
});

const nowS = () => Date.now() / 1000;

const conta = (over: Record<string, unknown> = {}) => ({
  pronta: true,
  ws: 'live',
  carteira: 'email-proxy',
  endereco: '0xfunder',
  position: { size: 10, avgPrice: 0.04, oppSize: 0, oppAvg: 0 },
  hasPosition: true,
  realized: 1.7,
  realizedPnl: 1.5,
  feeTotal: 0.2,
  pnlConhecido: true,
  pnlApprox: true,
  ifWins: 11.1,
  ifLoses: 1.1,
  locked: true,
  showFees: true,
  fd: { r: 0.1, e: 1, to: true },
  myFills: [
    { t: nowS() - 90, token: '123', side: 'BUY', size: 10, price: 0.04, back: true, odds: 25, value: 0.4, live: false },
    { t: nowS() - 5, token: '456', side: 'BUY', size: 1500, price: 0.5, back: false, odds: 2, value: 750, live: true },
    { t: 'bad', side: 'BUY', size: 1, price: 0.5 },
  ],
  fillsSemLado: 1,
  taxaCobertura: true,
  ...over,
});

const row = (id: string, over: Record<string, unknown>) => ({
  id,
  isOpp: false,
  isLay: false,
  side: 'BUY',
  price: 0.023,
  ladderPrice: '0.023',
  odd: 1 / 0.023,
  originalSize: 10,
  sizeMatched: 0,
  remaining: 10,
  value: 0.23,
  createdAt: 0,
  entradaNova: false,
  ...over,
});

const ordens = () => ({
  lido: true,
  rows: [
    row('a', { createdAt: nowS() - 3700 }),
    row('b', { price: 0.027, ladderPrice: '0.027', odd: 1 / 0.027, remaining: 6, originalSize: 8, sizeMatched: 2, value: 0.162 }),
    row('c', { isOpp: true, isLay: true, price: 0.975, ladderPrice: '0.025', odd: 40, remaining: 7, originalSize: 7, value: 6.825, entradaNova: true }),
    row('bad', { price: 'x' }),
  ],
});

const slices = () => ({ book: book({ tickSize: '0.001' }), conta: conta(), ordens: ordens() });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: new Date('2026-03-01T12:00:00Z') });
  resetLadderWindow();
  clearToasts();
  vi.mocked(playFillSound).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

const q = (selector: string) => document.querySelector(selector) as HTMLElement;
const cell = (price: number, col: string) => q(`.gt-row[data-price="${price}"] [data-col="${col}"]`);
const listTexts = (list: string) => [...document.querySelectorAll(`[data-list="${list}"] .lw-order`)].map((e) => e.textContent);

describe('the ladder window with the account', () => {
  it('shows the position, result, orders and fills the engine publishes', async () => {
    await renderLadder(kAddress, {}, {}, slices());
    // P&L at row 0.02 (grouped, ten ticks): 1.5 + 10 × (0.02 − 0.04) − exit fee 10 × 0.1 × 0.02 × 0.98.
    expect(cell(0.02, 'pnl').textContent).toBe((1.5 - 0.2 - 10 * 0.1 * 0.02 * 0.98).toFixed(2));
    expect(cell(0.02, 'pnl').className).toContain('gt-clickable');
    // Two back orders at 0.023 and 0.027 and an opposite order at 0.975 (ladder 0.025) share the grouped row 0.02.
    expect([cell(0.02, 'mybets').dataset.state, cell(0.02, 'mybets').textContent]).toEqual(['split', '16']);
    expect(q('[data-part="result"]').textContent).toBe('~+$11,10+$1,10 +$1,10');
    expect(q('[data-part="result"] [data-icon="lock"]')).toBeTruthy();
    expect(q('[data-user-channel]').title).toBe('Ao vivo');
    expect(q('[data-action="close-market"]').textContent).toBe('Fechar');
    expect(q('.lw-orders-head').textContent).toContain('Ordens · 3 unmatched · 2 matched');
    expect(listTexts('unmatched')).toEqual(['BACK43.48101h', 'BACK37.046', 'LAY40.007entrada']);
    expect(q('[data-list="unmatched"] [data-tag="entrada"]').title).toBe('Esta ordem abre posição nova em vez de reduzir a contrária.');
    expect(listTexts('matched')).toEqual(['LAY2.001,5K5s', 'BACK25.00101m']);
  });

  it('shows dollar amounts in money mode and nothing of the account before a read', async () => {
    const layout = JSON.stringify({ valueMode: 'stake' });
    await renderLadder(kAddress, { velkor_ladder_layout: layout }, {}, { ...slices(), conta: conta({ pnlConhecido: false, hasPosition: false, ws: 'connecting' }) });
    expect(listTexts('matched')).toEqual(['LAY2.00$750,005s', 'BACK25.00$0,401m']);
    expect(cell(0.02, 'pnl').textContent).toBe('');
    expect(q('[data-part="result"]').textContent).toBe('…');
    expect(q('[data-user-channel]').title).toBe('Reconectando…');
    expect(document.querySelector('[data-action="close-market"]')).toBeNull();
  });

  it.each([
    ['0.009 shares: no position', 0.009, '', false],
    ['0.01 shares: a position', 0.01, '-0.00', true],
  ])('takes %s in the P&L column', async (_name, size, text, clickable) => {
    const position = { size, avgPrice: 0.4, oppSize: 0, oppAvg: 0 };
    await renderLadder(kAddress, {}, {}, { ...slices(), book: book(), conta: conta({ position, realizedPnl: 0, showFees: false }) });
    expect([cell(0.05, 'pnl').textContent, cell(0.05, 'pnl').classList.contains('gt-clickable')]).toEqual([text, clickable]);
  });

  it('projects the hovered cell on the result line with the taker fee', async () => {
    await renderLadder(kAddress, {}, {}, { ...slices(), book: book() });
    fireEvent.mouseEnter(cell(0.05, 'back'));
    // 10 shares backed at 0.05: win 9.50, risk 0.50, fee 10 × 0.1 × 0.05 × 0.95 = 0.0475.
    expect(q('[data-part="result"]').textContent).toBe('~+$11,10 → +$20,55% $0,05+$1,10 → +$0,55');
    fireEvent.mouseLeave(cell(0.05, 'back'));
    fireEvent.mouseEnter(cell(0.05, 'lay'));
    // A lay of 10 at 0.05 risks 9.50 and wins 0.50; the fee is taken at 0.95.
    expect(q('[data-part="result"]').textContent).toBe('~+$11,10 → +$1,55% $0,05+$1,10 → +$1,55');
  });

  it('closes the market only with a position; cancels one order from the panel', async () => {
    const calls: string[] = [];
    const record = (name: string) => (args: Record<string, unknown>) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return null;
    };
    const { engine, win } = await renderLadder(kAddress, {}, { ladder_close_market: record('close'), ladder_cancel_order: record('cancel') }, slices());
    act(() => q('[data-action="close-market"]').click());
    act(() => (document.querySelectorAll('[data-action="cancel-order"]')[2] as HTMLElement).click());
    await act(() => engine.flush());
    expect(calls).toEqual(['close {}', 'cancel {"orderId":"c"}']);
    act(() => win.setSlice('conta', conta({ hasPosition: false, position: null })));
    await act(() => engine.flush());
    expect(document.querySelector('[data-action="close-market"]')).toBeNull();
  });

  it.each([
    ['a buy with sound on', true, { tipo: 'compra' }, ['compra']],
    ['a sell with sound on', true, { tipo: 'venda' }, ['venda']],
    ['a buy with sound off', false, { tipo: 'compra' }, []],
    ['an unknown kind', true, { tipo: 'outra' }, []],
  ])('plays the fill tone for %s', async (_name, sound, payload, plays) => {
    const { engine, win } = await renderLadder(kAddress, { velkor_ladder_layout: JSON.stringify({ sound }) }, {}, slices());
    act(() => win.emit('conta:som', payload));
    await act(() => engine.flush());
    expect(vi.mocked(playFillSound).mock.calls.map((c) => c[0])).toEqual(plays);
  });

  it('shows a failed orders refresh as a notice and leaves the account fields of the diagnostics context to the engine', async () => {
    let context: unknown = null;
    const { engine, win } = await renderLadder(
      kAddress,
      {},
      diagCommands((c) => {
        context = c;
        return 'report';
      }),
      slices(),
    );
    act(() => win.emit('conta:aviso', { key: 'ladder.avisos.erroBuscarOrdens', text: 'Erro ao buscar ordens' }));
    await act(() => engine.flush());
    expect(screen.getByRole('status').textContent).toBe('Erro ao buscar ordens');
    // A cancel's summary: the title and its detail, in the user's language.
    act(() =>
      win.emit('conta:aviso', {
        key: 'ladder.avisos.parteNaoCancelada',
        args: [],
        text: 'Parte não foi cancelada',
        detalhe: { key: 'ladder.avisos.naoCanceladaAjuda', args: [1, 2, 'busy'], text: 'busy' },
      }),
    );
    await act(() => engine.flush());
    expect(screen.getByRole('status').textContent).toBe(
      'Parte não foi cancelada 1 de 2 continua(m) no book: busy. A marca voltou pra ladder — confira antes de sair do mercado.',
    );
    act(() => q('[data-action="copy-diagnostics"]').click());
    await act(() => engine.flush());
    // The account's fields are the engine's to add: the page sends only what it alone knows.
    expect(context).toHaveProperty('grade');
    expect(context).not.toHaveProperty('carteira');
    expect(context).not.toHaveProperty('posicao');
  });
});
