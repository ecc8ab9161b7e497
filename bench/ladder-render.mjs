// Rendering cost of a ladder window under a burst of book events, beside the same figures for the idle ladder
// in the same run: in Debian's Chromium through velkor --serve, and in the real desktop window (Qt WebEngine,
// Chromium 102) over raw CDP. A measurement, not a test: it prints a table.
//   bench/ladder-render.sh [--chromium-only | --desktop-only] [--rate 1000]
//
// How each figure is counted:
// - grid commits per frame: React reports every commit to a DevTools hook installed before the page's scripts;
//   a commit that changed or built at least one grid row is a grid commit; they are counted between two
//   animation frames (max over the run, and the frames that had more than one).
// - layouts per frame: Chromium's own LayoutCount (CDP Performance.getMetrics) over the animation frames seen.
// - rows rendered again per grid commit: a row rendered again when its row element got new props in the commit
//   (a memoised row that was skipped keeps its props object); rows built anew (scrolling) are counted apart.
// - scroll over 999 rows: a 0.001-tick token with groupTicks off, scrolled top to bottom and back 54 px (3 rows)
//   per frame; work = from the frame's scroll event (before the virtualiser renders) to a task queued from the
//   frame's animation callback (after style, layout and paint); interval = between animation frames; the split
//   per frame is Chromium's own ScriptDuration, RecalcStyleDuration, LayoutDuration and TaskDuration over the pass.
import { cpus, loadavg } from 'node:os';
import { ladderTargets, startSim, touch, burst } from '../ui/e2e/sim.mjs';
import { kWaitMs, openLadder, openPage, startServed, storeSet } from '../ui/e2e/harness.mjs';
import { attachLadder, desktopInvoke, startDesktop, waitFor } from '../ui/e2e/desktop.mjs';
import { inPage, installRenderCounter, measureFrames, measureScroll, readDepth, readGrid, renderStats, startRenderCount } from '../ui/e2e/ladder-probes.mjs';

const argv = process.argv.slice(2);
const rate = Number(argv[argv.indexOf('--rate') + 1] || 1000) || 1000;
const runChromium = !argv.includes('--desktop-only');
const runDesktop = !argv.includes('--chromium-only');
const kSteadyMs = 4000;
const kLayout = JSON.stringify({ groupTicks: false });

/** The figures of one ladder (`page`: evaluate(fn, arg), metrics() from CDP Performance) idle and under the burst. */
async function measure(page, sim, target) {
  await waitFor(async () => (await page.evaluate(readGrid))?.rowCount === 999, 'the 999 rows of a 0.001 tick without grouping');
  const centred = () =>
    waitFor(async () => {
      await page.evaluate(() => document.querySelector('.gt-head [data-col="odd"]').click()); // centring waits for a book
      const d = await page.evaluate(readDepth);
      return d && d.backCells > 0 && d.layCells > 0;
    }, 'depth on both sides in the middle of the view');
  await centred();
  const book = await touch(sim, target.tokenId);
  const centre = (book.bid + book.ask) / 2;

  const steady = async (load) => {
    await centred(); // the burst's prices are in view
    const controller = new AbortController();
    const events = load ? burst(sim, target.tokenId, { centre, tick: book.tick, rate, ms: 60_000, signal: controller.signal }) : null;
    if (load) await new Promise((r) => setTimeout(r, 300)); // the burst reaches its pace
    await page.evaluate(startRenderCount);
    const m0 = await page.metrics();
    const frames = await page.evaluate(measureFrames, kSteadyMs);
    const m1 = await page.metrics();
    const stats = await page.evaluate(renderStats);
    const scroll = await page.evaluate(measureScroll, { step: 54, passes: 1 });
    const m2 = await page.metrics();
    controller.abort();
    const sent = events ? await events : { perSecond: 0 };
    // Chromium's cumulative durations (s) over the scroll, as ms per frame.
    const perFrame = (name) => ((m2[name] - m1[name]) * 1000) / Math.max(1, scroll.frames);
    return {
      eventsPerSecond: sent.perSecond,
      frames,
      layoutsPerFrame: (m1.LayoutCount - m0.LayoutCount) / Math.max(1, frames.frames),
      stats,
      scroll,
      scrollSplit: { script: perFrame('ScriptDuration'), style: perFrame('RecalcStyleDuration'), layout: perFrame('LayoutDuration'), task: perFrame('TaskDuration') },
    };
  };
  await sim.admin('/traders', { enabled: false });
  const idle = await steady(false);
  const loaded = await steady(true);
  await sim.admin('/traders', { enabled: true });
  return { idle, loaded };
}

