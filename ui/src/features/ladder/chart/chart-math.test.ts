import {
  bucketLengthText,
  bucketSize,
  buildBuckets,
  oddsLabel,
  formatTime,
  gridLines,
  kMaxBuckets,
  niceStep,
  oddsAxis,
  rangeStart,
  rangeVolumeText,
  spansBeyondDay,
  timeLabelIndices,
  type Bucket,
  type ChartPoint,
} from './chart-math';

const kNowMs = 1_700_000_000_000;
const kNow = kNowMs / 1000;
const at = (...prices: number[]): Bucket[] => prices.map((price, i) => ({ t: i * 60, price, volume: 0 }));

describe('range start', () => {
  it.each([
    ['tudo', kNowMs, kNowMs, 0],
    ['15m', kNowMs, 0, kNow - 900],
    ['1h', null, kNowMs, kNow - 3600],
    ['6h', kNowMs - 60_000, kNowMs, kNow - 60 - 21_600],
    ['6h', null, 1000, 0],
  ] as const)('%s from refresh %s, now %s → %s', (range, atualizadoMs, nowMs, start) => {
    expect(rangeStart(range, atualizadoMs, nowMs)).toBe(start);
  });
});

describe('bucket size', () => {
  it.each([
    [1000, 1000, 0, 60],
    [0, 6000, 0, 60],
    [0, 6001, 0, 120],
    [0, 12_001, 0, 300],
    [0, 21_600, 0, 300],
    [0, 360_000, 0, 3600],
    [0, 8_640_000, 0, 86_400],
    [0, 50_000_000, 0, 86_400],
    [5000, 5100, 4200, 60],
    [5000, 20_000, 4000, 300],
  ])('first %s, last %s, range start %s → %s s', (first, last, start, size) => {
    expect(bucketSize(first, last, start)).toBe(size);
  });
});

describe('buckets', () => {
  it('a 15-minute range with trades only in its last 2 minutes gives 60 s buckets, the earlier ones carrying the previous price with no volume', () => {
    const points: ChartPoint[] = [
      [kNow - 4000, 0.3, 7],
      [kNow - 3600, 0.4, 10],
      [kNow - 100, 0.5, 3],
      [kNow - 90, 0.55, 2],
      [kNow - 30, 0.6, 1],
    ];
    const { buckets, size } = buildBuckets(points, rangeStart('15m', kNowMs, 0), false, null);
    expect(size).toBe(60);
    expect(buckets).toHaveLength(15);
    expect(buckets.every((b, i) => b.t % 60 === 0 && b.t === buckets[0].t + i * 60)).toBe(true);
    expect(buckets[0].t).toBeLessThanOrEqual(kNow - 900);
    expect(buckets.slice(0, 13).every((b) => b.price === 0.4 && b.volume === 0)).toBe(true);
    expect(buckets.slice(13)).toEqual([
      { t: buckets[13].t, price: 0.55, volume: 5 },
      { t: buckets[14].t, price: 0.6, volume: 1 },
    ]);
    expect(rangeVolumeText(buckets, 'pt-BR')).toBe('6');
  });

  const points: ChartPoint[] = [
    [600, 0.5, 10],
    [610, 0.4, 10],
    [750, 0.25, 4],
  ];
  it.each([
    ['shares, no last trade', false, null, [{ t: 600, price: 0.4, volume: 20 }, { t: 660, price: 0.4, volume: 0 }, { t: 720, price: 0.25, volume: 4 }]],
    ['money, last trade 0.3', true, 0.3, [{ t: 600, price: 0.4, volume: 9 }, { t: 660, price: 0.4, volume: 0 }, { t: 720, price: 0.3, volume: 1 }]],
    ['last trade 1 is ignored', false, 1, [{ t: 600, price: 0.4, volume: 20 }, { t: 660, price: 0.4, volume: 0 }, { t: 720, price: 0.25, volume: 4 }]],
    ['last trade 0 is ignored', false, 0, [{ t: 600, price: 0.4, volume: 20 }, { t: 660, price: 0.4, volume: 0 }, { t: 720, price: 0.25, volume: 4 }]],
  ] as const)('everything: %s', (_name, money, ltp, expected) => {
    expect(buildBuckets(points, 0, money, ltp)).toEqual({ buckets: expected, size: 60 });
  });

  it('gives no buckets when no point lies in the range, or there are none', () => {
    expect(buildBuckets(points, 800, false, 0.5)).toEqual({ buckets: [], size: 0 });
    expect(buildBuckets([], 0, false, null)).toEqual({ buckets: [], size: 0 });
  });

  it(`keeps the newest ${kMaxBuckets} buckets when the times lie too far apart, carrying the price of the points before them`, () => {
    const far: ChartPoint[] = [
      [1, 0.2, 1],
      [1e12, 0.7, 2],
    ];
    const { buckets, size } = buildBuckets(far, 0, false, null);
    expect(size).toBe(86_400);
    expect(buckets).toHaveLength(kMaxBuckets);
    expect(buckets[0]).toEqual({ t: buckets[0].t, price: 0.2, volume: 0 });
    expect(buckets[kMaxBuckets - 1]).toEqual({ t: Math.floor(1e12 / 86_400) * 86_400, price: 0.7, volume: 2 });
  });
});

