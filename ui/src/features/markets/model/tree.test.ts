import { kNoFavorites } from '../../../lib/favorites';
import { event } from '../test/catalogue-fixtures';
import { buildTree } from './tree';

const league = { code: 'epl', name: 'Premier League', image: '' };
const titles = (list: string[], collator: Intl.Collator) =>
  buildTree(
    list.map((t, i) => event(`g${i}-${t}`, t, { liga: league })),
    { favorites: kNoFavorites, sort: 'alfabetica', sportsCategory: false, favoritesOnly: false, collator, otherName: 'Outros' },
  ).leagues[0].games.map((g) => g.main.titulo);

describe('the A–Z order of games', () => {
  it.each([
    // names shown first, then a list with names not seen before: both in the collator's order
    [['Chelsea', 'Arsenal'], ['Everton', 'Chelsea', 'Brentford', 'Arsenal', 'arsenal', 'Ávila', 'Zebra 10', 'Zebra 9']],
    [['b', 'a'], ['', 'c', 'a', 'B']],
  ])('follows the collator as new names come: %j then %j', (first, second) => {
    const collator = new Intl.Collator('pt-BR', { sensitivity: 'base', numeric: true });
    const byCollator = (list: string[]) =>
      list
        .map((t, i) => ({ t, key: `g${i}-${t}` }))
        .sort((a, b) => (!a.t || !b.t ? (a.t ? -1 : b.t ? 1 : 0) : collator.compare(a.t, b.t) || (a.key < b.key ? -1 : 1)))
        .map((x) => x.t);
    expect(titles(first, collator)).toEqual(byCollator(first));
    expect(titles(second, collator)).toEqual(byCollator(second));
    expect(titles(first, collator)).toEqual(byCollator(first));
  });
});
