// The real desktop window with two ladder windows against velkor-sim, driven over raw CDP; run under a display
// (tools/desktop-ladders.sh wraps it in xvfb-run). Checks that both ladders show depth and centre, that a depth
// cell's computed background is the mix the page computes (factory colours and an override), that no page
// logged an error; saves a screenshot of the whole screen. Exit 0 when all held.
//   node --experimental-websocket tools/desktop-ladders.mjs [screenshot.png]
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { attachLadder, desktopInvoke, startDesktop, waitFor } from '../ui/e2e/desktop.mjs';
import { depthColours, inPage, readDepth, readGrid } from '../ui/e2e/ladder-probes.mjs';
import { ladderTargets, startSim } from '../ui/e2e/sim.mjs';

const shot = resolve(process.argv[2] ?? join(tmpdir(), 'desktop-ladders.png'));

/** `a` weighted `w` with `b` (hex colours), as the computed style writes it. */
function mixed(a, b, w) {
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const [x, y] = [rgb(a), rgb(b)];
  return `rgb(${x.map((c, i) => Math.round(c * w + y[i] * (1 - w))).join(', ')})`;
}

const kFactory = { back: mixed('#c6cee4', '#ffffff', 0.56), lay: mixed('#edb9d1', '#ffffff', 0.45) };
const kOverride = { colors: { back: '#a3b8e8', lay: '#eb96c1' } };
const kOverridden = { back: mixed('#a3b8e8', '#ffffff', 0.56), lay: mixed('#eb96c1', '#ffffff', 0.45) };

const kCentre = `document.querySelector('.gt-head [data-col="odd"]').click()`;
const problems = [];
const started = Date.now();
const sim = await startSim();
let desktop;
let failed = false;
try {
  await sim.admin('/traders', { tick_change_ms: 0, enabled: true });
  desktop = await startDesktop({ sim });
  await desktop.main.watchProblems(problems, 'main');
  const targets = (await ladderTargets(sim)).filter((t) => t.tick === 0.01).slice(0, 2);
  const ladders = [];
  for (const [i, target] of targets.entries()) {
    const { tokenId, title, oppTokenId, oppLabel, conditionId, eventId } = target;
    const answer = await desktopInvoke(desktop.main, 'open_ladder_window', { tokenId, title, oppTokenId, oppLabel, conditionId, eventId, x: 1290 + i * 310, y: 0 });
    if (!answer.opened) throw new Error(`no new window for ${tokenId}: ${JSON.stringify(answer)}`);
    const page = await attachLadder(desktop, tokenId);
    await page.watchProblems(problems, answer.label);
    ladders.push({ page, label: answer.label });
  }
  for (const { page, label } of ladders) {
    await waitFor(async () => (await page.evaluate(inPage(readGrid)))?.rowCount === 99, `the grid of ${label}`);
    const d = await waitFor(async () => {
      await page.evaluate(kCentre); // centring waits for a book
      const v = await page.evaluate(inPage(readDepth));
      return v && v.backCells > 0 && v.layCells > 0 && v.centre >= v.bid - 0.011 && v.centre <= v.ask + 0.011 && v;
    }, `depth on both sides and the spread centred in ${label}`);
    console.log(`${label}: best bid ${d.bid}, best ask ${d.ask}, middle row ${d.centre}`);
  }

  // The mixes Chromium 102 cannot compute itself (no color-mix): factory colours, then an override from the main window.
  const colours = (page) => page.evaluate(inPage(depthColours));
  const check = async (want, what) => {
    for (const { page, label } of ladders) {
      const c = await waitFor(async () => {
        const v = await colours(page);
        return v.back === want.back && v.lay === want.lay && v;
      }, `${what} depth colours in ${label}`).catch((e) => {
        problems.push(e.message);
        return null;
      });
      if (c) console.log(`${label}: ${what} back cell ${c.back} (--gt-back-lit ${c.backLitVar}), lay cell ${c.lay} (--gt-lay-lit ${c.layLitVar})`);
    }
  };
  await check(kFactory, 'factory');
  await desktopInvoke(desktop.main, 'store_set', { key: 'velkor_ladder_skin', value: JSON.stringify(kOverride) });
  await check(kOverridden, 'overridden');
  await desktopInvoke(desktop.main, 'store_remove', { key: 'velkor_ladder_skin' });
  await check(kFactory, 'factory again');

  for (const { page } of ladders) await page.evaluate(kCentre);
  execFileSync('import', ['-window', 'root', shot]);
  console.log(`screen: ${shot}`);
} catch (e) {
  failed = true;
  console.error(`desktop ladders: ${e.stack ?? e}`);
  if (desktop) console.error(desktop.log());
} finally {
  await desktop?.stop();
  await sim.stop();
}
for (const p of problems) console.error(`desktop ladders: ${p}`);
console.log(`desktop ladders: ${failed || problems.length ? 'FAILED' : 'ok'} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
process.exit(failed || problems.length ? 1 : 0);
