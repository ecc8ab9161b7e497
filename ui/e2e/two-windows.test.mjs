// End to end: the real engine (`velkor --serve`) and the real pages in Debian's Chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const velkorBin = resolve(ui, process.env.VELKOR_BIN ?? '../build/dev/app/velkor');
const chromiumBin = process.env.VELKOR_CHROMIUM ?? '/usr/bin/chromium';
const kStartMs = 20_000;
const kWaitMs = 10_000;

/** Starts `velkor --serve` on a scratch data folder; resolves with the address it prints once ready. */
function startVelkor(dataDir) {
  const child = spawn(velkorBin, ['--serve', '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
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

/** A page that records every console error, uncaught exception and CSP violation. */
async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  await page.goto(url);
  await page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
  return { page, problems };
}

const pressed = (page, lang) => page.getAttribute(`button[data-lang="${lang}"]`, 'aria-pressed');

async function waitPressed(page, lang) {
  await page.waitForSelector(`button[data-lang="${lang}"][aria-pressed="true"]`, { timeout: kWaitMs });
}

describe('two windows through velkor --serve', () => {
  let velkor;
  let browser;
  let context;
  let dataDir;
  let base;

  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), 'velkor-e2e-'));
    velkor = startVelkor(dataDir);
    base = new URL(await velkor.address);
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
    context = await browser.newContext();
  });

  after(async () => {
    await browser?.close();
    if (velkor && velkor.child.exitCode === null) {
      const exited = new Promise((done) => velkor.child.once('exit', done));
      velkor.child.kill('SIGTERM');
      await exited;
    }
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  const at = (path) => {
    const url = new URL(path, base);
    url.search = base.search; // the first load carries the access token
    return url.toString();
  };

  it('loads every route without a console error or a CSP violation', async () => {
    for (const [path, name] of [['/', 'start'], ['/markets', 'markets'], ['/settings', 'settings'], ['/ladder', 'ladder']]) {
      const { page, problems } = await openPage(context, at(path));
      assert.equal(await page.getAttribute('main', 'data-page'), name, path);
      assert.deepEqual(problems, [], path);
      await page.close();
    }
  });

  it('shows a preference saved in one window in the other without a reload, and keeps it', async () => {
    const a = await openPage(context, at('/settings'));
    const b = await openPage(context, at('/settings'));
    assert.equal(await pressed(b.page, 'pt'), 'true');

    await a.page.click('button[data-lang="en"]');
    await waitPressed(a.page, 'en');
    await waitPressed(b.page, 'en');

    await b.page.click('button[data-lang="pt"]');
    await waitPressed(a.page, 'pt');

    await a.page.click('button[data-lang="en"]');
    await waitPressed(b.page, 'en');
    await b.page.reload();
    await b.page.waitForSelector('html[data-bridge="connected"]', { state: 'attached', timeout: kWaitMs });
    assert.equal(await pressed(b.page, 'en'), 'true', 'the saved language survives a reload');

    assert.deepEqual([...a.problems, ...b.problems], []);
  });
});
