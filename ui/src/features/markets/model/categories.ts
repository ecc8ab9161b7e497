// The categories of the markets list and the keywords that admit an event to each.

export type CategoryId = 'all' | 'sports' | 'politics' | 'crypto' | 'pop-culture' | 'business' | 'science';

export const kCategories: readonly CategoryId[] = ['all', 'sports', 'politics', 'crypto', 'pop-culture', 'business', 'science'];

export const kCategoryKeywords: Readonly<Record<Exclude<CategoryId, 'all'>, readonly string[]>> = {
  sports: [
    'sports', 'soccer', 'tennis', 'football', 'basketball', 'nfl', 'nba', 'nhl', 'mlb', 'f1', 'formula 1', 'ufc', 'boxing',
    'world cup', 'champions', 'premier league', 'baseball', 'golf', 'olympics', 'fifa', 'uefa', 'ncaa', 'mma',
  ],
  politics: [
    'politics', 'election', 'president', 'senate', 'house', 'congress', 'democrat', 'republican', 'gop', 'court', 'midterm',
    'governor', 'mayor', 'geopolitics', 'war', 'military', 'nato', 'israel', 'ukraine', 'russia', 'trump', 'biden',
  ],
  crypto: [
    'crypto', 'bitcoin', 'ethereum', 'solana', 'token', 'airdrop', 'nft', 'defi', 'binance', 'coinbase', 'etf', 'layer 2',
    'web3', 'memecoin', 'btc', 'eth',
  ],
  'pop-culture': [
    'culture', 'pop culture', 'celebrities', 'music', 'movies', 'oscars', 'awards', 'box office', 'grammys', 'emmys', 'tiktok',
    'youtube', 'twitch', 'gta', 'marvel', 'disney', 'taylor swift', 'beyonce', 'drake', 'mrbeast',
  ],
  business: [
    'business', 'finance', 'economy', 'ipo', 'stocks', 'fed', 'inflation', 'rates', 'interest', 'bank', 'ceo', 'earnings',
    'revenue', 'market cap', 'wall street', 'tesla', 'apple', 'nvidia', 'meta', 'google',
  ],
  science: [
    'science', 'space', 'health', 'technology', 'ai', 'tech', 'spacex', 'nasa', 'rocket', 'covid', 'vaccine', 'openai', 'chatgpt',
    'climate', 'moon', 'mars', 'agi', 'elon musk',
  ],
};

const kWordChar = /[\p{L}\p{N}]/u;

/**
 * Whether `word` stands in `text` bounded on each side by the text's start or end or a character that is not a
 * letter or digit: "war" is not in "warriors", "politics" is in "us-politics".
 */
export function containsWord(text: string, word: string): boolean {
  if (word === '') return false;
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    const before = at === 0 ? '' : text[at - 1];
    const after = text.slice(at + word.length, at + word.length + 1);
    if ((before === '' || !kWordChar.test(before)) && (after === '' || !kWordChar.test(after))) return true;
  }
  return false;
}

/** What the category rule reads of an event: lower-case tag slugs and labels, the title, the league code. */
export interface CategoryFacts {
  tags: readonly string[];
  titulo: string;
  liga?: { code: string } | null;
}

/** Whether the event belongs to `category`: every event is in `all`; a league makes a sport. */
export function inCategory(event: CategoryFacts, category: CategoryId): boolean {
  if (category === 'all') return true;
  if (category === 'sports' && event.liga?.code) return true;
  const title = event.titulo.toLowerCase();
  return kCategoryKeywords[category].some((keyword) => {
    if (event.tags.some((tag) => containsWord(tag, keyword))) return true;
    return containsWord(title, keyword) || (keyword.includes(' ') && containsWord(title, keyword.replace(' ', '')));
  });
}
