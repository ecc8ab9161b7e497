import { kFavoriteTtlMs, liveFavorites, normaliseFavorites } from './favorites';

describe('the favourites record', () => {
  it.each([
    ['nothing stored', undefined, { leagues: [], games: {}, markets: {}, types: [], escopo: 'jogo' }],
    ['not an object', 'junk', { leagues: [], games: {}, markets: {}, types: [], escopo: 'jogo' }],
    [
      'trimmed codes without duplicates, numeric stamps only, unknown scope',
      { leagues: [' epl ', 'epl', '', 3], games: { a: 5, b: 'x', c: null }, markets: { 'a::m': 7 }, types: ['t', 't'], escopo: 'x' },
      { leagues: ['epl'], games: { a: 5 }, markets: { 'a::m': 7 }, types: ['t'], escopo: 'jogo' },
    ],
    ['the type scope', { escopo: 'tipo' }, { leagues: [], games: {}, markets: {}, types: [], escopo: 'tipo' }],
  ])('reads %s', (_name, raw, record) => {
    expect(normaliseFavorites(raw)).toEqual(record);
  });

  it('drops games and markets starred three days ago or more, never leagues or types', () => {
    const now = 10 * kFavoriteTtlMs;
    const record = normaliseFavorites({
      leagues: ['epl'],
      types: ['t'],
      games: { fresh: now - kFavoriteTtlMs + 1, old: now - kFavoriteTtlMs },
      markets: { 'fresh::m': now, 'old::m': now - 2 * kFavoriteTtlMs },
    });
    expect(liveFavorites(record, now)).toEqual({ leagues: ['epl'], types: ['t'], games: { fresh: now - kFavoriteTtlMs + 1 }, markets: { 'fresh::m': now }, escopo: 'jogo' });
  });
});
