// End to end: the real engine (`velkor --serve`) and the real pages in Debian's Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { kWaitMs, openPage, startServed } from './harness.mjs';

const kSwitch = '[data-switch="segmented"]';
const pressed = (page, lang) => page.getAttribute(`${kSwitch} button[data-lang="${lang}"]`, 'aria-pressed');

async function waitPressed(page, lang) {
  await page.waitForSelector(`${kSwitch} button[data-lang="${lang}"][aria-pressed="true"]`, { timeout: kWaitMs });
}

describe('two windows through velkor --serve', () => {
  let served;
  before(async () => {
    served = await startServed();
  });
  after(async () => {
    await served?.stop();
  });

  it('loads every route without a console error or a CSP violation', async () => {
    const { context, at } = served;
    // A new user passes the start gate to the settings page.
    for (const [path, name] of [['/', 'settings'], ['/markets', 'markets'], ['/settings', 'settings'], ['/ladder', 'ladder']]) {
      const { page, problems } = await openPage(context, at(path));
      await page.waitForSelector(`main[data-page="${name}"]`, { timeout: kWaitMs });
      assert.deepEqual(problems, [], path);
      await page.close();
    }
  });

  it('shows a preference saved in one window in the other without a reload, and keeps it', async () => {
    const { context, at } = served;
    const a = await openPage(context, at('/settings'));
    const b = await openPage(context, at('/settings'));
    assert.equal(await pressed(b.page, 'pt'), 'true');

    await a.page.click(`${kSwitch} button[data-lang="en"]`);
    await waitPressed(a.page, 'en');
    await waitPressed(b.page, 'en');

    await b.page.click(`${kSwitch} button[data-lang="pt"]`);
    await waitPressed(a.page, 'pt');

    await a.page.click(`${kSwitch} button[data-lang="en"]`);
    await waitPressed(b.page, 'en');
    await b.page.reload();
    await b.page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
    assert.equal(await pressed(b.page, 'en'), 'true', 'the saved language survives a reload');

    assert.deepEqual([...a.problems, ...b.problems], []);
  });
});
