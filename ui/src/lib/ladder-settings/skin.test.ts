import { normaliseMarketsSkin } from './markets-skin';
import { isPaletteActive, kDefaultSkin, kLadderPalettes, normaliseSkin } from './skin';

describe('the skin record', () => {
  it.each([
    ['nothing stored', undefined, kDefaultSkin],
    ['numbers out of range', { fontSize: 40, oddBoost: -9, rowHeight: 5 }, { fontSize: 18, oddBoost: -2, rowHeight: 12 }],
    ['numbers to round', { fontSize: 12.5, oddBoost: 2.4, rowHeight: 22.6 }, { fontSize: 13, oddBoost: 2, rowHeight: 23 }],
    ['numeric text', { fontSize: ' 14 ', oddBoost: '3', rowHeight: '30' }, { fontSize: 14, oddBoost: 3, rowHeight: 30 }],
    ['not numbers', { fontSize: 'big', oddBoost: '', rowHeight: null }, { fontSize: 11, oddBoost: 0, rowHeight: 18 }],
    ['a known font', { fontFamily: 'mono' }, { fontFamily: 'mono' }],
    ['an unknown font', { fontFamily: 'Comic Sans' }, { fontFamily: 'tahoma' }],
  ])('%s', (_name, stored, expected) => {
    expect(normaliseSkin(stored)).toMatchObject(expected);
  });

  it('keeps known colours of 3 or 6 hex digits in lower case, and drops names, 5 digits and unknown ids', () => {
    const colors = { paper: 'white', ink: '#12345', grid: '#ABC', back: '#A3B8E8', nope: '#ffffff', title: 7 };
    expect(normaliseSkin({ colors }).colors).toEqual({ grid: '#abc', back: '#a3b8e8' });
    expect(normaliseSkin({ colors: ['#fff'] }).colors).toEqual({});
    expect(normaliseMarketsSkin({ colors: { azul: '#ABC', odd: 'navy', back: '#fff' } })).toEqual({ colors: { azul: '#abc' } });
  });

  it.each([
    ['no overrides', {}, 'classica'],
    ['exactly the dark palette', kLadderPalettes[3].colors, 'escuro'],
    ['the dark palette with one colour changed', { ...kLadderPalettes[3].colors, paper: '#000000' }, null],
    ['the dark palette with one colour more', { ...kLadderPalettes[3].colors, title: '#000000' }, null],
    ['the contrast palette less one colour', { ...kLadderPalettes[1].colors, grid: undefined }, null],
    ['one override', { paper: '#ffffff' }, null],
  ])('%s makes %s the active palette', (_name, colors, active) => {
    const clean = Object.fromEntries(Object.entries(colors).filter(([, v]) => v !== undefined));
    expect(kLadderPalettes.filter((p) => isPaletteActive(clean, p.colors)).map((p) => p.id)).toEqual(active ? [active] : []);
  });
});
