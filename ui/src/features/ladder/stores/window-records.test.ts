import { kDefaultShortcuts, type LadderShortcuts } from '../../../lib/ladder-settings';
import { bookBadge } from './book-badge';
import { keyOutcome, isTypingTarget } from './key-actions';
import { readConta } from './account';
import { formatMoney, projectClick, resultFigures } from './result-display';
import { kDefaultSession, normaliseSession } from './session-record';
import { effectiveMode, nextMode, sharesFor } from './value-modes';
import { collapsedSize, expandedSize, minWindowWidth, rememberOnCollapse, splitterHeight } from './window-size';

describe('the ladder session record', () => {
  it.each([
    ['ordersHeight 20', { ordersHeight: 20 }, { ordersHeight: 150 }],
    ['width 5000', { width: 5000 }, { width: 280 }],
    ['rounded before the range check', { ordersHeight: 899.6, graficoHeight: 69.5, height: 119.4 }, { ordersHeight: 900, graficoHeight: 70, height: 820 }],
    ['text is not a number', { width: '300', graficoHeight: null }, { width: 280, graficoHeight: 140 }],
    ['booleans', { ordersVisible: 0, graficoVisivel: 'true', pinned: true }, { ordersVisible: true, graficoVisivel: false, pinned: true }],
    ['ordersVisible false', { ordersVisible: false }, { ordersVisible: false }],
  ])('%s', (_name, stored, expected) => {
    expect(normaliseSession(stored)).toEqual({ ...kDefaultSession, ...expected });
  });

  it('reads anything that is not a record as the defaults', () => {
    for (const raw of [undefined, null, 7, 'x', []]) expect(normaliseSession(raw)).toEqual(kDefaultSession);
  });
});

describe('collapse and expand', () => {
  it('sizes the collapsed window from the title', () => {
    expect(collapsedSize('')).toEqual({ width: 440, height: 42 });
    expect(collapsedSize('abc')).toEqual({ width: 340, height: 42 });
    expect(collapsedSize('x'.repeat(60))).toEqual({ width: 480, height: 42 });
    expect(collapsedSize('x'.repeat(200))).toEqual({ width: 760, height: 42 });
  });

  it('does not overwrite the remembered size when collapsing at height 90', () => {
    const remembered = { width: 300, height: 700 };
    expect(rememberOnCollapse({ width: 280, height: 90 }, remembered)).toBe(remembered);
    expect(rememberOnCollapse({ width: 280, height: 101 }, remembered)).toEqual({ width: 280, height: 101 });
    expect(expandedSize(remembered, 440)).toEqual({ width: 300, height: 700 });
    expect(expandedSize({ width: 300, height: 150 }, 440)).toEqual({ width: 300, height: 300 });
    expect(expandedSize(null, 500)).toEqual({ width: 440, height: 820 });
  });

  it('keeps the window at least as wide as its columns and panels within their splitter range', () => {
    expect(minWindowWidth(164, 280, 250)).toBe(194);
    expect(minWindowWidth(164, 280, 200)).toBe(224);
    expect(minWindowWidth(40, 280, 280)).toBe(150);
    expect(splitterHeight('orders', 150, 500, 800)).toBe(600);
    expect(splitterHeight('orders', 150, -200, 800)).toBe(60);
    expect(splitterHeight('chart', 140, 30, 800)).toBe(170);
  });

  it.each([
    // kind, window height, start, upward movement → height (tall windows stop at 900 and 600, within the stored range)
    ['orders', 1600, 150, 2000, 900],
    ['orders', 1000, 150, 2000, 750],
    ['orders', 60, 150, 0, 60],
    ['chart', 1600, 140, 2000, 600],
    ['chart', 800, 140, 2000, 480],
    ['chart', 800, 140, -500, 70],
  ] as const)('a %s panel in a %i px window from %i moved %i is %i', (kind, windowHeight, start, upward, height) => {
    expect(splitterHeight(kind, start, upward, windowHeight)).toBe(height);
  });
});

