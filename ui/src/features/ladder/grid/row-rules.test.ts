import { touchOf, type Touch } from './book';
import { barState, mybetsCell, oddCell, volCell } from './cells';
import { centreTarget, currentPrice } from './current-price';
import { depthBarPercent, rowDepth } from './depth';
import { addClick, clicksByRow, kNoMarks, ordersByRow, rowMarks, type ClickInFlight, type OpenOrder } from './my-orders';
import { hasPosition, pnlAt, pnlText, pnlTone } from './pnl';
import { PriceGrid } from './price-grid';
import { trendTicks } from './trend';

const touch = (bestBid: number, bestAsk: number, last: number | null = null, tick = 0.01): Touch => ({ bestBid, bestAsk, last, tick });
const cent = new PriceGrid(0.01, true);
const grouped = new PriceGrid(0.001, true);

describe('depth of a row', () => {
  it.each([
    // name, bid, ask, row, touch, swap, money, back, lay
    ['uncrossed: a bid at the best ask is hidden', 100, 40, 0.47, touch(0.45, 0.47), false, false, 0, 40],
    ['uncrossed: an ask at the best bid is hidden', 100, 40, 0.45, touch(0.45, 0.47), false, false, 100, 0],
    ['uncrossed: inside the spread both show', 100, 40, 0.46, touch(0.45, 0.47), false, false, 100, 40],
    ['crossed: every level shows on both sides', 100, 40, 0.47, touch(0.48, 0.46), false, false, 100, 40],
    ['crossed, lower row', 100, 40, 0.45, touch(0.48, 0.46), false, false, 100, 40],
    ['swapDepth: back shows asks, lay shows bids', 100, 40, 0.46, touch(0.45, 0.47), true, false, 40, 100],
    ['swapDepth after hiding', 100, 40, 0.47, touch(0.45, 0.47), true, false, 40, 0],
    ['money mode: shares × price', 100, 40, 0.46, touch(0.45, 0.47), false, true, 46, 18.4],
    ['empty book: nothing hidden', 100, 40, 0.5, touch(0, 1), false, false, 100, 40],
  ])('%s', (_name, bid, ask, row, t, swap, money, back, lay) => {
    const d = rowDepth(bid, ask, row, t, swap, money);
    expect(d.back).toBeCloseTo(back, 9);
    expect(d.lay).toBeCloseTo(lay, 9);
  });

  it.each([
    [0, false, 0],
    [2500, false, 50],
    [9000, false, 100],
    [1250, true, 50],
    [2500, true, 100],
  ])('bar of %s (money %s) is %s %%', (value, money, percent) => expect(depthBarPercent(value, money)).toBe(percent));
});

describe('current price and centre target', () => {
  it.each([
    ['last trade inside (0, 1)', touch(0.4, 0.5, 0.62), 0.62, 0.45],
    ['no last trade: the mid rounded to the tick', touch(0.4, 0.47, null), 0.44, 0.44],
    ['last trade at 1 and no valid book: kept as it is', touch(0, 1, 1), 1, 1],
    ['nothing at all', touch(0, 1, null), null, null],
  ])('%s', (_name, t, current, target) => {
    expect(currentPrice(t)).toBe(current);
    expect(centreTarget(t)).toBe(target);
  });

  it('reads the slice texts', () => {
    expect(touchOf({ bestBid: '0.4', bestAsk: '0.5', lastTradePrice: null, tickSize: '0.001' })).toEqual(touch(0.4, 0.5, null, 0.001));
    expect(touchOf(undefined)).toEqual(touch(0, 1, null, 0.01));
  });
});