describe('odds axis and grid', () => {
  it.each([
    ['one price', at(0.5), 1.98, 2.02],
    ['8% of the range', at(0.5, 0.25), 1.84, 4.16],
    ['1% of the largest when the range is narrow', at(0.9, 0.95), 1 / 0.95 - 0.01 / 0.9, 1 / 0.9 + 0.01 / 0.9],
    ['lower bound not below 1', at(0.9995, 0.5), 1, 2 + 0.08 * (2 - 1 / 0.999)],
    ['price clamped to 0.001', at(0.0001), 990, 1010],
  ])('%s', (_name, buckets, lo, hi) => {
    const axis = oddsAxis(buckets);
    expect(axis.lo).toBeCloseTo(lo, 9);
    expect(axis.hi).toBeCloseTo(hi, 9);
  });

  it.each([
    [1, 1],
    [0.58, 1],
    [1.16, 2],
    [2.1, 2.5],
    [3, 5],
    [7, 10],
    [0.3, 0.5],
    [0.021, 0.025],
    [250, 250],
    [0.0101, 0.02],
  ])('nice step for %s is %s', (raw, step) => {
    expect(niceStep(raw)).toBe(step);
  });

  it.each([
    [{ lo: 1.84, hi: 4.16 }, 120, [2, 3, 4]],
    [{ lo: 1.84, hi: 4.16 }, 56, [2, 4]],
    [{ lo: 1.84, hi: 4.16 }, 20, [2, 4]],
    [{ lo: 1.98, hi: 2.02 }, 112, [1.98, 1.99, 2, 2.01, 2.02]],
    [{ lo: 990, hi: 1010 }, 60, [990, 1000, 1010]],
  ])('grid lines of %j over %s px', (axis, height, lines) => {
    expect(gridLines(axis, height)).toEqual(lines);
  });

  it.each([
    [1.5, '1.50'],
    [9.994, '9.99'],
    [10, '10.0'],
    [99.94, '99.9'],
    [100, '100'],
    [1000, '1000'],
  ])('odds %s read "%s"', (odds, text) => {
    expect(oddsLabel(odds)).toBe(text);
  });
});

describe('time labels', () => {
  const t = new Date(2024, 4, 7, 9, 5).getTime() / 1000;
  it('write hours and minutes, with day and month beyond a day', () => {
    expect(formatTime(t, false)).toBe('09:05');
    expect(formatTime(t, true)).toBe('07/05 09:05');
  });

  it('span beyond a day only when the buckets cover more than 86 400 s', () => {
    expect(spansBeyondDay([{ t: 0, price: 0.5, volume: 0 }, { t: 86_400, price: 0.5, volume: 0 }])).toBe(false);
    expect(spansBeyondDay([{ t: 0, price: 0.5, volume: 0 }, { t: 86_401, price: 0.5, volume: 0 }])).toBe(true);
  });

  it.each([
    [100, 216, false, [0, 33, 66, 99]],
    [100, 60, false, [0, 99]],
    [100, 400, false, [0, 25, 50, 74, 99]],
    [100, 216, true, [0, 99]],
    [100, 300, true, [0, 50, 99]],
    [3, 400, false, [0, 1, 2]],
    [1, 216, false, [0]],
    [0, 216, false, []],
  ])('%s buckets over %s px (beyond a day: %s) are labelled at %j', (count, width, beyondDay, indices) => {
    expect(timeLabelIndices(count, width, beyondDay)).toEqual(indices);
  });
});

describe('bucket length', () => {
  it.each([
    [60, '1min'],
    [300, '5min'],
    [1800, '30min'],
    [3600, '1h'],
    [14_400, '4h'],
    [43_200, '12h'],
    [86_400, '1d'],
  ])('%s s → %s', (seconds, text) => {
    expect(bucketLengthText(seconds)).toBe(text);
  });
});
