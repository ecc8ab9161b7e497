// The whole journey of a new user on the demo in the real desktop window (Qt WebEngine) over raw CDP: the same steps as
// ui/e2e/journey.test.mjs runs in Chromium through --serve (ui/e2e/journey.mjs). Run under a display
// (tools/desktop-journey.sh wraps it in xvfb-run). Screenshots of every step go to $VELKOR_SHOT_DIR/journey-desktop
// (default: a scratch folder). Exit 0 when all held.
//   node --experimental-websocket tools/desktop-journey.mjs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { attachLadder, desktopInvoke, startDesktop, waitFor, webChannelOf } from '../ui/e2e/desktop.mjs';
import { runJourney } from '../ui/e2e/journey.mjs';

const kCallMs = 20_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** `promise`, or a failure naming `what` after `ms`: a window that stops answering must not hold the run. */
const within = (promise, what, ms = kCallMs) =>
  Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`${what}: no answer within ${ms} ms`)))]);

const kMouse = { move: 'mouseMoved', down: 'mousePressed', up: 'mouseReleased' };
const kKeys = { Delete: 46, Escape: 27, Enter: 13 };

/** A window's CDP page as the journey drives it. */
async function desktopWindow(page, name) {
  const problems = [];
  await page.watchProblems(problems, name);
  await page.send('Page.enable');
  return {
    name,
    problems,
    page,
    evaluate: (expression) => within(page.evaluate(expression), `${name}: ${expression.slice(0, 80)}`),
    mouse: (type, x, y, button) =>
      page.send('Input.dispatchMouseEvent', { type: kMouse[type], x, y, button: type === 'move' ? 'none' : button, clickCount: type === 'move' ? 0 : 1 }),
    async key(key) {
      for (const type of ['keyDown', 'keyUp']) await page.send('Input.dispatchKeyEvent', { type, key, code: key, windowsVirtualKeyCode: kKeys[key] });
    },
    insertText: (text) => page.send('Input.insertText', { text }),
    async screenshot(path) {
      const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
      writeFileSync(path, Buffer.from(data, 'base64'));
    },
    onNewDocument: (source) => page.send('Page.addScriptToEvaluateOnNewDocument', { source }),
  };
}

/** Asks a window to close itself, as its close button does; resolves once asked (the window may go before it answers). */
async function closeWindow(page) {
  const channel = await webChannelOf(page);
  void page
    .send('Runtime.callFunctionOn', {
      objectId: channel,
      functionDeclaration: `function () { this.objects.bridge.call(JSON.stringify({ t: 'call', id: 1999999999, cmd: 'window_close', args: {} })); }`,
    })
    .catch(() => {});
}

/** `velkor --demo` on `dataDir`; quitting closes every window (the last one ends the app) and waits for the exit. */
const desktopTransport = {
  async launch({ dataDir }) {
    const desktop = await startDesktop({ dataDir, args: ['--demo'] });
    try {
      const wallet = await waitFor(() => /wallet (0x[0-9a-fA-F]{40})/.exec(desktop.log())?.[1], 'the demo wallet named');
      const main = await desktopWindow(desktop.main, 'main');
      const ladders = [];
      return {
        wallet,
        main,
        call: (cmd, args) => desktopInvoke(desktop.main, cmd, args),
        async ladder(token) {
          const page = await attachLadder(desktop, token);
          ladders.push(page);
          await waitFor(() => page.evaluate(`document.documentElement.dataset.bridge === 'connected'`), 'the ladder connected to the engine');
          return desktopWindow(page, `ladder-${ladders.length}`);
        },
        async quit() {
          for (const page of [...ladders, desktop.main]) await within(closeWindow(page), 'window_close', 5000).catch(() => {});
          await Promise.race([desktop.exited, sleep(20_000)]);
          const closed = desktop.child.exitCode !== null || desktop.child.signalCode !== null;
          for (const page of [...ladders, desktop.main]) page.close();
          await desktop.stop();
          if (!closed) throw new Error('the app did not end when its windows closed');
        },
      };
    } catch (e) {
      console.error(desktop.log());
      await desktop.stop();
      throw e;
    }
  },
};

const started = Date.now();
const dataDir = mkdtempSync(join(tmpdir(), 'velkor-journey-'));
const shotDir = join(process.env.VELKOR_SHOT_DIR ?? mkdtempSync(join(tmpdir(), 'velkor-shots-')), 'journey-desktop');
let failed = false;
try {
  await runJourney(desktopTransport, { shotDir, dataDir, log: (line) => console.log(`journey (desktop): ${line}`) });
} catch (e) {
  failed = true;
  console.error(`journey (desktop): ${e.stack ?? e}`);
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`journey (desktop): ${failed ? 'FAILED' : 'ok'} in ${((Date.now() - started) / 1000).toFixed(1)} s; screenshots in ${shotDir}`);
process.exit(failed ? 1 : 0);
