// The markets journey in the real desktop window against velkor-sim, over raw CDP; run under a display
// (tools/desktop-markets.sh wraps it in xvfb-run). From the start gate through the terms to the markets page:
// the list is shown, "arsenal" finds the game and its markets, a selection click opens its ladder window with the
// selection's title; saves a screenshot of the whole screen. Exit 0 when all held.
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { attachLadder, startDesktop, waitFor } from '../ui/e2e/desktop.mjs';
import { startSim } from '../ui/e2e/sim.mjs';

const shot = resolve(process.argv[2] ?? join(tmpdir(), 'desktop-markets.png'));
const problems = [];
const sim = await startSim({ traders: true });
let desktop;
let failed = false;
const click = (selector) => `(() => { const e = document.querySelector('${selector}'); if (e) e.click(); return !!e; })()`;
const names = (kind) => `[...document.querySelectorAll('[data-row="${kind}"] .mk-name')].map((n) => n.textContent)`;
try {
  desktop = await startDesktop({ sim });
  const { main } = desktop;
  await main.watchProblems(problems, 'main');
  // The gate: the terms, then the markets without a wallet (the connect card waits for a key).
  await waitFor(() => main.evaluate(click('[data-action="open-terms"]')), 'the terms button');
  await waitFor(() => main.evaluate(click('[data-action="accept-terms"]')), 'the terms accepted');
  await main.evaluate(`location.assign('/markets')`);
  await waitFor(() => main.evaluate(`!!document.querySelector('[data-page="markets"]')`), 'the markets page');
  const leagues = await waitFor(async () => {
    const l = await main.evaluate(names('league'));
    return l.includes('Premier League') && l;
  }, 'the Premier League in the list');
  console.log(`leagues: ${leagues.join(', ')}`);

  // Search as a user types: the game unfolds with its markets.
  await main.evaluate(`(() => {
    const input = document.querySelector('[data-field="search"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'arsenal');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  })()`);
  const markets = await waitFor(async () => {
    const m = await main.evaluate(names('market'));
    return m.includes('Match Odds') && m;
  }, 'the markets of the Arsenal game');
  console.log(`markets: ${markets.length} (${markets.slice(0, 4).join(', ')}, …)`);

  // A selection opens its ladder window.
  const selection = '[data-row="market"] .mk-odd';
  const token = await waitFor(
    () => main.evaluate(`[...document.querySelectorAll('${selection}')].find((b) => b.closest('[data-row="market"]').querySelector('.mk-name').textContent === 'Match Odds')?.getAttribute('data-token')`),
    'a Match Odds selection',
  );
  await main.evaluate(`[...document.querySelectorAll('${selection}')].find((b) => b.getAttribute('data-token') === '${token}').click()`);
  const ladder = await attachLadder(desktop, token);
  await ladder.watchProblems(problems, 'ladder');
  const title = await waitFor(async () => {
    const t = await ladder.evaluate('document.title');
    return t.includes('Match Odds') && t;
  }, 'the ladder title');
  console.log(`ladder: ${title}`);
  await waitFor(() => ladder.evaluate(`!!document.querySelector('[data-grid="ladder"]')`), 'the ladder grid');
  await new Promise((done) => setTimeout(done, 1500)); // let the book paint before the picture
  execFileSync('import', ['-window', 'root', shot]);
  console.log(`screen: ${shot}`);
  if (problems.length) {
    failed = true;
    console.error(`pages logged problems:\n${problems.join('\n')}`);
  }
} catch (e) {
  failed = true;
  console.error(e.stack ?? String(e));
  if (desktop) console.error(desktop.log().slice(-3000));
} finally {
  await desktop?.stop();
  await sim.stop();
}
process.exit(failed ? 1 : 0);
