// The real desktop window (Qt WebEngine, Chromium 102) driven over raw CDP: Qt's remote debugging speaks
// CDP 1.3 and Playwright's connectOverCDP fails against it, so this talks to each page's websocket itself.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const velkorBin = resolve(ui, process.env.VELKOR_BIN ?? '../build/dev/app/velkor');
const kStartMs = 60_000;
export const kWaitMs = 20_000;

const sleepMs = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it returns a value other than undefined/null/false, for at most `ms`. */
export async function waitFor(probe, what, ms = kWaitMs, everyMs = 100) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== undefined && last !== null && last !== false) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    await sleepMs(everyMs);
  }
}

/** One page's CDP connection: `send(method, params)`, `on(event, handler)`, `evaluate(expression)`. */
export class CdpPage {
  static async connect(url) {
    if (typeof WebSocket !== 'function') throw new Error('no WebSocket in this Node: run it with --experimental-websocket (Node 20) or on Node 22+');
    const socket = new WebSocket(url);
    await new Promise((done, fail) => {
      socket.onopen = done;
      socket.onerror = () => fail(new Error(`cannot open ${url}`));
    });
    return new CdpPage(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.next = 1;
    this.pending = new Map();
    this.handlers = new Map();
    socket.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.id !== undefined) {
        const p = this.pending.get(m.id);
        this.pending.delete(m.id);
        if (!p) return;
        if (m.error) p.fail(new Error(`${p.method}: ${m.error.message}`));
        else p.done(m.result);
      } else for (const h of this.handlers.get(m.method) ?? []) h(m.params);
    };
  }

  send(method, params = {}) {
    const id = this.next++;
    return new Promise((done, fail) => {
      this.pending.set(id, { done, fail, method });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  on(method, handler) {
    this.handlers.set(method, [...(this.handlers.get(method) ?? []), handler]);
  }

  /** The value of `expression` (awaited when it is a promise); a thrown error rejects. */
  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`in page: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  }

  /** Records console errors and uncaught exceptions from now on into `problems`. */
  async watchProblems(problems, name) {
    this.on('Runtime.exceptionThrown', (p) => problems.push(`${name}: exception: ${p.exceptionDetails.exception?.description ?? p.exceptionDetails.text}`));
    this.on('Runtime.consoleAPICalled', (p) => {
      if (p.type === 'error') problems.push(`${name}: console: ${p.args.map((a) => a.value ?? a.description).join(' ')}`);
    });
    await this.send('Runtime.enable');
  }

  close() {
    this.socket.close();
  }
}

/** A free TCP port on 127.0.0.1 (for Qt's remote debugging, which takes a fixed port). */
export function freePort() {
  return new Promise((done, fail) => {
    const server = net.createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/**
 * Starts the desktop app (needs a display: run under xvfb-run) on `sim`, with remote debugging on 127.0.0.1 and a
 * scratch home, data folder and keychain in memory. Resolves once the main page's bridge is connected. With
 * `dataDir` the app uses that folder and leaves it in place when it stops (a later start on it is a restart);
 * `args` adds to its command line (`--demo`: the engine's own simulator and funded wallet).
 */
export async function startDesktop({ sim, extraEnv = {}, dataDir, args: extraArgs = [] } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'velkor-desktop-'));
  const runtime = join(scratch, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const port = await freePort();
  const args = ['--data-dir', dataDir ?? join(scratch, 'data'), ...extraArgs];
  if (sim) args.push('--sim', sim.origin);
  const child = spawn(velkorBin, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      HOME: join(scratch, 'home'),
      XDG_RUNTIME_DIR: runtime,
      XDG_CACHE_HOME: join(scratch, 'cache'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      VELKOR_KEYCHAIN: 'memory',
      ...extraEnv,
    },
  });
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (c) => (output += c));
  child.stderr.setEncoding('utf8').on('data', (c) => (output += c));
  const exited = new Promise((done) => child.once('exit', done));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await Promise.race([exited, sleepMs(10_000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    }
    rmSync(scratch, { recursive: true, force: true });
  };
  const targets = async () => {
    if (child.exitCode !== null) throw new Error(`velkor exited (${child.exitCode}):\n${output}`);
    const r = await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(2000) });
    return (await r.json()).filter((t) => t.type === 'page');
  };
  try {
    const mainTarget = await waitFor(
      async () => (await targets()).find((t) => t.url.startsWith('velkor://app/') && !t.url.includes('/ladder')),
      'the main window under remote debugging',
      kStartMs,
      250,
    );
    const main = await CdpPage.connect(mainTarget.webSocketDebuggerUrl);
    await waitFor(() => main.evaluate(`document.documentElement.dataset.bridge === 'connected'`), 'the main page connected to the engine', kStartMs, 250);
    return { main, port, pid: child.pid, targets, stop, exited, child, log: () => output };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** The page's own QWebChannel client (desktop transport), found in the scopes of `qt.webChannelTransport.onmessage`. */
export async function webChannelOf(page) {
  const { result: fn } = await page.send('Runtime.evaluate', { expression: 'qt.webChannelTransport.onmessage' });
  if (!fn?.objectId) throw new Error('the page has no QWebChannel client');
  const { internalProperties = [] } = await page.send('Runtime.getProperties', { objectId: fn.objectId, ownProperties: false });
  const scopes = internalProperties.find((p) => p.name === '[[Scopes]]');
  if (!scopes?.value?.objectId) throw new Error('no [[Scopes]] on the channel handler');
  const { result: scopeList } = await page.send('Runtime.getProperties', { objectId: scopes.value.objectId, ownProperties: true });
  let channel = null;
  for (const scope of scopeList) {
    if (!scope.value?.objectId) continue;
    const { result: names } = await page.send('Runtime.getProperties', { objectId: scope.value.objectId, ownProperties: true });
    const found = names.find((n) => n.name === 'channel' && n.value?.objectId);
    if (found) channel = found.value.objectId;
  }
  if (!channel) throw new Error('the QWebChannel client is not in the handler scopes');
  return channel;
}

/**
 * Calls `cmd` through the page's own bridge object (desktop transport): its `bridge` object carries the call, and the
 * reply comes back on `bridge.message` (the app ignores a reply whose id it never sent). Resolves with the value,
 * rejects with the text.
 */
export async function desktopInvoke(page, cmd, args = {}) {
  const channel = await webChannelOf(page);
  const id = 2_000_000_000 + Math.floor(Math.random() * 1_000_000);
  const r = await page.send('Runtime.callFunctionOn', {
    objectId: channel,
    awaitPromise: true,
    returnByValue: true,
    functionDeclaration: `function (id, cmd, args, waitMs) {
      const bridge = this.objects.bridge;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no answer to ' + cmd + ' within ' + waitMs + ' ms')), waitMs);
        bridge.message.connect((text) => {
          const m = JSON.parse(text);
          if (m.t !== 'reply' || m.id !== id) return;
          clearTimeout(timer);
          if (m.ok) resolve(m.value); else reject(new Error(m.error.text));
        });
        bridge.call(JSON.stringify({ t: 'call', id, cmd, args }));
      });
    }`,
    arguments: [{ value: id }, { value: cmd }, { value: args }, { value: kWaitMs }],
  });
  if (r.exceptionDetails) throw new Error(`${cmd}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
  return r.result.value;
}

/** Waits for the window whose address holds `token=<tokenId>` and connects to it. */
export async function attachLadder(desktop, tokenId) {
  const target = await waitFor(
    async () => (await desktop.targets()).find((t) => t.url.includes('/ladder') && new URL(t.url).searchParams.get('token') === tokenId),
    `the ladder window of ${tokenId.slice(0, 8)}…`,
  );
  return CdpPage.connect(target.webSocketDebuggerUrl);
}