describe('my orders and clicks by row', () => {
  const order = (id: string, tokenId: string, side: 'BUY' | 'SELL', price: string, originalSize: string, sizeMatched = '0'): OpenOrder => ({
    id,
    tokenId,
    side,
    price,
    originalSize,
    sizeMatched,
  });

  it('maps primary and opposite orders onto the ladder and leaves out those with less than 5 shares left', () => {
    const rows = ordersByRow(
      [
        order('a', 'T', 'BUY', '0.40', '10'), // back at 0.40
        order('b', 'T', 'SELL', '0.60', '20', '5'), // lay at 0.60, 15 left
        order('c', 'O', 'BUY', '0.40', '7'), // lay at 0.60
        order('d', 'O', 'SELL', '0.60', '8'), // back at 0.40
        order('e', 'T', 'BUY', '0.40', '10', '5.1'), // 4.9 left: not shown
        order('f', 'X', 'BUY', '0.40', '100'), // another token
      ],
      'T',
      'O',
      cent,
    );
    expect([...rows.keys()].sort()).toEqual([0.4, 0.6]);
    expect(rows.get(0.4)).toEqual({ backSize: 18, laySize: 0, backIds: ['a', 'd'], layIds: [] });
    expect(rows.get(0.6)).toEqual({ backSize: 0, laySize: 22, backIds: [], layIds: ['b', 'c'] });
  });

  it('snaps an order into its grouped row', () => {
    const rows = ordersByRow([order('a', 'T', 'BUY', '0.457', '5')], 'T', null, grouped);
    expect(rows.get(0.45)?.backIds).toEqual(['a']);
  });

  it('drops click records older than 20 000 ms when one is added, and counts them by row', () => {
    const click = (id: string, time: number, side: 'back' | 'lay' = 'back', shares: number | null = null): ClickInFlight => ({ id, price: 0.452, side, shares, time });
    const list = addClick(addClick(addClick([], click('old', 0)), click('kept', 5000, 'lay', 30)), click('new', 25_000, 'back', 12));
    expect(list.map((c) => c.id)).toEqual(['kept', 'new']);
    expect(clicksByRow(list, grouped).get(0.45)).toEqual({ back: 12, lay: 30, cliquesBack: 1, cliquesLay: 1 });
  });

  it.each([
    ['orders on both sides: back shares shown', { backSize: 10, laySize: 6, backIds: ['a'], layIds: ['b'] }, undefined, false, { mineBack: true, mineLay: true, vooBack: false, vooLay: false, shown: 10 }],
    ['lay order and back click', { backSize: 0, laySize: 6, backIds: [], layIds: ['b'] }, { back: 0, lay: 0, cliquesBack: 1, cliquesLay: 0 }, false, { mineBack: false, mineLay: true, vooBack: true, vooLay: false, shown: 6 }],
    ['clicks only, money mode', undefined, { back: 0, lay: 20, cliquesBack: 0, cliquesLay: 2 }, true, { mineBack: false, mineLay: false, vooBack: false, vooLay: true, shown: 10 }],
  ])('marks: %s', (_name, orders, clicks, money, marks) => {
    expect(rowMarks(orders, clicks, 0.5, money)).toEqual(marks);
  });
});

describe('pnl at a row', () => {
  const realised = (value: number, known = true) => ({ value, known });

  it('is empty without a position and a realised 0, and shows a realised 1.50 on every row', () => {
    expect(cent.prices.map((p) => pnlAt(p, null, realised(0), null)).every((v) => v === null)).toBe(true);
    expect(new Set(cent.prices.map((p) => pnlText(pnlAt(p, { size: 0, avgPrice: 0, oppSize: 0, oppAvg: 0 }, realised(1.5), null)!)))).toEqual(new Set(['1.50']));
    expect(pnlAt(0.5, null, realised(1.5, false), null)).toBeNull();
  });

  it.each([
    ['long 100 at 0.40, closed at 0.50', { size: 100, avgPrice: 0.4, oppSize: 0, oppAvg: 0 }, null, 10],
    ['opposite 100 at 0.30, closed at 0.50', { size: 0, avgPrice: 0, oppSize: 100, oppAvg: 0.3 }, null, 20],
    ['long with the exit fee', { size: 100, avgPrice: 0.4, oppSize: 0, oppAvg: 0 }, { rate: 0.1, exponent: 1 }, 10 - 100 * 0.1 * 0.25],
    ['net short pays the fee at 1 - p', { size: 10, avgPrice: 0.4, oppSize: 110, oppAvg: 0.3 }, { rate: 0.1, exponent: 2 }, 1 + 22 - 100 * 0.1 * 0.0625],
    ['a net below 0.01 pays no fee', { size: 50, avgPrice: 0.5, oppSize: 50.005, oppAvg: 0.5 }, { rate: 0.1, exponent: 1 }, 0],
  ])('%s', (_name, position, fees, value) => {
    expect(pnlAt(0.5, position, realised(0), fees)).toBeCloseTo(value, 9);
  });

  it.each([
    ['0.009 shares', { size: 0.009, avgPrice: 0.4, oppSize: 0, oppAvg: 0 }, false, null],
    ['0.009 opposite shares', { size: 0, avgPrice: 0, oppSize: 0.009, oppAvg: 0.4 }, false, null],
    ['0.01 shares', { size: 0.01, avgPrice: 0.4, oppSize: 0, oppAvg: 0 }, true, 0.001],
    ['0.01 opposite shares', { size: 0, avgPrice: 0, oppSize: 0.01, oppAvg: 0.4 }, true, 0.001],
  ])('%s', (_name, position, open, value) => {
    expect(hasPosition(position)).toBe(open);
    const pnl = pnlAt(0.5, position, realised(0), null);
    if (value === null) expect(pnl).toBeNull();
    else expect(pnl).toBeCloseTo(value, 9);
  });

  it.each([
    [123.4, '123', 'profit'],
    [-99.994, '-99.99', 'loss'],
    [0.004, '0.00', 'faint'],
    [-0.005, '-0.01', 'loss'],
  ])('%s reads %s in the %s colour', (value, text, tone) => {
    expect([pnlText(value), pnlTone(value)]).toEqual([text, tone]);
  });
});

