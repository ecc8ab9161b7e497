import keyList from './catalogue-keys.txt?raw';
import { kCatalogues, leafKinds } from './catalogue';
import { renderNotice } from './i18n';

/** The catalogue's agreed key paths and kinds, one `path kind` per line, in catalogue order. */
const kAgreed = keyList
  .trim()
  .split('\n')
  .map((line) => line.split(' ') as [string, string]);

describe('the text catalogue', () => {
  it('lists 817 texts in 21 sections', () => {
    expect(kAgreed).toHaveLength(817);
    expect(new Set(kAgreed.map(([path]) => path.split('.')[0])).size).toBe(21);
  });

  it.each(['pt', 'en'] as const)('%s has exactly the agreed keys, kinds and parameter counts, in order', (lang) => {
    expect(leafKinds(kCatalogues[lang])).toEqual(kAgreed);
  });

  it('gives every list the same number of texts in both languages, and no empty text', () => {
    const pt = leafKinds(kCatalogues.pt);
    for (const [path, kind] of pt) {
      const read = (lang: 'pt' | 'en') => path.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], kCatalogues[lang]);
      const [a, b] = [read('pt'), read('en')];
      if (kind === 'list') expect((a as string[]).length, path).toBe((b as string[]).length);
      if (kind === 'text') {
        expect((a as string).trim(), path).not.toBe('');
        expect((b as string).trim(), path).not.toBe('');
      }
    }
  });

  const { pt, en } = kCatalogues;
  it.each([
    ['mercados.masHa pt', pt.mercados.masHa, 'Mas há 1 resultado em outros grupos.', 'Mas há 2 resultados em outros grupos.'],
    ['mercados.masHa en', en.mercados.masHa, 'But there is 1 result in other groups.', 'But there are 2 results in other groups.'],
    ['atualizacao.ordensAbertas pt', pt.atualizacao.ordensAbertas, '1 ordem em aberto', '2 ordens em aberto'],
    ['atualizacao.ordensAbertas en', en.atualizacao.ordensAbertas, '1 working order', '2 working orders'],
    ['atualizacao.laddersAbertas pt', pt.atualizacao.laddersAbertas, '1 ladder aberta', '2 ladders abertas'],
    ['atualizacao.laddersAbertas en', en.atualizacao.laddersAbertas, '1 open ladder', '2 open ladders'],
    ['tempo.emMeses pt', pt.tempo.emMeses, 'Em 1 mês', 'Em 2 meses'],
    ['tempo.emMeses en', en.tempo.emMeses, 'In 1 month', 'In 2 months'],
    ['tempo.emAnos pt', pt.tempo.emAnos, 'Em 1 ano', 'Em 2 anos'],
    ['tempo.emAnos en', en.tempo.emAnos, 'In 1 year', 'In 2 years'],
    ['mercados.jogosContagem pt', pt.mercados.jogosContagem, '1 jogo', '2 jogos'],
    ['mercados.jogosContagem en', en.mercados.jogosContagem, '1 game', '2 games'],
    ['mercados.gruposContagem pt', pt.mercados.gruposContagem, '1 grupo', '2 grupos'],
    ['mercados.gruposContagem en', en.mercados.gruposContagem, '1 group', '2 groups'],
    ['mercados.carregandoMercadosDoJogo pt', pt.mercados.carregandoMercadosDoJogo, 'Carregando mais 1 mercado…', 'Carregando mais 2 mercados…'],
    ['mercados.carregandoMercadosDoJogo en', en.mercados.carregandoMercadosDoJogo, 'Loading 1 more market…', 'Loading 2 more markets…'],
    ['ladder.avisos.cancelaOrdens pt', pt.ladder.avisos.cancelaOrdens, 'cancela 1 ordem aberta, ', 'cancela 2 ordens abertas, '],
    ['ladder.avisos.cancelaOrdens en', en.ladder.avisos.cancelaOrdens, 'cancels 1 open order, ', 'cancels 2 open orders, '],
  ])('%s counts 1 and 2', (_name, message, one, two) => {
    expect(message(1)).toBe(one);
    expect(message(2)).toBe(two);
  });

  it('gives the two-value download message in both languages', () => {
    expect(pt.atualizacao.baixando('1.5', '20.0')).toBe('Baixando… 1.5 de 20.0 MB');
    expect(en.atualizacao.baixando('1.5', '20.0')).toBe('Downloading… 1.5 of 20.0 MB');
  });
});

describe('renderNotice', () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  afterEach(() => warn.mockClear());

  it.each([
    ['a text key', { key: 'assinatura.naoArmada', text: 'x' }, 'en', 'Local signing not armed (paste the key in Settings)'],
    ['a message with its value', { key: 'assinatura.versaoDesconhecida', args: ['v9'], text: 'x' }, 'pt', 'Este mercado usa uma versão da Polymarket que o app ainda não opera (v9)'],
    ['a message with its value, in English', { key: 'assinatura.versaoDesconhecida', args: ['v9'], text: 'x' }, 'en', 'This market uses a Polymarket version the app does not trade yet (v9)'],
    ['no key: the text', { text: 'not enough balance' }, 'pt', 'not enough balance'],
    ['an unknown key: the text', { key: 'ladder.nada', text: 'literal' }, 'en', 'literal'],
    ['a branch, not a leaf: the text', { key: 'ladder.avisos', text: 'literal' }, 'en', 'literal'],
    ['too few values: the text', { key: 'assinatura.versaoDesconhecida', args: [], text: 'literal' }, 'en', 'literal'],
    ['too many values: the text', { key: 'assinatura.naoArmada', args: [1], text: 'literal' }, 'en', 'literal'],
    ['a value that is not text or number: the text', { key: 'tempo.emDias', args: [{}], text: 'literal' }, 'en', 'literal'],
    ['an inherited name is no key', { key: 'ladder.constructor', text: 'literal' }, 'en', 'literal'],
    ['a notice inside a notice, in its language', { key: 'ladder.avisos.abaixoDoMinimo', args: [{ key: 'ladder.avisos.minimoUsd', args: [1], text: 'mínimo de $1' }], text: 'x' }, 'en', 'Below the minimum of $1'],
    ['texts joined, each in Portuguese', { key: 'ladder.avisos.juntar', args: [{ key: 'ladder.avisos.saldo.faltam', args: ['3.10'], text: 'x' }, { key: 'ladder.avisos.saldo.reservado', args: ['1.00'], text: 'x' }], text: 'x' }, 'pt', 'faltam $3.10 · $1.00 já reservados em ordens abertas'],
  ] as const)('renders %s', (_name, notice, lang, expected) => {
    expect(renderNotice(notice as never, kCatalogues[lang])).toBe(expected);
  });
});
