// End to end through velkor --serve: the start gate, the terms, the language across windows, the theme.
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { firstPixel, kWaitMs, openPage, startServed, storedKeys, storeSet } from './harness.mjs';

const kTermsVersion = '2026-07-29';

describe('the page frame through velkor --serve', () => {
  let served;
  before(async () => {
    served = await startServed();
  });
  after(async () => {
    await served?.stop();
  });

  it('leads a first start from the gate to the terms on the settings page, and records a Spanish acceptance', async () => {
    const { context, at } = served;
    const { page, problems } = await openPage(context, at('/'));
    await page.waitForSelector('main[data-page="settings"]', { timeout: kWaitMs });
    assert.equal(new URL(page.url()).pathname, '/settings');
    assert.equal(await page.textContent('h1'), 'Configurações');
    assert.equal(await page.isDisabled('[data-action="connect"]'), true, 'connecting waits for the terms and a key');

    await page.click('[data-action="open-terms"]');
    await page.waitForSelector('[role="dialog"][data-terms-lang="pt"]', { timeout: kWaitMs });
    await page.click('[role="dialog"] button[data-terms-lang="es"]');
    await page.waitForSelector('[role="dialog"][data-terms-lang="es"]', { timeout: kWaitMs });
    assert.match(await page.textContent('[role="dialog"]'), /Términos de uso/);
    await page.click('[data-action="accept-terms"]');
    await page.waitForSelector('[role="dialog"]', { state: 'detached', timeout: kWaitMs });
    await page.waitForSelector('.terms-checkbox input:checked', { timeout: kWaitMs });
    assert.equal(await page.textContent('h1'), 'Configurações', 'the rest of the page keeps its own language');

    const store = await storedKeys(context, at('/settings'));
    assert.equal(store.velkor_terms_lang, JSON.stringify({ lang: 'es' }));
    const terms = JSON.parse(store.velkor_terms);
    assert.equal(terms.version, kTermsVersion);
    assert.ok(terms.acceptedAt > 0 && terms.acceptedAt <= Date.now());
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('turns an open ladder window to English when the markets window switches, without reopening it', async () => {
    const { context, at } = served;
    const markets = await openPage(context, at('/markets'));
    const ladder = await openPage(context, at('/ladder'));
    const copyLabel = () => ladder.page.getAttribute('[data-action="copy-diagnostics"]', 'aria-label');
    assert.match(await copyLabel(), /^Copiar diagnóstico/);

    await markets.page.click('[data-switch="buttons"] button[data-lang="en"]');
    await markets.page.waitForSelector('h1:text("Markets Browser")', { timeout: kWaitMs });
    await ladder.page.waitForSelector('[data-action="copy-diagnostics"][aria-label^="Copy diagnostics"]', { timeout: kWaitMs });

    await markets.page.click('[data-switch="buttons"] button[data-lang="pt"]');
    await ladder.page.waitForSelector('[data-action="copy-diagnostics"][aria-label^="Copiar diagnóstico"]', { timeout: kWaitMs });
    assert.deepEqual([...markets.problems, ...ladder.problems], []);
    await markets.page.close();
    await ladder.page.close();
  });

  it('starts in Portuguese when the stored language is corrupt', async () => {
    const { context, at } = served;
    const { page, problems } = await openPage(context, at('/settings'));
    await storeSet(page, 'velkor_lang', '{"lang":');
    await page.reload();
    await page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
    assert.equal(await page.evaluate(() => window.__VELKOR_BOOT__.store.velkor_lang), '{"lang":');
    assert.equal(await page.textContent('h1'), 'Configurações');
    assert.equal(await page.getAttribute('[data-switch="segmented"] button[data-lang="pt"]', 'aria-pressed'), 'true');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('paints the elegant theme from the first frame', async () => {
    const { context, at } = served;
    const setter = await openPage(context, at('/settings'));
    await storeSet(setter.page, 'velkor_theme', 'elegant');
    await setter.page.close();

    // Before anything of the page runs, ask for the marks at the first animation frame (just before the first paint).
    // The settings page shows the theme's background; a ladder window draws its classic skin whatever the theme.
    const { page, problems } = await openPage(context, at('/settings'), {
      before: (p) =>
        p.addInitScript(() => {
          requestAnimationFrame(() => {
            const root = document.documentElement;
            window.__firstFrame = { classes: root.className, ui: root.dataset.ui ?? null };
          });
        }),
    });
    await page.waitForFunction(() => window.__firstFrame !== undefined, null, { timeout: kWaitMs });
    const first = await page.evaluate(() => window.__firstFrame);
    assert.match(first.classes, /\bdark\b/);
    assert.doesNotMatch(first.classes, /\bclassic\b/);
    assert.equal(first.ui, 'elegant');

    // The views agree with the marks once the app runs, and the window shows the elegant background.
    assert.equal(await page.getAttribute('html', 'data-ui'), 'elegant');
    const viewport = page.viewportSize();
    const shot = await page.screenshot({ clip: { x: 0, y: viewport.height - 1, width: 1, height: 1 } });
    assert.deepEqual(firstPixel(shot), [0x0f, 0x11, 0x15]);
    const shotPath = join(process.env.VELKOR_E2E_SHOTS ?? tmpdir(), 'velkor-elegant-first-paint.png');
    await page.screenshot({ path: shotPath });
    console.log(`elegant first paint: ${shotPath}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
