// Shared by the end-to-end tests: the real engine (`velkor --serve`) and Debian's Chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const velkorBin = resolve(ui, process.env.VELKOR_BIN ?? '../build/dev/app/velkor');
const simBin = resolve(ui, process.env.VELKOR_SIM_BIN ?? '../build/dev/sim/velkor-sim');
const chromiumBin = process.env.VELKOR_CHROMIUM ?? '/usr/bin/chromium';
const kStartMs = 20_000;
export const kWaitMs = 10_000;

/** Starts `velkor --serve` on a scratch data folder; resolves with the address it prints once ready. */
function startVelkor(dataDir, extra = [], env = {}) {
  const child = spawn(velkorBin, ['--serve', '--data-dir', dataDir, ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', ...env },
  });
  let output = '';
  const address = new Promise((resolveAddress, reject) => {
    const timer = setTimeout(() => reject(new Error(`velkor printed no address within ${kStartMs} ms:\n${output}`)), kStartMs);
    const read = (chunk) => {
      output += chunk;
      const found = /Velkor is serving its pages at (\S+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolveAddress(found[1]);
      }
    };
    child.stdout.setEncoding('utf8').on('data', read);
    child.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    child.on('error', (e) => reject(new Error(`cannot start ${velkorBin}: ${e.message}`)));
    child.on('exit', (code) => reject(new Error(`velkor exited (${code}) before serving:\n${output}`)));
  });
  return { child, address, log: () => output };
}

/**
 * One engine on a fresh data folder and one browser; `at(path)` is a page address carrying the access token.
 * With `sim` (from `startSim`) every endpoint of the engine points at that simulator; `env` adds to the engine's environment;
 * `args` adds to its command line (`--demo`: the engine's own simulator and funded wallet). With `dataDir` the engine
 * uses that folder and leaves it in place when it stops (a later start on it is a restart).
 */
export async function startServed({ sim, env, args = [], dataDir: given } = {}) {
  const dataDir = given ?? mkdtempSync(join(tmpdir(), 'velkor-e2e-'));
  const velkor = startVelkor(dataDir, [...(sim ? ['--sim', sim.origin] : []), ...args], env);
  let browser;
  const stop = async () => {
    await browser?.close();
    if (velkor.child.exitCode === null) {
      const exited = new Promise((done) => velkor.child.once('exit', done));
      velkor.child.kill('SIGTERM');
      await exited;
    }
    if (!given) rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    const base = new URL(await velkor.address);
    assert.equal(base.hostname, '127.0.0.1');
    browser = await chromium.launch({
      executablePath: chromiumBin,
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--no-first-run',
        '--disable-popup-blocking',
      ],
    });
    const context = await browser.newContext();
    // The simulator's league images name a host that never resolves; serve them a blank image.
    await context.route('https://sim.invalid/**', (route) =>
      route.fulfill({ status: 200, contentType: 'image/svg+xml', body: '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>' }),
    );
    const at = (path) => {
      const url = new URL(path, base);
      url.search = base.search; // the first load carries the access token
      for (const [k, v] of new URL(path, base).searchParams) url.searchParams.set(k, v);
      return url.toString();
    };
    return { browser, context, at, stop, log: velkor.log, pid: velkor.child.pid, child: velkor.child };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** Records the page's console errors, uncaught exceptions and failed requests into a list. */
export function watchProblems(page) {
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));
  return problems;
}

