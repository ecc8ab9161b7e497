// Every catalogue key the engine publishes (as a notice or a failure) must name a text of the catalogue.
import { kCatalogues, leafAt } from './catalogue';

const sources = import.meta.glob('../../../../engine/**/*.{cpp,h}', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

/** Keys given as the first argument of the engine's keyed failures (`SigningError`, `BridgeError::catalogue`). */
function publishedKeys(): [string, string][] {
  const found: [string, string][] = [];
  const pattern = /\b(?:SigningError|catalogue)\(\s*"([a-zA-Z]+(?:\.[a-zA-Z0-9-]+)+)"/g;
  for (const [file, text] of Object.entries(sources)) for (const m of text.matchAll(pattern)) found.push([m[1], file.replace(/^(\.\.\/)+/, '')]);
  return found;
}

describe('keys the engine publishes', () => {
  it('reads the engine sources', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(10);
    expect(publishedKeys().length).toBeGreaterThan(0);
  });

  it.each(['pt', 'en'] as const)('all name a text in %s', (lang) => {
    const missing = publishedKeys().filter(([key]) => leafAt(kCatalogues[lang], key) === undefined);
    expect(missing).toEqual([]);
  });
});
