import { mixColor, parseColor, toHex, withAlpha } from './mix-color';

describe('colour arithmetic', () => {
  it.each([
    ['#000', { r: 0, g: 0, b: 0 }],
    ['#FfFfFf', { r: 255, g: 255, b: 255 }],
    [' #d6303a ', { r: 214, g: 48, b: 58 }],
    ['rgb(10, 20, 30)', { r: 10, g: 20, b: 30 }],
    ['rgba(1, 2, 3, 0.5)', { r: 1, g: 2, b: 3 }],
    ['rgb(1 2 3 / 50%)', { r: 1, g: 2, b: 3 }],
    ['red', null],
    ['', null],
    ['#12345', null],
    ['rgb(300, 0, 0)', null],
  ])('reads %j', (text, rgb) => {
    expect(parseColor(text)).toEqual(rgb);
  });

  it('mixes a weight of the first colour with the rest of the second, and writes hex and rgba', () => {
    const [ink, paper] = [parseColor('#000000')!, parseColor('#ffffff')!];
    expect(mixColor(ink, paper, 0.44)).toBe('#8f8f8f');
    expect(mixColor(ink, paper, 0.69)).toBe('#4f4f4f');
    expect(mixColor(ink, paper, 2)).toBe('#000000');
    expect(toHex({ r: 214, g: 48, b: 58 })).toBe('#d6303a');
    expect(withAlpha({ r: 143, g: 143, b: 143 }, 0.55)).toBe('rgba(143, 143, 143, 0.55)');
  });
});
