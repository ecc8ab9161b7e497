// End to end on the demo: a back that crosses the book is filled by the simulator's traders, then the
// close-at-market tool, clicked twice within 3 s, sells the position into the bids and the window is flat.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bridgeCall, kWaitMs, openPage, startServed, until } from './harness.mjs';

const kShotDir = process.env.VELKOR_SHOT_DIR ?? '/work/meas';

describe('leaving a position from the ladder', () => {
  let served;

  before(async () => {
    served = await startServed({ args: ['--demo'] });
  });
  after(async () => {
    await served?.stop();
  });

  it('backs, gets filled and closes at market with two clicks', async () => {
    const { page: main, problems } = await openPage(served.context, served.at('/markets'));
    await main.fill('[data-field="search"]', 'arsenal');
    const odd = '[data-row="market"]:has(.mk-name:text-is("Match Odds")) .mk-odd';
    await main.waitForSelector(odd, { timeout: kWaitMs }).catch(async (e) => {
      await main.screenshot({ path: '/tmp/exits-markets.png' });
      throw e;
    });
    const opened = served.context.waitForEvent('page', { timeout: kWaitMs });
    await main.locator(odd).first().click();
    const page = await opened;
    await page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
    const token = new URL(page.url()).searchParams.get('token');
    assert.ok(token, 'the ladder has a token');
    await page.waitForSelector('[data-part="orders-panel"]', { timeout: kWaitMs });
    await page.locator('[data-grid="ladder"] .gt-body').hover();
    await page.click('.gt-head [data-col="odd"]'); // the spread in view
    await page.click('[data-part="stake-buttons"] [data-stake]');

    // A back a few ticks above the best ask takes the traders' asks at once.
    const book = await until(async () => JSON.parse(await bridgeCall(main, 'book_foto', { token }, { route: '/markets' })), (b) => (b.asks ?? []).length > 0, 'a book with asks');
    const bestAsk = Math.min(...book.asks.map((l) => Number(l.price)));
    const backAt = Math.min(0.99, Math.round((bestAsk + 0.03) * 100) / 100);
    await page.locator(`.gt-row[data-price="${backAt}"] .gt-cell[data-col="back"]`).dispatchEvent('mousedown', { button: 0 });
    await page.waitForSelector('[data-action="close-market"]', { timeout: kWaitMs });

    // The first click arms and asks for a second; the second, within 3 s, sells.
    await page.click('[data-action="close-market"]');
    await page.getByText('Confirmar saída a mercado?').first().waitFor({ timeout: kWaitMs });
    await page.click('[data-action="close-market"]');
    await page.getByText('Saída enviada').first().waitFor({ timeout: kWaitMs });
    await page.waitForSelector('[data-action="close-market"]', { state: 'detached', timeout: 3 * kWaitMs });
    await page.waitForSelector('[data-list="matched"] [data-fill]', { timeout: kWaitMs });
    mkdirSync(kShotDir, { recursive: true });
    await page.screenshot({ path: join(kShotDir, 'exit-flat.png') });
    assert.deepEqual(problems, []);
  });
});