describe('key presses', () => {
  const withKeys = (keys: Partial<LadderShortcuts['keys']>, over: Partial<LadderShortcuts> = {}): LadderShortcuts => ({
    ...kDefaultShortcuts,
    ...over,
    keys: { ...kDefaultShortcuts.keys, ...keys },
  });

  it.each([
    ['digit 2 picks the second of four stakes', withKeys({}), '2', 4, { kind: 'stake', index: 1 }],
    ['digit 6 with four stakes does nothing', withKeys({}), '6', 4, null],
    ['digit 0 is no stake', withKeys({ center: '0' }), '0', 4, { kind: 'action', action: 'center' }],
    ['digits off: the digit is an ordinary key', withKeys({ invertOdds: '2' }, { digitsSelectStake: false }), '2', 4, { kind: 'action', action: 'invertOdds' }],
    ['two actions on one key: the first in order runs', withKeys({ invertOdds: 'X', cancelBack: 'X' }), 'X', 4, { kind: 'action', action: 'cancelBack' }],
    ['default Shift+C centres all', withKeys({}), 'Shift+C', 4, { kind: 'action', action: 'centerAll' }],
    ['an unbound key', withKeys({}), 'Q', 4, null],
    ['an emptied key never fires', withKeys({ cancelAll: '' }), '', 4, null],
    ['shortcuts off: nothing, digits included', withKeys({}, { enabled: false }), '1', 4, null],
  ])('%s', (_name, shortcuts, name, stakes, outcome) => {
    expect(keyOutcome(name, shortcuts, stakes)).toEqual(outcome);
  });

  it('ignores presses in fields', () => {
    const input = document.createElement('input');
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    const list = document.createElement('div');
    list.setAttribute('role', 'listbox');
    const option = list.appendChild(document.createElement('span'));
    document.body.append(editable, list);
    expect([input, document.createElement('textarea'), editable, option].map(isTypingTarget)).toEqual([true, true, true, true]);
    expect(isTypingTarget(document.createElement('button'))).toBe(false);
    editable.remove();
    list.remove();
  });
});

describe('value modes and the result', () => {
  it.each([
    ['cotas', 'back', 10],
    ['stake', 'back', 25],
    ['stake', 'lay', 25],
    ['liability', 'back', 25],
    ['liability', 'lay', 10 / 0.6],
  ] as const)('%s on a %s at 0.40 for 10', (mode, side, shares) => {
    expect(sharesFor(10, 0.4, mode, side)).toBeCloseTo(shares, 9);
  });

  it('uses the window mode only when chosen per window', () => {
    expect(effectiveMode({ valorPorJanela: true, valueMode: 'cotas' }, 'stake')).toBe('stake');
    expect(effectiveMode({ valorPorJanela: true, valueMode: 'cotas' }, null)).toBe('cotas');
    expect(effectiveMode({ valorPorJanela: false, valueMode: 'liability' }, 'stake')).toBe('liability');
    expect([nextMode('cotas'), nextMode('stake'), nextMode('liability')]).toEqual(['stake', 'liability', 'cotas']);
  });

  it('takes W, L and the lock from the account, and projects a click on them', () => {
    const position = { size: 10, avgPrice: 0.4, oppSize: 10, oppAvg: 0.5 };
    const f = resultFigures(readConta({ pnlConhecido: true, realizedPnl: 1, ifWins: 2, ifLoses: 2.5, locked: true, hasPosition: true, position }));
    expect([f.realised, f.win, f.lose, f.edge, f.locked, f.hasPosition]).toEqual([1, 2, 2.5, 2, true, true]);
    const p = projectClick(f, 'back', 0.5, 10, 'cotas', null);
    expect([p.win, p.lose, p.fee]).toEqual([7, -2.5, 0]);
    const lay = projectClick(f, 'lay', 0.5, 10, 'cotas', { rate: 0.1, exponent: 1 });
    expect(lay.fee).toBeCloseTo(0.25, 9);
    expect([lay.win, lay.lose]).toEqual([2 - 5 - 0.25, 2.5 + 5 - 0.25]);
    expect(resultFigures(readConta({ pnlConhecido: false, realizedPnl: 1 })).known).toBe(false);
    expect(resultFigures(undefined).known).toBe(false);
  });

  it.each([
    [12.345, true, '+$12.35'],
    [-0.5, false, '-$0.50'],
    [1234.5, true, '+$1,235'],
    [0.001, true, '$0.00'],
  ])('money %s', (value, signed, text) => {
    expect(formatMoney(value, 'en-US', signed)).toBe(text);
  });
});

describe('the book badge', () => {
  const live = { bookStatus: 'live', bestBid: '0.4', bestAsk: '0.42', cruzadoNaFonte: false };
  it.each([
    ['live', live, null],
    ['live and crossed at the source', { ...live, cruzadoNaFonte: true }, 'cruzado'],
    ['connecting', { ...live, bookStatus: 'connecting' }, 'semBook'],
    ['resync', { ...live, bookStatus: 'resync' }, 'ressincronizando'],
    ['offline', { ...live, bookStatus: 'offline' }, null],
    ['empty on both sides', { ...live, bookStatus: 'connecting', bestBid: '0', bestAsk: '1' }, null],
    ['no book yet', undefined, null],
  ])('%s', (_name, book, badge) => {
    expect(bookBadge(book)).toBe(badge);
  });
});