function table(title, { idle, loaded }) {
  const f1 = (x) => (Number.isInteger(x) ? String(x) : x.toFixed(2));
  const split = (t) => [t.script, t.style, t.layout, t.task].map((x) => x.toFixed(1)).join(' / ');
  const rows = [
    ['book events/s on the token (admin orders, cancels, trades)', idle.eventsPerSecond, loaded.eventsPerSecond],
    ['animation frames in 4 s (frame interval p95, ms)', `${idle.frames.frames} (${idle.frames.intervalP95})`, `${loaded.frames.frames} (${loaded.frames.intervalP95})`],
    ['grid commits per frame, max', idle.stats.commitsPerFrameMax, loaded.stats.commitsPerFrameMax],
    ['frames with more than one grid commit', idle.stats.framesWithMore, loaded.stats.framesWithMore],
    ['grid commits in 4 s', idle.stats.gridCommits, loaded.stats.gridCommits],
    ['layouts per frame (Chromium LayoutCount)', f1(idle.layoutsPerFrame), f1(loaded.layoutsPerFrame)],
    ['rows rendered again per grid commit: mean / p95 / max', `${f1(idle.stats.rowsPerCommitMean)} / ${idle.stats.rowsPerCommitP95} / ${idle.stats.rowsPerCommitMax}`, `${f1(loaded.stats.rowsPerCommitMean)} / ${loaded.stats.rowsPerCommitP95} / ${loaded.stats.rowsPerCommitMax}`],
    ['rows built in the DOM (view + overscan)', idle.stats.builtRows, loaded.stats.builtRows],
    [`scroll over ${idle.scroll.rows} rows: work per frame p50 / p95 / max, ms`, `${idle.scroll.workP50} / ${idle.scroll.workP95} / ${idle.scroll.workMax}`, `${loaded.scroll.workP50} / ${loaded.scroll.workP95} / ${loaded.scroll.workMax}`],
    ['scroll: frame interval p50 / p95, ms', `${idle.scroll.intervalP50} / ${idle.scroll.intervalP95}`, `${loaded.scroll.intervalP50} / ${loaded.scroll.intervalP95}`],
    ['scroll: main thread per frame (script / style / layout / all tasks), ms', split(idle.scrollSplit), split(loaded.scrollSplit)],
  ];
  const w = [Math.max(...rows.map((r) => r[0].length)), 22, 22];
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(w[i])).join(' | ')} |`;
  console.log(`\n${title} (load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores)`);
  console.log(line(['figure', 'idle', `burst ${rate}/s`]));
  console.log(`|${w.map((n) => '-'.repeat(n + 2)).join('|')}|`);
  for (const r of rows) console.log(line(r));
}

async function inChromium(sim, target) {
  const served = await startServed({ sim });
  try {
    const main = await openPage(served.context, served.at('/markets'));
    await storeSet(main.page, 'velkor_ladder_layout', kLayout);
    await served.context.addInitScript(installRenderCounter);
    const ladder = await openLadder(served.context, main.page, target);
    await ladder.page.setViewportSize({ width: 300, height: 820 });
    const cdp = await served.context.newCDPSession(ladder.page);
    await cdp.send('Performance.enable');
    const page = {
      evaluate: (fn, arg) => ladder.page.evaluate(fn, arg),
      metrics: async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value])),
    };
    const figures = await measure(page, sim, target);
    if (ladder.problems.length) console.error(`Chromium ladder problems: ${ladder.problems.join('; ')}`);
    return figures;
  } finally {
    await served.stop();
  }
}

async function inDesktop(sim, target) {
  const desktop = await startDesktop({ sim });
  try {
    await desktopInvoke(desktop.main, 'store_set', { key: 'velkor_ladder_layout', value: kLayout });
    const { tokenId, title, oppTokenId, oppLabel, conditionId, eventId } = target;
    await desktopInvoke(desktop.main, 'open_ladder_window', { tokenId, title, oppTokenId, oppLabel, conditionId, eventId, x: 0, y: 0 });
    const cdp = await attachLadder(desktop, tokenId);
    // The counter must be in place before React loads: install it for the next document, then reload the window.
    await cdp.send('Page.enable');
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: inPage(installRenderCounter) });
    await cdp.send('Page.reload');
    await waitFor(() => cdp.evaluate(`!!window.__ladderRenders && document.documentElement.dataset.bridge === 'connected'`), 'the reloaded ladder window', kWaitMs * 2);
    await cdp.send('Performance.enable');
    const page = {
      evaluate: (fn, arg) => cdp.evaluate(inPage(fn, arg)),
      metrics: async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value])),
    };
    return await measure(page, sim, target);
  } finally {
    await desktop.stop();
  }
}

const sim = await startSim();
try {
  await sim.admin('/traders', { tick_change_ms: 0, enabled: true });
  const target = (await ladderTargets(sim)).find((t) => t.tick === 0.001);
  if (!target) throw new Error('the simulator has no 0.001-tick market');
  console.log(`ladder of ${target.title} (tick 0.001, groupTicks off)`);
  if (runChromium) table('Chromium (Debian, headless) through velkor --serve', await inChromium(sim, target));
  if (runDesktop) table('Desktop window (Qt WebEngine 6.4, Chromium 102) over raw CDP', await inDesktop(sim, target));
} finally {
  await sim.stop();
}
