// The whole journey of a new user on the demo, in Chromium through `velkor --serve` (the same steps run in the real desktop
// window: tools/desktop-journey.mjs). Screenshots of every step go to $VELKOR_SHOT_DIR/journey-served (default: a
// scratch folder).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { bridgeCall, openPage, reportCspViolations, startServed, until, watchProblems } from './harness.mjs';
import { runJourney, storedNow } from './journey.mjs';

/** A Playwright page as the journey drives a window. */
function servedWindow(page, name, problems) {
  return {
    name,
    problems,
    evaluate: (expression) => page.evaluate(expression),
    async mouse(type, x, y, button) {
      if (type === 'move') await page.mouse.move(x, y);
      else if (type === 'down') await page.mouse.down({ button });
      else await page.mouse.up({ button });
    },
    key: (key) => page.keyboard.press(key),
    insertText: (text) => page.keyboard.insertText(text),
    screenshot: (path) => page.screenshot({ path }),
    onNewDocument: (source) => page.addInitScript(source),
  };
}

const ladderToken = (page) => {
  const url = new URL(page.url());
  return url.pathname.startsWith('/ladder') ? url.searchParams.get('token') : null;
};

/** `velkor --serve --demo` on `dataDir` with one browser; the main tab opens on `/` as a first visit would. */
const servedTransport = {
  async launch({ dataDir }) {
    const served = await startServed({ args: ['--demo'], dataDir });
    try {
      const wallet = /wallet (0x[0-9a-fA-F]{40})/.exec(served.log())?.[1];
      if (!wallet) throw new Error(`the demo named no wallet:\n${served.log()}`);
      // Every tab's problems from its first moment (ladder tabs open from the main tab).
      const problemsOf = new Map();
      await served.context.addInitScript(reportCspViolations);
      served.context.on('page', (p) => problemsOf.set(p, watchProblems(p)));
      const { page, problems } = await openPage(served.context, served.at('/'));
      const named = new Map();
      const main = servedWindow(page, 'main', problems);
      return {
        wallet,
        main,
        // Before the engine is ended by a signal: what it holds is what a restart will read.
        storedNow: () => storedNow(main),
        call: (cmd, args) => bridgeCall(page, cmd, args, { route: '/markets' }),
        async ladder(token) {
          const tab = await until(
            async () => served.context.pages().find((p) => ladderToken(p) === token && !named.has(p)),
            (p) => !!p,
            `the ladder tab of ${token.slice(0, 8)}…`,
          );
          await tab.waitForSelector('html[data-bridge="connected"]', { state: 'attached' });
          named.set(tab, `ladder-${named.size + 1}`);
          return servedWindow(tab, named.get(tab), problemsOf.get(tab) ?? []);
        },
        quit: () => served.stop(),
      };
    } catch (e) {
      await served.stop();
      throw e;
    }
  },
};

describe('the whole journey on the demo', () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'velkor-journey-'));
  const shotDir = join(process.env.VELKOR_SHOT_DIR ?? mkdtempSync(join(tmpdir(), 'velkor-shots-')), 'journey-served');
  after(() => rmSync(dataDir, { recursive: true, force: true }));

  it('first start, terms, a back filled and closed flat, cancel-all in one of four ladders, and a restart that remembers', async () => {
    const started = Date.now();
    await runJourney(servedTransport, { shotDir, dataDir, log: (line) => console.log(`journey (served): ${line}`) });
    console.log(`journey (served): done in ${((Date.now() - started) / 1000).toFixed(1)} s; screenshots in ${shotDir}`);
  });
});
