import { act, render } from '@testing-library/react';
import cssText from './skin-vars.css?raw';
import { FakeEngine } from '../../test/fake-engine';
import { useTheme } from '../theme/theme';
import { kMarketsColors } from './markets-skin';
import { kDefaultSkin, kLadderColors, normaliseSkin } from './skin';
import { applyLadderSkinVars, kDerivedFactory, ladderSkinVars, marketsSkinVars, useLadderSkinVars } from './skin-vars';

/** The factory values the style sheet declares. */
const kSheet = Object.fromEntries([...cssText.matchAll(/(--[a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));

describe('the ladder skin variables', () => {
  it('sets sizes and the grid mixes for the factory skin, and the style sheet holds the same values', () => {
    const vars = ladderSkinVars(kDefaultSkin);
    expect(vars).toEqual({
      '--gt-fs-grid': '11px',
      '--gt-fs-odd': '11px',
      '--gt-row-h': '18px',
      '--gt-hdr-h': '18px',
      '--gt-back-lit': '#dfe4f0',
      '--gt-lay-lit': '#f7e0ea',
      '--gt-grid-soft': '#c8c8c8',
      '--gt-ink-soft': '#4f4f4f',
      '--gt-ink-faint': '#8f8f8f',
      '--gt-flight': '#aeaba4',
    });
    for (const [name, value] of Object.entries({ ...vars, ...kDerivedFactory })) expect(kSheet[name], name).toBe(value);
    for (const { variable, factory } of [...kLadderColors, ...kMarketsColors]) expect(kSheet[variable], variable).toBe(factory);
  });

  it('sets overrides with their derived variables, and the mixes follow the current colours', () => {
    const skin = normaliseSkin({
      fontSize: 8, oddBoost: -2, rowHeight: 12, fontFamily: 'mono',
      colors: { title: '#000000', ltp: '#ffffff', mybetBack: '#8c8c8c', mybetLay: '#ffffff', paper: '#000000', back: '#ffffff' },
    });
    expect(ladderSkinVars(skin)).toMatchObject({
      '--gt-fs-grid': '8px',
      '--gt-fs-odd': '8px',
      '--gt-row-h': '12px',
      '--gt-hdr-h': '16px',
      '--gt-font': expect.stringMatching(/^ui-monospace/),
      '--gt-title-b': '#000000',
      '--gt-title-a': '#525252',
      '--gt-title-c': '#000000',
      '--gt-border': '#000000',
      '--gt-ltp-edge': '#999999',
      '--gt-mybet-ink': '#f2f2f2',
      '--gt-back-lit': '#8f8f8f',
      '--gt-lay-lit': '#6b535e',
      '--gt-ink-soft': '#000000',
    });
    expect(ladderSkinVars(normaliseSkin({ colors: { mybetLay: '#ffffff' } }))['--gt-mybet-ink']).toBe('#0d0d0d');
    expect(ladderSkinVars(normaliseSkin({ fontSize: 12, oddBoost: 8 }))['--gt-fs-odd']).toBe('20px');
    expect(Object.keys(ladderSkinVars(normaliseSkin({ colors: { paper: '#fff' } })))).not.toContain('--gt-ltp-edge');
  });

  it('removes what a previous skin set when another is applied', () => {
    const root = document.createElement('div');
    applyLadderSkinVars(normaliseSkin({ fontFamily: 'mono', colors: { ltp: '#ffffff' } }), root);
    applyLadderSkinVars(kDefaultSkin, root);
    expect(['--gt-font', '--gt-ltp', '--gt-ltp-edge'].map((name) => root.style.getPropertyValue(name))).toEqual(['', '', '']);
    expect(root.style.getPropertyValue('--gt-back-lit')).toBe('#dfe4f0');
  });

  it('keeps the stored skin on the root in classic mode, follows changes and leaves with the mode', async () => {
    const engine = new FakeEngine({ store: { velkor_ladder_skin: '{"rowHeight":30}' } });
    engine.install('/ladder');
    const root = document.createElement('div');
    useTheme.setState({ mode: 'classic' });
    function Probe() {
      useLadderSkinVars(root);
      return null;
    }
    render(<Probe />);
    await act(() => engine.flush());
    expect(root.style.getPropertyValue('--gt-row-h')).toBe('30px');
    const other = engine.open('/ladder', 'ladder');
    void other.page.mirror.set('velkor_ladder_skin', '{"rowHeight":20,"colors":{"paper":"#000"}}');
    await act(() => engine.flush());
    expect([root.style.getPropertyValue('--gt-row-h'), root.style.getPropertyValue('--gt-paper')]).toEqual(['20px', '#000']);
    act(() => useTheme.setState({ mode: 'elegant' }));
    expect(root.style.length).toBe(0);
    act(() => useTheme.setState({ mode: 'classic' }));
  });
});

describe('the markets-list variables', () => {
  it('derives the title colours from the app blue, and a light odd ink only on a dark odd button', () => {
    expect(marketsSkinVars({ colors: {} })).toEqual({
      '--gt-title-a': '#5d8fc5',
      '--gt-title-b': '#2f6fb5',
      '--gt-title-c': '#225082',
      '--gt-border': '#225082',
    });
    expect(marketsSkinVars({ colors: { azul: '#000000', odd: '#8c8c8c', papel: '#161719' } })).toEqual({
      '--mk-azul': '#000000',
      '--mk-odd': '#8c8c8c',
      '--mk-papel': '#161719',
      '--mk-odd-ink': '#adadad',
      '--gt-title-a': '#383838',
      '--gt-title-b': '#000000',
      '--gt-title-c': '#000000',
      '--gt-border': '#000000',
    });
  });
});
