// End to end: a ladder window's selection menu, line arrows and markets menu against velkor-sim's soccer game.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { kWaitMs, openLadder, openPage, startServed, until } from './harness.mjs';
import { startSim } from './sim.mjs';

/** The ladder target of a two-outcome market's first outcome (or `selection`), as the catalogue names it. */
function targetOf(event, market, selection) {
  const tokens = JSON.parse(market.clobTokenIds);
  const outcomes = JSON.parse(market.outcomes);
  return {
    tokenId: tokens[0],
    oppTokenId: tokens[1],
    title: `${event.title} — ${market.question} · ${selection ?? outcomes[0]}`,
    oppLabel: outcomes[1],
    conditionId: market.conditionId,
    eventId: String(event.id),
  };
}

const addressOf = (page) => new URL(page.url()).searchParams;

describe('the ladder menus against the simulator', () => {
  let sim;
  let served;
  let main;
  let game; // the main event of a soccer game (home / Draw / away) and its more-markets event
  let more;

  before(async () => {
    sim = await startSim({ traders: false });
    served = await startServed({ sim });
    const events = await sim.gamma('/events?limit=100');
    game = events.find((e) => (e.markets ?? []).some((m) => m.groupItemTitle === 'Draw') && !/Halftime/.test(e.title));
    assert.ok(game, 'the simulator has a soccer game');
    more = events.find((e) => e.title === `${game.title} - More Markets`);
    assert.ok(more, 'the game has its more-markets event');
    main = await openPage(served.context, served.at('/markets'));
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
  });

  it('switches to the draw from the selection menu', async () => {
    const home = game.markets.find((m) => m.groupItemTitle !== 'Draw');
    const draw = game.markets.find((m) => m.groupItemTitle === 'Draw');
    const ladder = await openLadder(served.context, main.page, targetOf(game, home, home.groupItemTitle));
    const { page } = ladder;
    await page.click('[data-action="selection-menu"]');
    const row = page.locator('[data-part="selection-menu"] .lw-popmenu-row', { has: page.locator('.lw-popmenu-label', { hasText: /^Draw$/ }) });
    await row.waitFor({ timeout: kWaitMs });
    assert.equal(await page.locator('[data-part="selection-menu"] .lw-popmenu-row[data-current]').count(), 1);
    await row.click();
    await until(() => addressOf(page).get('token'), (t) => t === JSON.parse(draw.clobTokenIds)[0], 'the window on the draw');
    assert.equal(await page.locator('[data-part="selection-menu"]').count(), 0, 'the menu closed');
    assert.deepEqual(ladder.problems, []);
  });

  it('steps a total up a line with ▲ and opens a handicap in a new window from the markets menu', async () => {
    const total = (line) => more.markets.find((m) => m.question.endsWith(`: O/U ${line}`));
    const ladder = await openLadder(served.context, main.page, targetOf(more, total('2.5'), 'Over'));
    const { page } = ladder;
    const up = page.locator('[data-action="line-up"]');
    await until(() => up.isEnabled(), (on) => on, 'the ▲ arrow enabled');
    await up.click();
    await until(() => addressOf(page).get('token'), (t) => t === JSON.parse(total('3.5').clobTokenIds)[0], 'the window on the 3.5 line');
    await until(() => page.locator('[data-action="line-up"]').isDisabled(), (off) => off, 'no line above 3.5');

    await page.click('[data-part="title-text"]', { button: 'right' });
    const handicap = page.locator('[data-part="markets-menu"] [data-group="handicap"] .lw-popmenu-row').first();
    await handicap.waitFor({ timeout: kWaitMs });
    const token = await handicap.getAttribute('data-token');
    const opened = served.context.waitForEvent('page', { timeout: kWaitMs });
    await handicap.click({ button: 'right' });
    const other = await opened;
    await until(() => addressOf(other).get('token'), (t) => t === token, 'the new window on the handicap');
    assert.equal(addressOf(page).get('token'), JSON.parse(total('3.5').clobTokenIds)[0], 'this window stays on its line');
    assert.deepEqual([...ladder.problems, ...main.problems], []);
  });
});
