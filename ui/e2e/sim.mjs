// The simulated exchange for end-to-end runs and measurements: `velkor-sim` on 127.0.0.1 and its admin calls.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const simBin = resolve(ui, process.env.VELKOR_SIM_BIN ?? '../build/dev/sim/velkor-sim');
const kStartMs = 20_000;
const kCallMs = 10_000;

/** A JSON request to the simulator; resolves with the parsed answer, rejects on a status other than 2xx. */
function request(agent, method, url, body) {
  return new Promise((done, fail) => {
    const data = body === undefined ? '' : JSON.stringify(body);
    const req = http.request(
      url,
      { method, agent, timeout: kCallMs, headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } },
      (res) => {
        let text = '';
        res.setEncoding('utf8').on('data', (c) => (text += c));
        res.on('end', () => {
          if (res.statusCode < 200 || res.statusCode > 299) fail(new Error(`${method} ${url}: ${res.statusCode} ${text}`));
          else done(text ? JSON.parse(text) : null);
        });
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${method} ${url}: no answer within ${kCallMs} ms`)));
    req.on('error', fail);
    req.end(data);
  });
}

/**
 * Starts `velkor-sim` on a free port; resolves once its manifest answers. `traders: false` is the deterministic
 * mode (books move only on admin calls).
 */
export async function startSim({ traders = true, seed = 1, rate, events } = {}) {
  const args = ['--port', '0', '--seed', String(seed)];
  if (!traders) args.push('--no-traders');
  if (events !== undefined) args.push('--events', String(events));
  if (rate !== undefined) args.push('--rate', String(rate));
  const child = spawn(simBin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await exited;
  };
  try {
    const manifestUrl = await new Promise((found, fail) => {
      const timer = setTimeout(() => fail(new Error(`velkor-sim printed no manifest within ${kStartMs} ms:\n${output}`)), kStartMs);
      child.stdout.setEncoding('utf8').on('data', (chunk) => {
        output += chunk;
        const m = /^\s*manifest\s+(http:\/\/127\.0\.0\.1:\d+\/manifest\.json)\s*$/m.exec(output);
        if (m) {
          clearTimeout(timer);
          found(m[1]);
        }
      });
      child.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
      child.on('error', (e) => fail(new Error(`cannot start ${simBin}: ${e.message}`)));
      child.on('exit', (code) => fail(new Error(`velkor-sim exited (${code}) before it was ready:\n${output}`)));
    });
    const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
    const manifest = await request(agent, 'GET', manifestUrl);
    const origin = new URL(manifestUrl).origin;
    const call = (method, base) => (path, body) => request(agent, method, `${manifest[base]}${path}`, body);
    return {
      origin,
      manifest,
      admin: call('POST', 'admin'),
      adminGet: call('GET', 'admin'),
      adminDelete: call('DELETE', 'admin'),
      gamma: call('GET', 'gamma'),
      clob: call('GET', 'clob'),
      velkor: call('GET', 'velkor'),
      stop: async () => {
        agent.destroy();
        await stop();
      },
      log: () => output,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

/**
 * The two-outcome markets of the simulator's first events as ladder targets (title "<event> — <market> · <selection>",
 * the way the catalogue names a selection), each with its market's tick.
 */
export async function ladderTargets(sim, { limit = 20 } = {}) {
  const events = await sim.gamma(`/events?limit=${limit}`);
  const targets = [];
  for (const event of events)
    for (const market of event.markets ?? []) {
      const tokens = JSON.parse(market.clobTokenIds ?? '[]');
      const outcomes = JSON.parse(market.outcomes ?? '[]');
      if (tokens.length !== 2 || outcomes.length !== 2 || market.closed) continue;
      const selection = market.groupItemTitle || outcomes[0];
      targets.push({
        tokenId: tokens[0],
        oppTokenId: tokens[1],
        title: `${event.title} — ${market.question} · ${selection}`,
        oppLabel: outcomes[1],
        conditionId: market.conditionId,
        eventId: String(event.id),
        tick: market.orderPriceMinTickSize,
      });
    }
  return targets;
}

/** The simulator's book of a token: best bid and best ask as numbers (0 and 1 when a side is empty). */
export async function touch(sim, tokenId) {
  const book = await sim.clob(`/book?token_id=${tokenId}`);
  const best = (levels, pick) => (levels?.length ? pick(...levels.map((l) => Number(l.price))) : NaN);
  const bid = best(book.bids, Math.max);
  const ask = best(book.asks, Math.min);
  return { bid: Number.isFinite(bid) ? bid : 0, ask: Number.isFinite(ask) ? ask : 1, tick: Number(book.tick_size) };
}

/**
 * Book events on one token at `rate` per second for `ms` (or until `signal` aborts), through the admin endpoint: resting orders a few
 * ticks off `centre` on both sides (a book change each), cancels of the oldest (a book change each) and small
 * crossing orders (a trade and its book changes). Resolves with the operations done and their rate.
 */
export async function burst(sim, tokenId, { centre, tick, rate = 1000, ms = 5000, signal, concurrency = 8 }) {
  const resting = [];
  const digits = Math.max(2, Math.round(-Math.log10(tick)));
  const priceAt = (ticks) => (Math.round(centre / tick + ticks) * tick).toFixed(digits);
  let seq = 0;
  const op = async () => {
    const n = seq++;
    const roll = n % 10;
    if (roll < 6) {
      const side = n % 2 ? 'BUY' : 'SELL';
      const ticks = 1 + (n % 7);
      const answer = await sim.admin('/order', { token_id: tokenId, side, price: priceAt(side === 'BUY' ? -ticks : ticks), size: String(5 + (n % 40)) });
      if (answer?.status === 'live') resting.push(answer.orderID);
    } else if (roll < 8 && resting.length > 50) {
      await sim.adminDelete('/order', { orderID: resting.shift() });
    } else {
      const side = n % 2 ? 'BUY' : 'SELL';
      await sim.admin('/order', { token_id: tokenId, side, price: priceAt(side === 'BUY' ? 8 : -8), size: '5' });
    }
  };
  const started = performance.now();
  let done = 0;
  const worker = async () => {
    for (;;) {
      const elapsed = performance.now() - started;
      if (elapsed >= ms || signal?.aborted) return;
      const due = Math.floor((elapsed * rate) / 1000);
      if (seq > due) {
        await new Promise((r) => setTimeout(r, 1));
        continue;
      }
      await op();
      done++;
    }
  };
  await Promise.all(Array.from({ length: concurrency }, worker));
  const seconds = (performance.now() - started) / 1000;
  return { operations: done, perSecond: Math.round(done / seconds) };
}
