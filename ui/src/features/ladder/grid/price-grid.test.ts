import { PriceGrid, priceText } from './price-grid';

const odds = (p: number, grid: PriceGrid) => (1 / p).toFixed(grid.decimals(p));

describe('PriceGrid rows', () => {
  it.each([
    // tick, groupTicks, rows, first, last
    [0.01, true, 99, 0.01, 0.99],
    [0.01, false, 99, 0.01, 0.99],
    [0.001, true, 117, 0.001, 0.999],
    [0.001, false, 999, 0.001, 0.999],
    [0, true, 99, 0.01, 0.99], // a tick that is not > 0 counts as 0.01
    [-0.5, true, 99, 0.01, 0.99],
    [NaN, false, 99, 0.01, 0.99],
  ])('tick %s grouped %s gives %i rows from %s to %s', (tick, group, count, first, last) => {
    const grid = new PriceGrid(tick, group);
    expect(grid.prices).toHaveLength(count);
    expect([grid.prices[0], grid.prices[count - 1]]).toEqual([first, last]);
    expect([...grid.prices].sort((a, b) => a - b)).toEqual(grid.prices);
  });

  it('at 0.01 runs from odds 100.00 at the top to 1.01 at the bottom', () => {
    const grid = new PriceGrid(0.01, true);
    expect([odds(grid.prices[0], grid), odds(grid.prices[98], grid)]).toEqual(['100.00', '1.01']);
  });

  it('at 0.001 grouped keeps single ticks at both ends and ten-tick rows between them', () => {
    const grid = new PriceGrid(0.001, true);
    const p = grid.prices;
    expect(p.slice(0, 11).map(priceText)).toEqual(['0.001', '0.002', '0.003', '0.004', '0.005', '0.006', '0.007', '0.008', '0.009', '0.01', '0.02']);
    expect(p.slice(-11).map(priceText)).toEqual(['0.98', '0.99', '0.991', '0.992', '0.993', '0.994', '0.995', '0.996', '0.997', '0.998', '0.999']);
    expect([grid.span(0.005), grid.span(0.45), grid.span(0.98), grid.span(0.99)]).toEqual([1, 10, 10, 1]);
    // Odds of a group row have 2 decimals, the single-tick edge rows 3.
    expect([odds(0.45, grid), odds(0.995, grid), odds(0.002, grid)]).toEqual(['2.22', '1.005', '500.000']);
    expect(new PriceGrid(0.001, false).decimals(0.45)).toBe(3);
    expect(new PriceGrid(0.01, true).decimals(0.45)).toBe(2);
  });

  it.each([
    // tick, group, price, row
    [0.001, true, 0.4567, 0.45],
    [0.001, true, 0.459, 0.45],
    [0.001, true, 0.46, 0.46],
    [0.001, true, 0.004, 0.004],
    [0.001, true, 0.985, 0.98],
    [0.001, true, 0.995, 0.995],
    [0.001, true, 0, 0.001], // clamped to the first tick
    [0.001, true, 1, 0.999],
    [0.001, false, 0.4567, 0.457],
    [0.01, true, 0.554, 0.55],
  ])('snap at tick %s grouped %s puts %s in row %s', (tick, group, price, row) => {
    expect(new PriceGrid(tick, group).snap(price)).toBe(row);
  });

  it('a row covers the ticks from its own up to its span', () => {
    const grid = new PriceGrid(0.001, true);
    expect([0.45, 0.455, 0.459, 0.46, 0.449].map((p) => grid.covers(0.45, p))).toEqual([true, true, true, false, false]);
    expect([grid.covers(0.995, 0.995), grid.covers(0.995, 0.996)]).toEqual([true, false]);
  });
});

describe('PriceGrid.sum and dirOf', () => {
  const grouped = new PriceGrid(0.001, true);

  it('sums a group over its ten ticks and a single-tick row at its tick only', () => {
    const bids: Record<string, number | null> = { '0.46': 1000, '0.4505': 7, '0.995': 3, '0.996': 4 };
    for (let k = 450; k < 460; k++) bids[priceText(k / 1000)] = 1;
    expect(grouped.sum(bids, 0.45)).toBe(10); // off-tick 0.4505 and the next row's 0.46 left out
    expect(grouped.sum(bids, 0.995)).toBe(3);
    expect(grouped.sum(undefined, 0.45)).toBe(0);
  });

  it('reads "0.50" and "0.5" as one price and skips removed levels', () => {
    const grid = new PriceGrid(0.01, true);
    expect(grid.sum({ '0.50': 3, '0.51': null }, 0.5)).toBe(3);
    expect(grid.sum({ '0.50': 3, '0.51': null }, 0.51)).toBe(0);
  });

  it.each([
    ['single tick with a direction', { '0.995': -1 }, { '0.995': 1 }, 0.995, -1],
    ['single tick without one', {}, {}, 0.995, 0],
    ['group: the direction of the largest volume', { '0.451': 1, '0.455': -1 }, { '0.451': 5, '0.455': 9, '0.452': 50 }, 0.45, -1],
    ['group: the first tick on a tie', { '0.451': 1, '0.455': -1 }, { '0.451': 9, '0.455': 9 }, 0.45, 1],
    ['group: directions without volume', { '0.457': -1 }, {}, 0.45, -1],
  ])('dirOf: %s', (_name, dirs, volumes, row, dir) => {
    expect(grouped.dirOf(dirs, volumes, row)).toBe(dir);
  });
});

describe('priceText', () => {
  it.each([
    [0.5, '0.5'],
    [0.57, '0.57'],
    [0.001, '0.001'],
    [1 - 0.43, '0.57'],
    [0.000001, '0.000001'],
  ])('%s → %s', (price, text) => expect(priceText(price)).toBe(text));
});
