import { event } from '../test/catalogue-fixtures';
import { searchEvents } from './events';

const chosen = [
  event('a', 'Arsenal vs Chelsea'),
  event('b', 'Arsenal Women vs Spurs'),
  event('c', 'Lakers vs Celtics'),
  event('d', 'Arsenal Tula vs Zenit', { remoto: true }),
];
const ids = (search: string) => searchEvents(chosen, search).map((e) => e.id);

describe('the search box over one chosen list', () => {
  it.each([
    // typed on, erased, across the engine's three letters (its finds come and go), blanks and case
    [['a', 'ar', 'ars', 'arse', 'ars', 'ar', 'a', ''], [['a', 'b', 'c'], ['a', 'b'], ['a', 'b', 'd'], ['a', 'b', 'd'], ['a', 'b', 'd'], ['a', 'b'], ['a', 'b', 'c'], ['a', 'b', 'c']]],
    [['vs', 'vs c', 'vs ce', 'vs c', ' ', '  '], [['a', 'b', 'c'], ['a', 'c'], ['c'], ['a', 'c'], ['a', 'b', 'c'], ['a', 'b', 'c']]],
    [['LAK', 'lak', 'lakers', 'akers', 'zen', 'zenith'], [['c'], ['c'], ['c'], ['c'], ['d'], []]],
  ])('%j finds, in the list order, %j', (texts, expected) => {
    expect(texts.map(ids)).toEqual(expected);
  });

  it('answers a new list afresh', () => {
    expect(ids('lakers')).toEqual(['c']);
    const next = [event('c', 'Lakers vs Celtics'), event('e', 'Lakers vs Heat')];
    expect(searchEvents(next, 'lakers').map((e) => e.id)).toEqual(['c', 'e']);
  });
});
