// A bounded soak: ladder pages and the markets page in one Chromium through `velkor --serve` on velkor-sim with
// traders at a high event rate; random presses place and cancel orders every few seconds while the simulator's
// faults come on a schedule. Reports engine memory at start and end, every ladder's best prices against the
// simulator's once a second (longest stretch wrong while the window showed the book live, per fault), the bridge's
// round trips over 16 ms (engine or page stalls), and at the end, after cancel-all everywhere: no order left at the
// exchange, and each window's position equal to the simulator's wallet. Exit 0 when the end state agrees and
// memory stayed within 10 %.
//   node tools/soak.mjs [--minutes 30] [--ladders 10] [--rate 1000] [--out report.md]
import { readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { armAccount, cli } from '../ui/e2e/account-kit.mjs';
import { openLadder, startServed } from '../ui/e2e/harness.mjs';
import { inPage, readDepth } from '../ui/e2e/ladder-probes.mjs';
import { ladderTargets, startSim, touch } from '../ui/e2e/sim.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : fallback;
};
const kMinutes = Number(arg('--minutes', 30));
const kLadders = Number(arg('--ladders', 10));
const kRate = Number(arg('--rate', 1000));
const out = arg('--out', null);
const kRunMs = kMinutes * 60_000;
const kWarmMs = 20_000;
const kWrongGraceMs = 0; // every wrong sample counts; the report shows the longest run

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN);
const round2 = (x) => Math.round(x * 100) / 100;

// The schedule: each fault for a stretch, then a healthy stretch.
const kFaults = [
  { name: 'market sockets dropped', on: (sim) => sim.admin('/faults/drop', { channel: 'all' }) },
  { name: 'market feed frozen 20 s', on: (sim) => sim.admin('/faults/freeze', { channel: 'market', count: 0 }), off: (sim) => sim.admin('/faults/unfreeze', {}), ms: 20_000 },
  { name: 'orders refused 425', on: (sim) => sim.admin('/faults/http', { status: 425, path: '/clob/order', count: 3 }) },
  { name: 'orders refused 500', on: (sim) => sim.admin('/faults/http', { status: 500, path: '/clob/order', count: 3 }) },
  { name: 'order accepted, never answered', on: (sim) => sim.admin('/faults/order', { mode: 'timeout', count: 1 }) },
  { name: 'user event duplicated', on: (sim) => sim.admin('/faults/user', { mode: 'duplicate', count: 3 }) },
  { name: 'trade FAILED after MATCHED', on: (sim) => sim.admin('/faults/user', { mode: 'fail', count: 1 }) },
  { name: 'snapshot delayed', on: (sim) => sim.admin('/faults/snapshot', { mode: 'delay', ms: 4000, count: 2 }) },
];

