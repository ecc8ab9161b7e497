// Every catalogue key the engine publishes (as a notice or a failure) must name a text of the catalogue.
import { kCatalogues, leafAt } from './catalogue';

const sources = import.meta.glob('../../../../engine/**/*.{cpp,h}', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

/** Keys given as the first argument of the engine's keyed failures (`SigningError`, `BridgeError::catalogue`) and notices. */
function publishedKeys(): [string, string][] {
  const found: [string, string][] = [];
  const pattern = /\b(?:SigningError|catalogue)\(\s*"([a-zA-Z]+(?:\.[a-zA-Z0-9-]+)+)"/g;
  // Notices name their key directly, or by its leaf under the ladder's notices.
  const notice = /\bNotice\{\s*"([a-zA-Z]+(?:\.[a-zA-Z0-9-]+)+)"/g;
  const leaf = /\bavisos\(\s*"([a-zA-Z]+(?:\.[a-zA-Z0-9-]+)*)"/g;
  for (const [file, text] of Object.entries(sources)) {
    const where = file.replace(/^(\.\.\/)+/, '');
    for (const m of text.matchAll(pattern)) found.push([m[1], where]);
    for (const m of text.matchAll(notice)) found.push([m[1], where]);
    for (const m of text.matchAll(leaf)) found.push([`ladder.avisos.${m[1]}`, where]);
  }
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
