import { isHexColor, luminance, mixColors } from './colors';

describe('mixColors', () => {
  it.each([
    ['#c6cee4', '#ffffff', 0.56, '#dfe4f0'],
    ['#000000', '#ffffff', 0.5, '#808080'],
    ['#FFF', '#000', 1, '#ffffff'],
    ['#fff', '#000', 0, '#000000'],
    ['#90ee90', '#000000', 0.6, '#568f56'],
    ['#123456', '#123456', 0.3, '#123456'],
    ['#ff0000', '#0000ff', 2, '#ff0000'],
  ])('%s with %s at %s is %s', (a, b, w, out) => {
    expect(mixColors(a, b, w)).toBe(out);
  });

  it('refuses a colour that is not hex', () => {
    expect(() => mixColors('red', '#000', 0.5)).toThrow(/not a hex colour/);
  });
});

describe('luminance and hex colours', () => {
  it.each([
    ['#000000', 0],
    ['#ffffff', 255],
    ['#7f9fd8', 155.93],
    ['#10203f', 30.75],
    ['#8c8c8c', 140],
  ])('luminance of %s is %s', (color, lum) => {
    expect(luminance(color)).toBeCloseTo(lum, 3);
  });

  it.each([
    ['#abc', true],
    ['#ABCDEF', true],
    ['#abcd', false],
    ['#abcde', false],
    ['abcdef', false],
    ['red', false],
    [0xabcdef, false],
  ])('%j is a hex colour: %s', (value, ok) => {
    expect(isHexColor(value)).toBe(ok);
  });
});
