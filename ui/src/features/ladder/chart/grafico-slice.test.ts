import { readGrafico } from './grafico-slice';

describe('the grafico slice as read by the chart', () => {
  it.each([
    ['nothing', undefined],
    ['null', null],
    ['a list', []],
    ['an unknown state', { estado: 'pronta', pontos: [], atualizadoMs: null }],
  ])('%s reads as not yet known', (_name, raw) => {
    expect(readGrafico(raw)).toBeUndefined();
  });

  it('keeps only well-formed points, sorted by time, and a finite refresh time', () => {
    const raw = {
      estado: 'pronto',
      pontos: [[30, 0.5, 1], [10, 0.4, 2], [0, 0.5, 1], [20, 1, 1], [20, 0.5, 0], [20, '0.5', 1], [20, 0.5], null, [25, 0.3, 4]],
      atualizadoMs: '1700000000000',
    };
    expect(readGrafico(raw)).toEqual({ estado: 'pronto', pontos: [[10, 0.4, 2], [25, 0.3, 4], [30, 0.5, 1]], atualizadoMs: null });
    expect(readGrafico({ estado: 'falhou', pontos: 'x', atualizadoMs: 5 })).toEqual({ estado: 'falhou', pontos: [], atualizadoMs: 5 });
  });
});
