import { formatVolume } from './volume';

describe('formatVolume', () => {
  it.each([
    [0, '', ''],
    [-5, '', ''],
    [Number.NaN, '', ''],
    [Number.POSITIVE_INFINITY, '', ''],
    [0.4, '0', '0'],
    [12.6, '13', '13'],
    [9999.4, '9999', '9999'],
    [9999.5, '10,00K', '10.00K'],
    [12_346, '12,35K', '12.35K'],
    [123_456, '123,5K', '123.5K'],
    [999_949, '999,9K', '999.9K'],
    [999_950, '1,000M', '1.000M'],
    [1_234_567, '1,235M', '1.235M'],
    [45_678_900, '45,68M', '45.68M'],
    [1_500_000_000, '1500M', '1500M'],
    [9_999_500_000, '10000M', '10000M'],
  ])('%s → "%s" in pt-BR, "%s" in en-US', (value, pt, en) => {
    expect(formatVolume(value, 'pt-BR')).toBe(pt);
    expect(formatVolume(value, 'en-US')).toBe(en);
  });
});
