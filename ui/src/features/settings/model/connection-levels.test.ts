import { kCatalogues } from '../../../lib/i18n';
import { chartRuns, exchangeLevel, headline, latencyLevel, median, overall, rowLevels, type Figures, type Sample } from './connection-levels';

const pt = kCatalogues.pt;
const figures = (over: Partial<Figures> = {}): Figures => ({ amostras: [], servidor: undefined, estado: 'desconhecido', nivel: '', indireto: false, ...over });
const many = (n: number, s: Sample) => Array.from({ length: n }, () => s);

describe('the connection panel levels', () => {
  it.each([
    [undefined, 'neutro'],
    [null, 'problema'],
    [0, 'ok'],
    [499, 'ok'],
    [500, 'atencao'],
    [1_199, 'atencao'],
    [1_200, 'problema'],
  ] as const)('a latency of %s is %s', (sample, level) => {
    expect(latencyLevel(sample)).toBe(level);
  });

  it.each([
    [[], undefined],
    [[null, null], undefined],
    [[300], 300],
    [[100, null, 300, 200], 200],
    [[100, 201, null], 151],
    [[400, 100, 300, 200], 250],
  ] as const)('the median of %j over the answered samples is %s', (samples, expected) => {
    expect(median(samples)).toBe(expected);
  });

  it.each([
    ['no samples', [], 'neutro'],
    ['21 of 40 unanswered', [...many(21, null), ...many(19, 100)], 'problema'],
    ['20 of 40 unanswered, the rest fast', [...many(20, null), ...many(20, 100)], 'ok'],
    ['one unanswered alone', [null], 'problema'],
    ['a slow median', [600, 700, 100], 'atencao'],
    ['a median at the problem threshold', [1_200, 1_300, 100], 'problema'],
  ] as const)('%s: %s', (_name, samples, level) => {
    expect(exchangeLevel(samples)).toBe(level);
  });

  it.each([
    ['nothing measured yet', figures(), 'neutro', 'Medindo…'],
    ['all fine', figures({ amostras: [100], servidor: 200, estado: 'ok', nivel: 'liberado' }), 'ok', 'Tudo certo'],
    ['a site-only region counts as allowed', figures({ estado: 'ok', nivel: 'soNoSite' }), 'ok', 'Tudo certo'],
    ['a slow exchange first', figures({ amostras: [700], estado: 'instavel', nivel: 'soFechar' }), 'atencao', 'Conexão lenta'],
    ['the status names its attention', figures({ amostras: [100], estado: 'instavel', nivel: 'soFechar' }), 'atencao', 'Polymarket instável'],
    ['a problem wins over an earlier attention', figures({ amostras: [700], estado: 'ok', nivel: 'bloqueado' }), 'problema', 'Sua região: bloqueada'],
    ['21 of 40 unanswered', figures({ amostras: [...many(21, null), ...many(19, 100)], estado: 'ok' }), 'problema', 'Polymarket sem resposta'],
    ['the exchange down', figures({ estado: 'fora' }), 'problema', 'Polymarket fora do ar'],
    ['an indirect book', figures({ indireto: true }), 'atencao', 'Book reconectando'],
    ['an unanswered games list', figures({ servidor: null }), 'problema', 'Lista de jogos sem resposta'],
    ['a slow games list', figures({ servidor: 800, estado: 'ok' }), 'atencao', 'Lista de jogos lenta'],
  ] as const)('%s: %s, "%s"', (_name, f, level, text) => {
    expect(headline(rowLevels(f), pt)).toEqual({ level, text });
  });

  it('orders the rows polymarket, status, regiao, book, catalogo', () => {
    expect(overall({ polymarket: 'ok', status: 'atencao', regiao: 'atencao', book: 'neutro', catalogo: 'ok' })).toEqual({ level: 'atencao', row: 'status' });
  });

  it('draws the samples right-aligned on 40 slots, breaking the line where a sample has no answer', () => {
    // Scale: 1.15 × max(500, highest) = 575 for samples below 500; the last of 40 slots sits at x = 300.
    expect(chartRuns([115, null, 575 / 2, 0])).toEqual([[[276.92, 44.8]], [[292.31, 28], [300, 56]]]);
    // A sample above 500 sets the scale: 1.15 × 1000 = 1150.
    expect(chartRuns([1_000])).toEqual([[[300, 7.3]]]);
    expect(chartRuns([])).toEqual([]);
    // Only the last 40 are drawn, the first of them at x = 0.
    expect(chartRuns(many(45, 100))[0]).toHaveLength(40);
    expect(chartRuns(many(45, 100))[0][0][0]).toBe(0);
  });
});