const started = Date.now();
const step = (what) => console.error(`soak: ${((Date.now() - started) / 1000).toFixed(1)} s ${what}`);
const sim = await startSim({ rate: kRate, seed: 7 });
step('simulator up');
const served = await startServed({ sim });
served.context.setDefaultTimeout(10_000); // a stuck page action fails the soak instead of holding it
let engineExit = null;
served.child.once('exit', (code, signal) => {
  engineExit = `the engine exited (code ${code}, signal ${signal})`;
  step(engineExit);
});
const dir = await mkdtemp(join(tmpdir(), 'velkor-soak-'));
const problems = [];
let report = '';
try {
  step('engine up');
  const { main, keyFile, credsFile, address } = await armAccount(served, sim, dir);
  step('account armed');
  const targets = (await ladderTargets(sim, { limit: 60 })).filter((t) => t.tick === 0.01).slice(0, kLadders);
  const ladders = [];
  for (const target of targets) {
    const { page } = await openLadder(served.context, main, target);
    await page.waitForSelector('[data-part="orders-panel"]');
    await page.click('[data-part="stake-buttons"] [data-stake]');
    ladders.push({ target, page, wrongSince: null });
    step(`ladder ${ladders.length} open`);
  }
  const centre = (l) => l.page.evaluate(() => document.querySelector('.gt-head [data-col="odd"]')?.click());
  for (const l of ladders) await centre(l);
  await sleep(kWarmMs); // the books settle before memory is read
  const memStart = rssKiB(served.pid);
  step('running');

  // Bridge round trips from the main page, timed in the page: a slow one means a stalled engine or page.
  await main.evaluate(() => {
    window.__stalls = { n: 0, over16: 0, longest: 0 };
    const auth = window.__VELKOR_BOOT__?.auth ?? new URL(location.href).searchParams.get('auth');
    const url = new URL('/bridge', location.href);
    url.protocol = 'ws:';
    if (auth) url.searchParams.set('auth', auth);
    const socket = new WebSocket(url);
    let id = 0;
    let sentAt = 0;
    const ask = () => {
      sentAt = performance.now();
      socket.send(JSON.stringify({ t: 'call', id: ++id, cmd: 'app_version', args: {} }));
    };
    socket.onopen = () => {
      socket.send(JSON.stringify({ t: 'hello', route: '/markets' }));
      ask();
    };
    socket.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.t !== 'reply' || m.id !== id) return;
      const ms = performance.now() - sentAt;
      const s = window.__stalls;
      s.n++;
      if (ms > 16) s.over16++;
      s.longest = Math.max(s.longest, ms);
      setTimeout(ask, 100);
    };
    // The exchange's book of a token fetched through the engine (its best prices), over a second socket so the
    // timing above stays clean: how often sampling alone sees a difference.
    const books = new WebSocket(url);
    const waiting = new Map();
    let bookId = 0;
    const opened = new Promise((done) => (books.onopen = () => (books.send(JSON.stringify({ t: 'hello', route: '/markets' })), done())));
    books.onmessage = (e) => {
      const m = JSON.parse(e.data);
      const w = m.t === 'reply' && waiting.get(m.id);
      if (!w) return;
      waiting.delete(m.id);
      w(m.ok ? JSON.parse(m.value) : null);
    };
    window.__engineTouch = async (token) => {
      await opened;
      const b = await new Promise((done) => {
        const id = ++bookId;
        waiting.set(id, done);
        books.send(JSON.stringify({ t: 'call', id, cmd: 'book_foto', args: { token } }));
      });
      const prices = (levels) => (levels ?? []).filter((l) => Number(l.size) > 0).map((l) => Number(l.price));
      const bids = prices(b?.bids);
      const asks = prices(b?.asks);
      return { bid: bids.length ? Math.max(...bids) : 0, ask: asks.length ? Math.min(...asks) : 1 };
    };
  });

  const wrong = new Map(); // phase → longest wrong-while-live ms
  const engineWrong = new Map(); // phase → longest stretch the snapshot through the engine was wrong (sampling alone)
  let phase = 'healthy';
  const note = (p, ms) => wrong.set(p, Math.max(wrong.get(p) ?? 0, ms));
  const noteEngine = (p, ms) => engineWrong.set(p, Math.max(engineWrong.get(p) ?? 0, ms));
  const memory = [[0, memStart]]; // minute → resident KiB
  const examples = []; // windows wrong for over 5 s while the snapshot through the engine was right
  let presses = 0;
  let cancels = 0;
  let nextFault = 0;
  let faultEnds = 0;
  let current = null;
  const end = Date.now() + kRunMs;
  let passes = 0;
  while (Date.now() < end) {
    passes++;
    if (engineExit) throw new Error(engineExit);
    const now = Date.now();
    // Faults: one at a time, each followed by as long healthy.
    if (current && now >= faultEnds) {
      if (current.off) await current.off(sim);
      current = null;
      phase = 'healthy';
      faultEnds = now + 30_000;
    } else if (!current && now >= faultEnds) {
      current = kFaults[nextFault++ % kFaults.length];
      phase = current.name;
      await current.on(sim);
      step(`fault: ${phase}`);
      faultEnds = now + (current.ms ?? 30_000);
    }
    // Books: each window's best prices against the simulator's, while it shows the book live.
    for (const l of ladders) {
      const [shown, truth, engine] = await Promise.all([
        l.page.evaluate(`(() => {
          const scroll = document.querySelector('[data-grid="ladder"] [data-grid-scroll]');
          const view = scroll?.getBoundingClientRect();
          const inView = [...document.querySelectorAll('[data-grid="ladder"] .gt-row[data-price]')]
            .filter((r) => { const b = r.getBoundingClientRect(); return view && b.top >= view.top && b.bottom <= view.bottom; })
            .map((r) => Number(r.dataset.price));
          return { depth: ${inPage(readDepth)}, lo: Math.min(...inView), hi: Math.max(...inView),
                   live: !document.querySelector('[data-part="status-strip"] [data-badge]') };
        })()`),
        touch(sim, l.target.tokenId),
        main.evaluate((token) => window.__engineTouch(token), l.target.tokenId),
      ]);
      const engineRight = round2(engine.bid) === round2(truth.bid) && round2(engine.ask) === round2(truth.ask);
      if (!engineRight) {
        if (l.engineWrongSince === null || l.engineWrongSince === undefined) {
          l.engineWrongSince = now;
          l.engineWrongPhase = phase;
        }
      } else if (l.engineWrongSince != null) {
        noteEngine(l.engineWrongPhase, now - l.engineWrongSince);
        l.engineWrongSince = null;
      }
      const d = shown.depth;
      // Judged only when the true best prices are both on screen (the grid draws the rows in view).
      const visible = d && truth.bid >= shown.lo && truth.ask <= shown.hi;
      const right = !visible || (round2(d.bid) === round2(truth.bid) && round2(d.ask) === round2(truth.ask));
      if (shown.live && !right && engineRight && l.wrongSince !== null && now - l.wrongSince > 5000 && examples.length < 12)
        examples.push(`${phase}, ${((now - l.wrongSince) / 1000).toFixed(1)} s: ${l.target.title.slice(0, 50)} — window ${d.bid}/${d.ask}, engine ${engine.bid}/${engine.ask}, simulator ${truth.bid}/${truth.ask}`);
      if (shown.live && !right) {
        if (l.wrongSince === null) {
          l.wrongSince = now;
          l.wrongPhase = phase; // a run counts against the phase it began in
        }
      } else if (l.wrongSince !== null) {
        if (now - l.wrongSince > kWrongGraceMs) note(l.wrongPhase, now - l.wrongSince);
        l.wrongSince = null;
      }
      if (!visible) await centre(l);
    }
    // A press somewhere: a back under the bid or a lay over the ask (they rest), or cancel-all.
    const l = ladders[Math.floor(Math.random() * ladders.length)];
    if (Math.random() < 0.25) {
      await l.page.locator('[data-grid="ladder"] .gt-body').hover({ force: true, timeout: 5000 });
      await l.page.keyboard.press('Delete');
      cancels++;
    } else {
      const { bid, ask } = await touch(sim, l.target.tokenId);
      const back = Math.random() < 0.5;
      const price = back ? round2(bid - 0.03) : round2(ask + 0.03);
      if (price > 0.01 && price < 0.99) {
        const cell = l.page.locator(`.gt-row[data-price="${price}"] .gt-cell[data-col="${back ? 'back' : 'lay'}"]`);
        if (await cell.count()) {
          await cell.dispatchEvent('mousedown', { button: 0 });
          presses++;
        } else await centre(l);
      }
    }
    const minute = Math.floor((Date.now() - (end - kRunMs)) / 60_000);
    if (minute > memory[memory.length - 1][0]) memory.push([minute, rssKiB(served.pid)]);
    await sleep(1000);
  }
  if (current?.off) await current.off(sim);
  await sim.admin('/faults/clear', {});
  const memEnd = rssKiB(served.pid);
  const stalls = await main.evaluate(() => window.__stalls);
  step('the run ended; the end state');

  // The end state: cancel-all in every window, then nothing rests at the exchange and positions agree.
  await sim.admin('/traders', { enabled: false });
  await sleep(12_000); // past the timed-out order's own probe and the refresh schedule
  for (const l of ladders) {
    await l.page.locator('[data-grid="ladder"] .gt-body').hover({ force: true, timeout: 5000 });
    await l.page.keyboard.press('Delete');
  }
  const listed = async () => {
    const o = JSON.parse(await cli(['--sim', sim.origin, 'order', 'list', '--key-file', keyFile, '--creds-file', credsFile]));
    return o.data ?? o;
  };
  step('cancel-all everywhere');
  let left = await listed();
  for (let i = 0; i < 30 && left.length; i++) {
    await sleep(1000);
    left = await listed();
  }
  if (left.length) problems.push(`${left.length} orders still rest at the exchange after cancel-all everywhere`);
  const wallet = await sim.adminGet(`/wallet?address=${address}`);
  const positions = [];
  for (const l of ladders) {
    const share = (token) => Number(wallet.holdings?.[token] ?? 0);
    const held = Math.max(share(l.target.tokenId), share(l.target.oppTokenId));
    const shown = await l.page.evaluate(() => document.querySelector('[data-action="close-market"]') !== null);
    positions.push({ title: l.target.title, held, shown });
    if (held < 5 && !shown) continue; // dust under the order minimum may show no exit
    if ((held >= 0.01) !== shown) problems.push(`${l.target.title}: the simulator holds ${held} shares, the window ${shown ? 'shows' : 'shows no'} position`);
  }
  const growth = (memEnd - memStart) / memStart;
  if (growth > 0.1) problems.push(`engine memory grew ${(growth * 100).toFixed(1)} %`);

  const phases = [...new Set([...wrong.keys(), ...engineWrong.keys()])];
  const rows = phases.map((p) => `| ${p} | ${wrong.get(p) ?? 0} ms | ${engineWrong.get(p) ?? 0} ms |`).join('\n');
  const every = Math.max(1, Math.ceil(memory.length / 12));
  const series = memory.filter((_, i) => i % every === 0 || i === memory.length - 1).map(([m, kib]) => `${m} min ${(kib / 1024).toFixed(1)}`);
  report = [
    `# Soak: ${kMinutes} min, ${ladders.length} ladders and the markets page, traders at ${kRate} events/s`,
    '',
    `${cpus().length} cores, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')} at the end; wall ${((Date.now() - started) / 60_000).toFixed(1)} min.`,
    '',
    `- engine memory (resident): ${(memStart / 1024).toFixed(1)} MiB at start, ${(memEnd / 1024).toFixed(1)} MiB at end (${growth >= 0 ? '+' : ''}${(growth * 100).toFixed(1)} %)`,
    `- engine memory by minute (MiB): ${series.join(', ')}`,
    `- book samples: ${passes} passes over the ${ladders.length} windows, one every ${((kRunMs / passes) / 1000).toFixed(1)} s on average`,
    `- presses: ${presses} orders asked, ${cancels} cancel-all; left resting after the final cancel-all: ${left.length}`,
    `- bridge round trips from the main page: ${stalls.n}, over 16 ms: ${stalls.over16}, longest ${stalls.longest.toFixed(1)} ms`,
    `- positions: ${positions.filter((p) => p.held >= 0.01).length} windows hold shares at the simulator; every one ${problems.some((p) => p.includes('shares')) ? 'does NOT' : 'does'} agree with its window`,
    '',
    'Longest stretch of samples (one per window per pass) whose best prices differed from the simulator\'s: in the window',
    'while it showed the book live; beside it, the baseline of sampling alone: the exchange\'s book snapshot fetched',
    'through the engine (`book_foto`) at the same moment, against the same reading of the simulator.',
    '',
    '| phase | window | baseline: snapshot through the engine |',
    '|---|---|---|',
    rows || '| (none) | 0 ms | 0 ms |',
    '',
    examples.length ? `Windows wrong for over 5 s while the snapshot through the engine was right (best bid/ask):\n${examples.map((e) => `- ${e}`).join('\n')}\n` : '',
    problems.length ? `Problems:\n${problems.map((p) => `- ${p}`).join('\n')}` : 'No problem found.',
    '',
  ].join('\n');
} catch (e) {
  problems.push(`the soak stopped: ${e.stack ?? e}`);
  report = `Soak failed: ${e.stack ?? e}\n\n${served.log().slice(-12000)}`;
} finally {
  await served.stop();
  await sim.stop();
  await rm(dir, { recursive: true, force: true });
}
console.log(report);
if (out) writeFileSync(out, report);
process.exit(problems.length ? 1 : 0);
