import { formatCompact, formatDepth, formatVolume } from './formats';
import { lastOddTitle, moneyWeight, volumeTitle, volumeTotal } from './header-totals';
import { PriceGrid } from './price-grid';

describe('number formats', () => {
  it.each([
    // value, depth en, depth pt, compact en, compact pt
    [0.4, '0', '0', '0', '0'],
    [999.6, '1,000', '1.000', '1000', '1000'], // K starts at 1000 itself,
    [9999.4, '9,999', '9.999', '10.0K', '10,0K'],
    [12_345, '12.3K', '12,3K', '12.3K', '12,3K'],
    [2_560_000, '2.6M', '2,6M', '2.6M', '2,6M'],
  ])('depth and compact of %s', (value, depthEn, depthPt, compactEn, compactPt) => {
    expect([formatDepth(value, 'en-US'), formatDepth(value, 'pt-BR')]).toEqual([depthEn, depthPt]);
    expect([formatCompact(value, 'en-US'), formatCompact(value, 'pt-BR')]).toEqual([compactEn, compactPt]);
  });

  it.each([
    [0, '', ''],
    [-5, '', ''],
    [9999.4, '9999', '9999'],
    [9999.5, '10.00K', '10,00K'],
    [123_456, '123.5K', '123,5K'],
    [999_949, '999.9K', '999,9K'],
    [999_950, '1.000M', '1,000M'],
    [45_670_000, '45.67M', '45,67M'],
    [12_345_678_901, '12346M', '12346M'],
  ])('volume of %s', (value, en, pt) => {
    expect([formatVolume(value, 'en-US'), formatVolume(value, 'pt-BR')]).toEqual([en, pt]);
  });
});

describe('header totals', () => {
  const touch = (bestBid: number, bestAsk: number) => ({ bestBid, bestAsk, last: null, tick: 0.01 });
  const bids = { '0.45': 100, '0.44': 100, '0.43': 100, '0.42': 100, '0.41': 100, '0.40': 10_000, '0.50': 1000 };
  const asks = { '0.47': 100, '0.48': 100 };

  it('weighs the 5 best levels inside the spread, and swaps with swapDepth', () => {
    // bids: 0.50 is at/above the best ask (left out), the 6th level 0.40 too: 500 vs 200 shares.
    expect(moneyWeight(bids, asks, touch(0.45, 0.47), false, false)).toEqual({ back: 71, lay: 29 });
    expect(moneyWeight(bids, asks, touch(0.45, 0.47), true, false)).toEqual({ back: 29, lay: 71 });
    // money: 45+44+43+42+41 = 215 vs 47+48 = 95.
    expect(moneyWeight(bids, asks, touch(0.45, 0.47), false, true)).toEqual({ back: 69, lay: 31 });
  });

  it('takes every level when crossed or when the other side is empty, and shows nothing for an empty book', () => {
    // crossed: bids from the highest (0.50 …) → 1000 + 400 vs 200.
    expect(moneyWeight(bids, asks, touch(0.5, 0.47), false, false)).toEqual({ back: 88, lay: 12 });
    expect(moneyWeight({ '0.6': 10 }, {}, touch(0.6, 1), false, false)).toEqual({ back: 100, lay: 0 });
    expect(moneyWeight({}, {}, touch(0, 1), false, false)).toBeNull();
  });

  it('keeps its last result until a map is replaced or an option changes', () => {
    const first = moneyWeight(bids, asks, touch(0.45, 0.47), false, false);
    expect(moneyWeight(bids, asks, touch(0.45, 0.47), false, false)).toBe(first);
    expect(moneyWeight({ ...bids }, asks, touch(0.45, 0.47), false, false)).not.toBe(first);
    const volumes = { '0.5': 10_000, '0.2': 5000 };
    expect([volumeTotal(volumes, false), volumeTotal(volumes, true)]).toEqual([15_000, 6000]);
    expect(volumeTitle(volumes, false, 'pt-BR')).toBe('15,00K');
  });

  it('shows the last trade odds with the decimals of its row', () => {
    const grid = new PriceGrid(0.001, true);
    expect(lastOddTitle({ ...touch(0, 1), last: 0.457 }, grid)).toBe('2.19');
    expect(lastOddTitle({ ...touch(0, 1), last: 0.996 }, grid)).toBe('1.004');
    expect(lastOddTitle(touch(0, 1), grid)).toBeNull();
  });
});
