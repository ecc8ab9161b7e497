// Rendering cost of the markets page in Debian's Chromium through velkor --serve: the simulator's large world
// (5,000 more events) beside its default small world in the same run. A measurement, not a test: it prints a
// table.
//   node bench/markets-render.mjs [--events 5000] [--keys 30] [--frames 120]
//
// How each figure is counted:
// - keystroke → list painted: the search box's value is set as a keystroke sets it and its input event fired;
//   the time runs to a task queued from the next animation frame (after React's render, style, layout and
//   paint). The letters typed are those of a game's name, one at a time, then erased, so the list narrows and
//   grows again (the remote search's answer, 350 ms later, is not counted: the next key waits for it).
// - scroll work per frame: the tree scrolled 240 px per frame to its end and back; Chromium's own TaskDuration
//   (CDP Performance.getMetrics) between two frames, and beside it the main thread's CPU time (ThreadTime), which
//   other processes on a loaded machine inflate less; both include the bench's own two CDP calls per frame.
// - JS heap: Chromium's JSHeapUsedSize after a garbage collection, with the whole list shown.
// The simulator's league images name a host that never resolves; here they are answered as an image host answers
// them (a PNG the browser may cache) rather than through playwright's routing, which turns the browser's cache off
// and so would fetch every league image again each time its row scrolls into view.
import { cpus, loadavg } from 'node:os';
import { startSim } from '../ui/e2e/sim.mjs';
import { kWaitMs, openPage, startServed, until } from '../ui/e2e/harness.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : fallback;
};
const kEvents = arg('--events', 5000);
const kKeys = arg('--keys', 30);
const kFrames = arg('--frames', 120);

const pct = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

const kBlankPng = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

/** Answers the league images from CDP's Fetch domain, which leaves the browser's cache on. */
async function serveLeagueImages(context, page) {
  const cdp = await context.newCDPSession(page);
  cdp.on('Fetch.requestPaused', ({ requestId }) =>
    cdp
      .send('Fetch.fulfillRequest', {
        requestId,
        responseCode: 200,
        responseHeaders: [
          { name: 'Content-Type', value: 'image/png' },
          { name: 'Cache-Control', value: 'public, max-age=86400' },
        ],
        body: kBlankPng.toString('base64'),
      })
      .catch(() => undefined),
  );
  await cdp.send('Fetch.enable', { patterns: [{ urlPattern: 'https://sim.invalid/*' }] });
}

async function measure(events) {
  const sim = await startSim({ traders: false, events });
  const served = await startServed({ sim });
  try {
    await served.context.unroute('https://sim.invalid/**');
    const { page } = await openPage(served.context, served.at('/markets'), { before: (p) => serveLeagueImages(served.context, p) });
    const cdp = await served.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    // The whole list: every category, no time filter.
    await page.waitForSelector('[data-field="time"]', { timeout: kWaitMs });
    await page.selectOption('[data-field="time"]', 'all');
    await until(
      () => page.evaluate(() => document.querySelector('[data-count="games"]')?.textContent ?? ''),
      (t) => /[1-9]/.test(t),
      'the list shown',
      60_000,
    );
    await until(async () => ((await page.$('[data-more]')) === null ? 'all' : 'more'), (state) => state === 'all', 'every part arrived', 60_000);
    // Every part is in when the count stops moving.
    let games = '';
    for (let same = 0; same < 3; ) {
      await new Promise((done) => setTimeout(done, 700));
      const now = await page.textContent('[data-count="games"]');
      same = now === games ? same + 1 : 0;
      games = now;
    }

    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await metrics(cdp)).JSHeapUsedSize;

    // Keystrokes: a game's name typed and erased.
    const word = 'arsenal vs';
    const texts = [];
    for (let i = 1; i <= word.length; i++) texts.push(word.slice(0, i));
    for (let i = word.length - 1; i >= 0; i--) texts.push(word.slice(0, i));
    const keys = [];
    while (keys.length < kKeys) {
      for (const text of texts) {
        if (keys.length >= kKeys) break;
        keys.push(
          await page.evaluate(async (value) => {
            const input = document.querySelector('[data-field="search"]');
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            const t0 = performance.now();
            setter.call(input, value);
            input.dispatchEvent(new Event('input', { bubbles: true }));
            await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
            const spent = performance.now() - t0;
            await new Promise((done) => setTimeout(done, 420)); // past the remote search's 350 ms and its answer
            return spent;
          }, text),
        );
      }
    }

    // Scrolling: open every league so the tree is long, then scroll to the end and back.
    await page.evaluate(() => {
      const input = document.querySelector('[data-field="search"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.evaluate(async () => {
      for (const row of [...document.querySelectorAll('[data-row="league"][aria-expanded="false"]')].slice(0, 40)) row.click();
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    });
    const frames = [];
    const cpu = [];
    let before = await metrics(cdp);
    for (let i = 0; i < kFrames; i++) {
      const down = i < kFrames / 2;
      await page.evaluate(async (step) => {
        const tree = document.querySelector('[data-tree-scroll]');
        tree.scrollTop += step;
        await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      }, down ? 240 : -240);
      const now = await metrics(cdp);
      frames.push((now.TaskDuration - before.TaskDuration) * 1000);
      cpu.push((now.ThreadTime - before.ThreadTime) * 1000);
      before = now;
    }
    return { events, games, keys, frames, cpu, heap };
  } finally {
    await served.stop();
    await sim.stop();
  }
}

const rows = [];
for (const events of [0, kEvents]) rows.push(await measure(events));
console.log(`markets page in Chromium · ${cpus().length} cores · load ${loadavg()[0].toFixed(2)}`);
console.log('world              | games shown | key→paint p50 / p95 ms | scroll work/frame p50 / p95 ms | main-thread CPU/frame p50 / p95 ms | JS heap MiB');
for (const r of rows) {
  const name = r.events ? `+${r.events} events` : 'default (small)';
  console.log(
    `${name.padEnd(18)} | ${String(r.games).padEnd(11)} | ${pct(r.keys, 50).toFixed(1)} / ${pct(r.keys, 95).toFixed(1)}`.padEnd(60) +
      ` | ${pct(r.frames, 50).toFixed(1)} / ${pct(r.frames, 95).toFixed(1)}`.padEnd(33) +
      ` | ${pct(r.cpu, 50).toFixed(1)} / ${pct(r.cpu, 95).toFixed(1)}`.padEnd(37) +
      ` | ${(r.heap / 1048576).toFixed(1)}`,
  );
}
