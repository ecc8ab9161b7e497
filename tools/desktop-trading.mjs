// One-click trading in the real desktop window against velkor-sim, driven over raw CDP; run under a display
// (tools/desktop-trading.sh wraps it in xvfb-run). A real mouse press on a back cell places an order that rests on
// its row and in the orders panel; another wallet fills it; the fill tone plays, the position and P&L show; then
// many presses on a far price measure page click → intent sent (the page's own event time to the moment the
// intent enters the web channel) beside a no-op command's round trip through the same channel; the cancel-all key
// clears what rests. Saves a screenshot of the whole screen. Exit 0 when all held.
//   node --experimental-websocket tools/desktop-trading.mjs [screenshot.png] [clicks]
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { cli, kKey, testAccount } from '../ui/e2e/account-kit.mjs';
import { attachLadder, desktopInvoke, startDesktop, waitFor, webChannelOf } from '../ui/e2e/desktop.mjs';
import { centreOf } from '../ui/e2e/journey.mjs';
import { inPage, readDepth } from '../ui/e2e/ladder-probes.mjs';
import { ladderTargets, startSim, touch } from '../ui/e2e/sim.mjs';

const shot = resolve(process.argv[2] ?? join(tmpdir(), 'desktop-trading.png'));
const kClicks = Number(process.argv[3] ?? 200);
const kOther = '0x00000000000000000000000000000000000b0b01';

// Records each tone the page starts and the moment each trade intent enters the web channel.
const kInstrument = `(() => {
  if (window.__probe) return true;
  window.__probe = { tones: 0, sent: [], pressed: [] };
  const Ctx = window.AudioContext;
  window.AudioContext = class extends Ctx {
    createOscillator() { const o = super.createOscillator(); const start = o.start.bind(o); o.start = (...a) => { window.__probe.tones++; return start(...a); }; return o; }
  };
  const transport = qt.webChannelTransport;
  const send = transport.send.bind(transport);
  transport.send = (m) => { if (typeof m === 'string' && m.includes('ladder_handle_trade')) window.__probe.sent.push(performance.now()); send(m); };
  window.addEventListener('mousedown', (e) => window.__probe.pressed.push(e.timeStamp), true);
  return true;
})()`;