export const reportCspViolations = () =>
  document.addEventListener('securitypolicyviolation', (e) => console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`));

/** A page that records every console error, uncaught exception and CSP violation. */
export async function openPage(context, url, { before } = {}) {
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.addInitScript(reportCspViolations);
  if (before) await before(page);
  await page.goto(url);
  await page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
  return { page, problems };
}

const cspWatched = new WeakSet();

/**
 * Asks the engine from `mainPage`'s tab for a ladder window on `target` (`open_ladder_window`); the engine
 * announces it to the main tab, which opens it as a new tab. Resolves with that tab once its bridge is connected.
 * The context's init scripts (see `context.addInitScript`) run in it; CSP violations are reported as console errors.
 */
export async function openLadder(context, mainPage, target) {
  if (!cspWatched.has(context)) {
    cspWatched.add(context);
    await context.addInitScript(reportCspViolations);
  }
  const { tokenId, title, oppTokenId, oppLabel, conditionId, eventId } = target;
  const opened = context.waitForEvent('page', { timeout: kWaitMs });
  const answer = await bridgeCall(mainPage, 'open_ladder_window', { tokenId, title, oppTokenId, oppLabel, conditionId, eventId }, { route: '/markets' });
  assert.equal(answer.opened, true, `a new window for ${tokenId}`);
  const page = await opened;
  const problems = watchProblems(page);
  await page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
  assert.equal(new URL(page.url()).searchParams.get('label'), answer.label);
  return { page, problems, label: answer.label };
}

/**
 * Calls `cmd` over a bridge socket of its own opened from `page` (a window of the kind `route` gives: `/ladder…`
 * is a ladder window, anything else a main window); resolves with the value, rejects with the error text.
 */
export async function bridgeCall(page, cmd, args = {}, { route = '/settings' } = {}) {
  return page.evaluate(
    ({ cmd, args, route, waitMs }) =>
      new Promise((resolve, reject) => {
        const auth = window.__VELKOR_BOOT__?.auth ?? new URL(location.href).searchParams.get('auth');
        const url = new URL('/bridge', location.href);
        url.protocol = 'ws:';
        if (auth) url.searchParams.set('auth', auth);
        const socket = new WebSocket(url);
        const timer = setTimeout(() => {
          socket.close();
          reject(new Error(`no answer to ${cmd} within ${waitMs} ms`));
        }, waitMs);
        socket.onopen = () => {
          socket.send(JSON.stringify({ t: 'hello', route }));
          socket.send(JSON.stringify({ t: 'call', id: 1, cmd, args }));
        };
        socket.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.t !== 'reply' || m.id !== 1) return;
          clearTimeout(timer);
          socket.close();
          if (m.ok) resolve(m.value);
          else reject(new Error(m.error.text));
        };
        socket.onerror = () => reject(new Error('the bridge socket failed'));
      }),
    { cmd, args, route, waitMs: kWaitMs },
  );
}

/** Stores `value` under `key` through the page's own bridge socket, as a page would (store_set). */
export async function storeSet(page, key, value) {
  assert.equal(await bridgeCall(page, 'store_set', { key, value }), true, `store_set ${key}`);
}

/** The store as a freshly loaded page sees it (`/boot.js` carries the mirror). */
export async function storedKeys(context, url) {
  const { page } = await openPage(context, url);
  const store = await page.evaluate(() => ({ ...window.__VELKOR_BOOT__.store }));
  await page.close();
  return store;
}

/** The colour of the top-left pixel of a PNG (8-bit RGB or RGBA, not interlaced), as [r, g, b]. */
export function firstPixel(png) {
  assert.equal(png.readUInt32BE(0), 0x89504e47, 'a PNG');
  let offset = 8;
  let width = 0;
  let channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('ascii', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      assert.equal(body[8], 8, '8-bit channels');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `colour type ${body[9]}`);
    } else if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  // Every PNG filter leaves the first pixel of the first row as it is (no left or upper neighbour).
  assert.ok(width > 0 && raw[0] <= 4, 'a known row filter');
  return [raw[1], raw[2], raw[3]];
}

/** Polls `read()` until `ok(value)` holds, for at most `ms`; fails with the last value seen. */
export async function until(read, ok, what, ms = kWaitMs) {
  const end = Date.now() + ms;
  let value;
  for (;;) {
    value = await read();
    if (value && ok(value)) return value;
    if (Date.now() > end) assert.fail(`waited ${ms} ms for ${what}; last: ${JSON.stringify(value)?.slice(0, 600)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