describe('trend ticks', () => {
  it('collapses runs in one row, keeps the last 10 runs as slots 0 to 9, and allows several ticks per row', () => {
    const prices = ['0.41', '0.41', '0.42', '0.43', '0.44', '0.45', '0.46', '0.47', '0.48', '0.49', '0.41', '0.412', '0.5'];
    const history = prices.map((price, i) => ({ price, dir: i % 3 === 0 ? 1 : i % 3 === 1 ? -1 : 0 }));
    const ticks = trendTicks(history, cent);
    // Runs: 0.41, 0.42 … 0.49, 0.41 (0.41 and 0.412 are one run in row 0.41), 0.5 → 11 runs; the oldest falls out.
    expect(ticks.get(0.41)).toEqual([{ slot: 8, dir: -1 }]);
    expect(ticks.get(0.42)).toEqual([{ slot: 0, dir: 0 }]);
    expect(ticks.get(0.5)).toEqual([{ slot: 9, dir: 1 }]);
    expect(trendTicks(history, cent)).toBe(ticks);
    const twice = trendTicks([{ price: '0.41', dir: 1 }, { price: '0.42', dir: -1 }, { price: '0.41', dir: 0 }], cent);
    expect(twice.get(0.41)).toEqual([{ slot: 0, dir: 1 }, { slot: 2, dir: 0 }]);
  });
});

describe('cells', () => {
  it.each([
    [0.45, 0.457, 'here'],
    [0.44, 0.457, 'up'],
    [0.46, 0.457, 'down'],
    [0.46, null, 'down'],
  ])('bar of row %s with current %s is %s', (row, current, state) => expect(barState(row, current, grouped)).toBe(state));

  it('puts the last-traded highlight on the grouped row that covers the price, with 2-decimal odds', () => {
    expect(oddCell(0.45, kNoMarks, grouped.covers(0.45, 0.457), false, grouped, 'en-US')).toEqual({ state: 'ltp', text: '2.22', amount: false });
    expect(oddCell(0.995, kNoMarks, false, false, grouped, 'en-US')).toEqual({ state: 'paper', text: '1.005', amount: false });
  });

  it.each([
    ['mine-back', { ...kNoMarks, mineBack: true, mineLay: true, shown: 1500 }, false, 'mine-back', '1.5K', 'split'],
    ['mine-lay', { ...kNoMarks, mineLay: true, shown: 20 }, true, 'mine-lay', '$20', 'lay'],
    ['in flight', { ...kNoMarks, vooBack: true, shown: 0 }, false, 'voo', '0', 'flight'],
  ])('odd and mybets cells: %s', (_name, marks, money, oddState, oddText, mybetsState) => {
    const odd = oddCell(0.5, marks, true, money, cent, 'en-US');
    expect([odd.state, odd.text]).toEqual([oddState, oddText]);
    expect(mybetsCell(marks, 'en-US').state).toBe(mybetsState);
  });

  it('colours volume by direction and shows dollars in money mode', () => {
    expect(volCell(1000, 1, 0.5, true, 'en-US')).toEqual({ text: '500', tone: 'up' });
    expect(volCell(0, -1, 0.5, false, 'en-US')).toEqual({ text: '', tone: 'down' });
    expect(volCell(12, 0, 0.5, false, 'en-US').tone).toBe('soft');
  });
});