async function press(page, selector) {
  const at = await waitFor(() => page.evaluate(centreOf(selector)), `the cell ${selector}`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased'])
    await page.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', clickCount: type === 'mouseMoved' ? 0 : 1 });
}

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const fmt = (ms) => `${ms.toFixed(3)} ms`;

const problems = [];
const started = Date.now();
const sim = await startSim({ traders: false, seed: 11 });
const dir = await mkdtemp(join(tmpdir(), 'velkor-desktop-trading-'));
let desktop;
let page;
let failed = false;
try {
  desktop = await startDesktop({ sim });
  await desktop.main.watchProblems(problems, 'main');
  const { keyFile, credsFile, creds } = await testAccount(sim, dir);
  await desktopInvoke(desktop.main, 'arm_signing_key', { key: kKey, remember: false });
  await desktopInvoke(desktop.main, 'arm_l2_creds', { creds: JSON.stringify(creds), remember: false });
  const listed = async () => {
    const o = JSON.parse(await cli(['--sim', sim.origin, 'order', 'list', '--key-file', keyFile, '--creds-file', credsFile]));
    return o.data ?? o;
  };

  // Through the terms to the markets page, as a trader would see it beside the ladders.
  const clickOn = (selector) => `(() => { const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return false; el.click(); return true; })()`;
  await waitFor(() => desktop.main.evaluate(clickOn('[data-action="open-terms"]')), 'the terms button');
  await waitFor(() => desktop.main.evaluate(clickOn('[data-action="accept-terms"]')), 'the terms accepted');
  await desktop.main.evaluate(`location.assign('/markets')`);
  await waitFor(() => desktop.main.evaluate(`!!document.querySelector('[data-page="markets"]')`), 'the markets page');

  const targets = (await ladderTargets(sim)).filter((t) => t.tick === 0.01);
  const [target, second] = targets;
  const { tokenId, title, oppTokenId, oppLabel, conditionId, eventId } = target;
  const answer = await desktopInvoke(desktop.main, 'open_ladder_window', { tokenId, title, oppTokenId, oppLabel, conditionId, eventId, x: 1290, y: 0 });
  if (second) {
    const { tokenId, title, oppTokenId, oppLabel, conditionId, eventId } = second;
    await desktopInvoke(desktop.main, 'open_ladder_window', { tokenId, title, oppTokenId, oppLabel, conditionId, eventId, x: 1600, y: 0 });
    const other = await attachLadder(desktop, tokenId);
    await waitFor(async () => {
      await other.evaluate(`document.querySelector('.gt-head [data-col="odd"]').click()`);
      const v = await other.evaluate(inPage(readDepth));
      return v && v.backCells > 0;
    }, 'the book in the second ladder');
  }
  page = await attachLadder(desktop, tokenId);
  await page.watchProblems(problems, answer.label);
  await waitFor(() => page.evaluate(`!!document.querySelector('[data-part="orders-panel"]') && !!window.qt?.webChannelTransport`), 'the orders panel');
  await page.evaluate(kInstrument);
  await waitFor(async () => {
    await page.evaluate(`document.querySelector('.gt-head [data-col="odd"]').click()`); // centring waits for a book
    const v = await page.evaluate(inPage(readDepth));
    return v && v.backCells > 0 && v.layCells > 0;
  }, 'the book in the window');
  const { bid } = await touch(sim, tokenId);
  await press(page, '[data-part="stake-buttons"] [data-stake]');
  if ((await page.evaluate(`document.querySelector('[data-action="toggle-sound"]')?.getAttribute('aria-pressed')`)) !== 'true')
    await press(page, '[data-action="toggle-sound"]');

  // One press at the best bid: the order rests on its row and in the panel.
  await press(page, `.gt-row[data-price="${bid}"] .gt-cell[data-col="back"]`);
  const [order] = await waitFor(async () => {
    const o = await listed();
    return o.length === 1 && o;
  }, 'the order at the exchange');
  await waitFor(() => page.evaluate(`!!document.querySelector('[data-list="unmatched"] [data-order="${order.id}"]')`), 'the order in the panel');
  console.log(`resting: ${order.side} ${Number(order.original_size)} @ ${Number(order.price)}`);

  // Another wallet takes the whole bid: the fill tone, the position and the P&L column.
  const tonesBefore = await page.evaluate('window.__probe.tones');
  await sim.admin('/wallet', { address: kOther, shares: { [tokenId]: '5000' } });
  await sim.admin('/order', { token_id: tokenId, side: 'SELL', price: String(bid), size: '5000', owner: kOther });
  await waitFor(() => page.evaluate(`!document.querySelector('[data-list="unmatched"] [data-order="${order.id}"]')`), 'the order filled');
  await waitFor(async () => (await page.evaluate('window.__probe.tones')) > tonesBefore, 'the fill tone');
  await waitFor(() => page.evaluate(`!!document.querySelector('[data-action="close-market"]')`), 'a position to close');
  await waitFor(
    () => page.evaluate(`[...document.querySelectorAll('.gt-cell[data-col="pnl"]')].some((c) => c.textContent)`),
    'the P&L column',
  );
  await waitFor(() => page.evaluate(`!!document.querySelector('[data-list="matched"] [data-fill]')`), 'the fill in the panel');
  execFileSync('import', ['-window', 'root', shot]);
  console.log(`screen: ${shot}`);

  // Presses five ticks under the bid (they rest): page click → intent entering the channel, beside a no-op round trip.
  const far = Math.round((bid - 0.05) * 100) / 100;
  await page.evaluate(`window.__probe.sent = []; window.__probe.pressed = []`);
  for (let i = 0; i < kClicks; i++) {
    const before = await page.evaluate('window.__probe.sent.length');
    await press(page, `.gt-row[data-price="${far}"] .gt-cell[data-col="back"]`);
    await waitFor(async () => (await page.evaluate('window.__probe.sent.length')) > before, `intent ${i + 1}`, 5000, 5);
  }
  const { sent, pressed } = JSON.parse(await page.evaluate('JSON.stringify(window.__probe)'));
  const clickToIntent = sent.map((t, i) => t - pressed[i]);
  // The same channel's no-op round trip, timed in the page: the floor under any intent's trip to the engine.
  const { result } = await page.send('Runtime.callFunctionOn', {
    objectId: await webChannelOf(page),
    awaitPromise: true,
    returnByValue: true,
    functionDeclaration: `async function (n) {
      const bridge = this.objects.bridge;
      const out = [];
      for (let i = 0; i < n; i++) {
        const id = 1_900_000_000 + i;
        const t = performance.now();
        await new Promise((resolve) => {
          const heard = (text) => { const m = JSON.parse(text); if (m.t === 'reply' && m.id === id) { bridge.message.disconnect(heard); resolve(); } };
          bridge.message.connect(heard);
          bridge.call(JSON.stringify({ t: 'call', id, cmd: 'app_version', args: {} }));
        });
        out.push(performance.now() - t);
      }
      return out;
    }`,
    arguments: [{ value: kClicks }],
  });
  const roundTrips = result?.value ?? [];
  console.log(`page click → intent sent, ${clickToIntent.length} presses: p50 ${fmt(percentile(clickToIntent, 50))}, p99 ${fmt(percentile(clickToIntent, 99))}, max ${fmt(Math.max(...clickToIntent))}`);
  if (roundTrips.length)
    console.log(`baseline, no-op command round trip: p50 ${fmt(percentile(roundTrips, 50))}, p99 ${fmt(percentile(roundTrips, 99))}`);

  // The cancel-all key clears the resting presses; the position stays.
  await waitFor(async () => (await listed()).length >= 1, 'the far orders at the exchange');
  await page.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Delete', code: 'Delete', windowsVirtualKeyCode: 46 });
  await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Delete', code: 'Delete', windowsVirtualKeyCode: 46 });
  await waitFor(async () => (await listed()).length === 0, 'no order left at the exchange', 30_000);
  if (!(await page.evaluate(`!!document.querySelector('[data-action="close-market"]')`))) problems.push('the position went with the cancel');
} catch (e) {
  failed = true;
  console.error(`desktop trading: ${e.stack ?? e}`);
  const notices = await page?.evaluate(`[...document.querySelectorAll('[role="status"], [data-toast], .toast')].map((t) => t.textContent).join(' | ')`).catch(() => '');
  if (notices) console.error(`desktop trading: the window said: ${notices}`);
  if (page) console.error(`desktop trading: window log\n${await desktopInvoke(page, 'diag_report', {}).then((r) => (typeof r === 'string' ? r : JSON.stringify(r)).slice(-4000), (x) => x.message)}`);
  console.error(`desktop trading: probe ${await page?.evaluate('JSON.stringify(window.__probe)').catch(() => '')}`);
  if (desktop) console.error(desktop.log());
} finally {
  await desktop?.stop();
  await sim.stop();
  await rm(dir, { recursive: true, force: true });
}
for (const p of problems) console.error(`desktop trading: ${p}`);
console.log(`desktop trading: ${failed || problems.length ? 'FAILED' : 'ok'} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
process.exit(failed || problems.length ? 1 : 0);
