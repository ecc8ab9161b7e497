// End to end: the markets page in Chromium through velkor --serve against velkor-sim's catalogue.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { kWaitMs, openPage, startServed, storedKeys, until } from './harness.mjs';
import { startSim } from './sim.mjs';

/** The names of the rows of one kind (`league`, `game`, `market`) the tree draws now. */
const names = (page, kind) => page.$$eval(`[data-row="${kind}"] .mk-name`, (list) => list.map((n) => n.textContent));
const gameCount = (page) => page.textContent('[data-count="games"]');

describe('the markets page against the simulator', () => {
  let sim;
  let served;
  let main;

  before(async () => {
    sim = await startSim({ traders: false });
    served = await startServed({ sim });
    main = await openPage(served.context, served.at('/markets'));
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
  });

  it('shows the list, narrows it by category, time filter and search, keeps a starred league on top, and opens a ladder', async () => {
    const { page } = main;
    // The list: today's games (the default time filter) under their leagues, A–Z.
    const leagues = await until(() => names(page, 'league'), (l) => l.includes('Premier League'), 'the Premier League in the list');
    assert.deepEqual([...leagues].sort((a, b) => a.localeCompare(b)), leagues, 'leagues in alphabetical order');
    const todayCount = await gameCount(page);

    // A category: politics shows its events at the top level, the time filter set aside.
    await page.click('[data-category="politics"]');
    assert.equal(await page.inputValue('[data-field="time"]'), 'all');
    const politics = await until(() => names(page, 'game'), (g) => g.includes('US government shutdown before April?'), 'the politics events');
    assert.ok(!politics.includes('Arsenal vs. Chelsea'));
    assert.deepEqual(await names(page, 'league'), []);

    // Back to everything (today's filter restored), then the live filter: only the game in play.
    await page.click('[data-category="all"]');
    assert.equal(await page.inputValue('[data-field="time"]'), 'today');
    await page.selectOption('[data-field="time"]', 'live');
    await until(() => names(page, 'league'), (l) => l.length === 1 && l[0] === 'Premier League', 'only the live game’s league');
    assert.equal(await gameCount(page), '1 jogo');
    assert.notEqual(todayCount, '1 jogo', 'the live filter narrowed the list');
    await page.selectOption('[data-field="time"]', 'all');

    // Search "arsenal": the game unfolds with its markets (main event and "More Markets").
    await page.fill('[data-field="search"]', 'arsenal');
    await until(() => names(page, 'game'), (g) => g.length === 1 && g[0] === 'Arsenal vs. Chelsea', 'the Arsenal game alone');
    const markets = await until(() => names(page, 'market'), (m) => m.length > 3, 'the markets of the Arsenal game');
    assert.ok(markets.includes('Match Odds'), `Match Odds among ${markets}`);
    await page.fill('[data-field="search"]', '');

    // Star the Premier League: after a reload it stands first.
    const star = '[data-row="league"][data-key="league:epl"] [data-star="league"]';
    await page.click(star);
    await page.waitForSelector(`${star}[aria-pressed="true"]`, { timeout: kWaitMs });
    await until(
      () => storedKeys(served.context, served.at('/settings')),
      (store) => JSON.parse(store.velkor_market_favorites ?? '{}').leagues?.includes('epl'),
      'the starred league stored by the engine',
    );
    await page.reload();
    await page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
    await until(() => names(page, 'league'), (l) => l[0] === 'Premier League' && l.length > 1, 'the starred league on top');

    // A selection click opens its ladder window with the selection's title and token.
    await page.fill('[data-field="search"]', 'arsenal');
    const matchOdds = '[data-row="market"]:has(.mk-name:text-is("Match Odds")) .mk-odd';
    await page.waitForSelector(matchOdds, { timeout: kWaitMs });
    const button = page.locator(matchOdds).first();
    const token = await button.getAttribute('data-token');
    const label = await button.locator('.mk-odd-label').textContent();
    assert.ok(token, 'the selection has a token');
    assert.equal(label, 'Arsenal');
    const opened = served.context.waitForEvent('page', { timeout: kWaitMs });
    await button.click();
    const ladder = await opened;
    await ladder.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
    assert.equal(new URL(ladder.url()).searchParams.get('token'), token);
    await until(() => ladder.title(), (t) => t === 'Arsenal vs. Chelsea — Match Odds · Arsenal', 'the ladder title');

    assert.deepEqual(main.problems, []);
  });
});

describe('the markets page with traders moving prices', () => {
  let sim;
  let served;

  before(async () => {
    sim = await startSim({ traders: true, rate: 400 });
    served = await startServed({ sim });
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
  });

  it('flashes the odds of the first events as their prices move', async () => {
    const { page, problems } = await openPage(served.context, served.at('/markets'));
    await page.waitForSelector('[data-field="search"]', { timeout: kWaitMs });
    await page.fill('[data-field="search"]', 'arsenal');
    await page.waitForSelector('[data-row="market"] .mk-odd', { timeout: kWaitMs });
    const flashed = await until(
      () => page.$$eval('[data-row="market"] .mk-odd[data-flash]', (list) => list.map((b) => b.getAttribute('data-flash')).filter(Boolean)),
      (list) => list.length > 0,
      'an odds button flashing',
      20_000,
    );
    assert.ok(flashed.every((f) => f === 'green' || f === 'red'), flashed.join(','));
    assert.deepEqual(problems, []);
  });
});
