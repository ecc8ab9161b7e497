import { act, renderHook } from '@testing-library/react';
import { FakeEngine } from '../../test/fake-engine';
import { kDefaultLayout, normaliseLayout, useLadderLayout, visibleColumns } from './layout';

const kOrder = ['trend', 'pnl', 'mybets', 'lay', 'odd', 'back', 'vol', 'bar'];

describe('the layout record', () => {
  it.each([
    ['nothing', undefined, kOrder],
    ['odd, back', ['odd', 'back'], kOrder],
    ['vol, odd', ['vol', 'odd'], ['trend', 'pnl', 'mybets', 'lay', 'vol', 'bar', 'odd', 'back']],
    ['bar first, duplicates and unknown ids', ['bar', 'x', 'bar', 'trend', 7], ['bar', 'trend', 'pnl', 'mybets', 'lay', 'odd', 'back', 'vol']],
    ['a full custom order', ['back', 'odd', 'lay', 'vol', 'bar', 'pnl', 'trend', 'mybets'], ['back', 'odd', 'lay', 'vol', 'bar', 'pnl', 'trend', 'mybets']],
    ['not a list', 'odd', kOrder],
  ])('order stored as %s reads in full', (_name, order, expected) => {
    expect(normaliseLayout({ order }).order).toEqual(expected);
  });

  it.each([
    [['odd', 'vol', 'nope', 'vol', 'pnl'], ['vol', 'pnl']],
    ['vol', []],
  ])('hidden %j reads as %j', (hidden, expected) => {
    expect(normaliseLayout({ hidden }).hidden).toEqual(expected);
  });

  it.each([
    [[5.7, 5, 'x', -3], [5]],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9], [1, 2, 3, 4, 5, 6, 7, 8]],
    [[0.5, NaN, null, '7'], kDefaultLayout.stakes],
    [[], kDefaultLayout.stakes],
    [{ 0: 5 }, kDefaultLayout.stakes],
  ])('stakes %j read as %j', (stakes, expected) => {
    expect(normaliseLayout({ stakes }).stakes).toEqual(expected);
  });

  it.each([
    [5000, 3600],
    [12.6, 13],
    [30, 30],
    [0.4, 0],
    [-5, 0],
    ['30', 0],
    [Infinity, 0],
  ])('avisoPlantadaSeg %s reads as %s', (stored, expected) => {
    expect(normaliseLayout({ avisoPlantadaSeg: stored }).avisoPlantadaSeg).toBe(expected);
  });

  it.each([
    [{ valueMode: 'stake' }, '1', 'stake'],
    [{ valueMode: 'liability' }, null, 'liability'],
    [{ valueMode: 'cotas', layMode: 'liability' }, '1', 'cotas'],
    [{ valueMode: 'money' }, '1', 'stake'],
    [{ layMode: 'liability' }, '1', 'liability'],
    [{ layMode: 'stake' }, '1', 'stake'],
    [{ layMode: 'liability' }, '0', 'cotas'],
    [{}, null, 'cotas'],
  ])('valueMode of %j with velkor_stakeMode %j is %s', (stored, legacy, expected) => {
    expect(normaliseLayout(stored, legacy).valueMode).toBe(expected);
  });

  it('reads booleans by their default and cancelarAntesDeSair by its three values', () => {
    const flipped = normaliseLayout({
      invertOdds: true, swapDepth: 1, showFees: false, juntarAutomatico: 0, groupTicks: false, sound: 'no',
      statusBar: false, menuSoFavoritos: true, valorPorJanela: 'yes', tituloUltimaOdd: true, tituloVolumeTotal: true,
      tituloPesoDinheiro: true, cancelarAntesDeSair: 'todas',
    });
    expect(flipped).toMatchObject({
      invertOdds: true, swapDepth: false, showFees: false, juntarAutomatico: true, groupTicks: false, sound: true,
      statusBar: false, menuSoFavoritos: true, valorPorJanela: false, tituloUltimaOdd: true, tituloVolumeTotal: true,
      tituloPesoDinheiro: true, cancelarAntesDeSair: 'todas',
    });
    expect(normaliseLayout({ cancelarAntesDeSair: 'TODAS' }).cancelarAntesDeSair).toBe('nada');
    expect(normaliseLayout(42)).toEqual(kDefaultLayout);
    expect(normaliseLayout([1])).toEqual(kDefaultLayout);
  });

  it('shows the order without the hidden columns', () => {
    expect(visibleColumns({ order: ['vol', 'odd', 'back'], hidden: ['vol'] })).toEqual(['odd', 'back']);
  });
});

describe('useLadderLayout', () => {
  it('reads the older money mode through the store, merges updates and follows another window', async () => {
    const engine = new FakeEngine({ store: { velkor_stakeMode: '1', velkor_ladder_layout: '{"layMode":"liability","sound":false}' } });
    engine.install('/ladder');
    const other = engine.open('/ladder', 'ladder');
    const { result } = renderHook(() => useLadderLayout());
    await act(() => engine.flush());
    expect(result.current.value).toMatchObject({ valueMode: 'liability', sound: false });

    act(() => result.current.update({ invertOdds: true }));
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_ladder_layout')!)).toMatchObject({ valueMode: 'liability', sound: false, invertOdds: true });

    void other.page.mirror.set('velkor_ladder_layout', JSON.stringify({ ...kDefaultLayout, hidden: ['trend'] }));
    await act(() => engine.flush());
    expect(result.current.value).toMatchObject({ hidden: ['trend'], invertOdds: false, sound: true });

    act(() => result.current.reset());
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_ladder_layout')!)).toEqual(kDefaultLayout);
  });
});
