import { containsWord, inCategory, type CategoryId } from './categories';

describe('category keywords', () => {
  it.each([
    // text, keyword, bounded match
    ['warriors vs lakers', 'war', false],
    ['will the war end?', 'war', true],
    ['us-politics', 'politics', true],
    ['geopolitics', 'politics', false],
    ['formula 1 grand prix', 'formula 1', true],
    ['formula 12', 'formula 1', false],
    ['ai', 'ai', true],
    ['spain vs italy', 'ai', false],
    ['nba', 'nba', true],
    ['wnba finals', 'nba', false],
    ['eth/usd', 'eth', true],
    ['ethereum', 'eth', false],
    ['', 'war', false],
  ])('%j contains %j: %s', (text, word, found) => {
    expect(containsWord(text, word)).toBe(found);
  });

  it.each<[string, { tags?: string[]; titulo: string; liga?: { code: string } }, CategoryId, boolean]>([
    ['a league makes a sport', { titulo: 'Flamengo vs Vasco', liga: { code: 'bra' } }, 'sports', true],
    ['a tag label', { tags: ['us-politics'], titulo: 'X' }, 'politics', true],
    ['no substring of a word', { tags: ['nba'], titulo: 'Golden State Warriors vs Lakers' }, 'politics', false],
    ['a keyword in the title', { titulo: 'Will the war end?' }, 'politics', true],
    ['a multi-word keyword without its blank', { titulo: 'New layer2 launch' }, 'crypto', true],
    ['a multi-word keyword', { titulo: 'Box office winner' }, 'pop-culture', true],
    ['every event is in all', { titulo: '' }, 'all', true],
  ])('%s', (_name, e, category, admitted) => {
    expect(inCategory({ tags: [], ...e }, category)).toBe(admitted);
  });
});
