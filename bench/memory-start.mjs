// Memory and cold start against velkor-sim (its default world, traders on). A measurement, not a test: it prints
// markdown tables. Run under a display for the desktop half (bench/memory-start.sh wraps it in xvfb-run).
// - Engine memory (velkor --serve, pages in Chromium): the engine's proportional set size alone, with the markets
//   page and its catalogue, then with 1, 5 and 10 ladder pages showing live books.
// - Desktop (the real window, Qt WebEngine): the whole process tree's proportional set size (shared pages split
//   between processes, so nothing counts twice) with the main window, then with 1 and 3 ladder windows; per window.
// - Cold start: process start → the main page connected to the engine → the first ladder window painting depth.
//   node bench/memory-start.mjs [--served-only | --desktop-only]
import { readFileSync, readdirSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { attachLadder, desktopInvoke, startDesktop, waitFor } from '../ui/e2e/desktop.mjs';
import { openLadder, openPage, startServed } from '../ui/e2e/harness.mjs';
import { inPage, readDepth } from '../ui/e2e/ladder-probes.mjs';
import { ladderTargets, startSim } from '../ui/e2e/sim.mjs';

const argv = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const kSettleMs = 3000; // lets allocations after a step (first frames, caches) land before reading memory

/** Proportional set size of one process, in KiB (0 when it is gone). */
function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/** `pid` and every process below it. */
function tree(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) for (const [child, p] of parent) if (p === all[i]) all.push(child);
  return all;
}

const mib = (kib) => (kib / 1024).toFixed(1);
// Centres the ladder (which waits for a book) and reads whether depth shows on both sides.
const kCentredDepth = `(() => { document.querySelector('.gt-head [data-col="odd"]')?.click(); return ${inPage(readDepth)}; })()`;
const depthShown = async (page) => {
  const d = await page.evaluate(kCentredDepth);
  return d && d.backCells > 0 && d.layCells > 0;
};

const out = [];
const sim = await startSim();
try {
  const targets = (await ladderTargets(sim, { limit: 40 })).slice(0, 10);
  if (targets.length < 10) throw new Error(`the simulator's world offers ${targets.length} ladders, 10 needed`);

  if (!argv.includes('--desktop-only')) {
    const served = await startServed({ sim });
    try {
      const pid = served.child.pid;
      await sleep(kSettleMs);
      const alone = pssKiB(pid);
      const { page: main } = await openPage(served.context, served.at('/markets'));
      await main.waitForSelector('[data-row="league"]', { timeout: 20_000 });
      await sleep(kSettleMs);
      const withCatalogue = pssKiB(pid);
      const rows = [['engine with', 'memory (PSS)', 'beside: the engine alone', 'per ladder']];
      rows.push(['the markets page and the catalogue', `${mib(withCatalogue)} MiB`, `${mib(alone)} MiB`, '']);
      let open = 0;
      for (const n of [1, 5, 10]) {
        while (open < n) {
          const { page } = await openLadder(served.context, main, targets[open]);
          await waitFor(() => depthShown(page), `depth in ladder ${open + 1}`);
          open++;
        }
        await sleep(kSettleMs);
        const now = pssKiB(pid);
        rows.push([`… and ${n} ladder${n > 1 ? 's' : ''}`, `${mib(now)} MiB`, `${mib(alone)} MiB`, `${mib((now - withCatalogue) / n)} MiB`]);
      }
      out.push('Engine memory (velkor --serve; its pages in Chromium are not counted):', '', table(rows), '');
    } finally {
      await served.stop();
    }
  }

  if (!argv.includes('--served-only')) {
    const t0 = performance.now();
    const desktop = await startDesktop({ sim });
    const tMain = performance.now() - t0;
    try {
      const answer = await desktopInvoke(desktop.main, 'open_ladder_window', { ...pick(targets[0]), x: 1290, y: 0 });
      const first = await attachLadder(desktop, targets[0].tokenId);
      await waitFor(() => depthShown(first), `depth in ${answer.label}`);
      const tLadder = performance.now() - t0;
      out.push(
        'Cold start of the desktop app (the engine, the main window, then one ladder window asked for at once):',
        '',
        table([
          ['process start → main page connected', 'process start → first ladder painting depth', 'of which the ladder window'],
          [`${(tMain / 1000).toFixed(2)} s`, `${(tLadder / 1000).toFixed(2)} s`, `${((tLadder - tMain) / 1000).toFixed(2)} s`],
        ]),
        '',
      );
      // Memory: close the first ladder, read the main window alone, then open 1 and 3 again.
      const pid = desktop.pid;
      const sumPss = () => tree(pid).reduce((s, p) => s + pssKiB(p), 0);
      desktopInvoke(first, 'window_close').catch(() => {}); // the window may close before it answers
      await waitFor(async () => !(await desktop.targets()).some((t) => t.url.includes('/ladder')), 'the ladder window closed');
      await sleep(kSettleMs);
      const base = sumPss();
      const rows = [['desktop with', 'memory (PSS, all processes)', 'beside: the main window alone', 'per ladder window']];
      let open = 0;
      for (const n of [1, 3]) {
        while (open < n) {
          await desktopInvoke(desktop.main, 'open_ladder_window', { ...pick(targets[open]), x: 1290, y: open * 40 });
          const page = await attachLadder(desktop, targets[open].tokenId);
          await waitFor(() => depthShown(page), `depth in ladder window ${open + 1}`);
          open++;
        }
        await sleep(kSettleMs);
        const now = sumPss();
        rows.push([`${n} ladder window${n > 1 ? 's' : ''}`, `${mib(now)} MiB`, `${mib(base)} MiB`, `${mib((now - base) / n)} MiB`]);
      }
      out.push('Desktop memory (the app and its web engine processes):', '', table(rows), '');
    } finally {
      await desktop.stop();
    }
  }
} finally {
  await sim.stop();
}
out.push(`(${cpus().length} cores, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')} at the end)`);
console.log(out.join('\n'));

function pick({ tokenId, title, oppTokenId, oppLabel, conditionId, eventId }) {
  return { tokenId, title, oppTokenId, oppLabel, conditionId, eventId };
}

function table(rows) {
  const [head, ...rest] = rows;
  return [`| ${head.join(' | ')} |`, `|${head.map(() => '---').join('|')}|`, ...rest.map((r) => `| ${r.join(' | ')} |`)].join('\n');
}
