import { applyMergePatch } from '../../../bridge/merge-patch';
import { readGrafico } from './grafico-slice';

describe('the grafico slices as read by the chart', () => {
  it.each([
    ['nothing', undefined],
    ['null', null],
    ['a list', []],
    ['an unknown state', { estado: 'pronta', historico: {}, atualizadoMs: null }],
  ])('%s reads as not yet known', (_name, raw) => {
    expect(readGrafico(raw, {})).toBeUndefined();
  });

  it('keeps only well-formed points of numbered blocks, in block order, sorted by time, and a finite refresh time', () => {
    const raw = {
      estado: 'pronto',
      historico: {
        '10': [[30, 0.5, 1], [25, 0.3, 4]],
        '9': [[10, 0.4, 2], [0, 0.5, 1], [20, 1, 1], [20, 0.5, 0], [20, '0.5', 1], [20, 0.5], null],
        x: [[1, 0.5, 1]],
        '11': 'not a block',
      },
      atualizadoMs: '1700000000000',
    };
    expect(readGrafico(raw, undefined)).toEqual({ estado: 'pronto', pontos: [[10, 0.4, 2], [25, 0.3, 4], [30, 0.5, 1]], atualizadoMs: null });
    expect(readGrafico({ estado: 'falhou', historico: 'x', atualizadoMs: 5 }, 'x')).toEqual({ estado: 'falhou', pontos: [], atualizadoMs: 5 });
  });

  it('adds the live blocks later than the last history point, as patches add and drop them', () => {
    let grafico: unknown = { estado: 'pronto', historico: { '0': [[100, 0.4, 1], [200, 0.41, 2]] }, atualizadoMs: 1 };
    let vivo: unknown = {};
    const read = () => readGrafico(grafico, vivo)?.pontos;
    vivo = applyMergePatch(vivo, { '1': [[150.5, 0.5, 1], [200.25, 0.42, 3]] });
    vivo = applyMergePatch(vivo, { '2': [[201, 0.43, 1], [200.5, 0.44, 1]] });
    expect(read()).toEqual([[100, 0.4, 1], [200, 0.41, 2], [200.25, 0.42, 3], [200.5, 0.44, 1], [201, 0.43, 1]]);
    // A refresh adds a history block that overtakes the first live block, which the engine then drops.
    grafico = applyMergePatch(grafico, { historico: { '3': [[200.5, 0.42, 3]] }, atualizadoMs: 2 });
    expect(read()).toEqual([[100, 0.4, 1], [200, 0.41, 2], [200.5, 0.42, 3], [201, 0.43, 1]]);
    vivo = applyMergePatch(vivo, { '1': null });
    expect(read()).toEqual([[100, 0.4, 1], [200, 0.41, 2], [200.5, 0.42, 3], [201, 0.43, 1]]);
    // A reload replaces every history block.
    grafico = applyMergePatch(grafico, { historico: { '0': null, '3': null, '4': [[300, 0.5, 1]] } });
    expect(read()).toEqual([[300, 0.5, 1]]);
  });
});
