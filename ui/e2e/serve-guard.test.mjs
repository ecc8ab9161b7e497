// velkor --serve beside a hostile page on another loopback port: the same site, so the browser sends it the
// access cookie; it must still get neither the token (/boot.js, the pages) nor a bridge socket.
import assert from 'node:assert/strict';
import { createServer, request } from 'node:http';
import { randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { kWaitMs, openPage, startServed } from './harness.mjs';

/**
 * One GET (or WebSocket upgrade) to the served address; resolves with the status (101 for an accepted upgrade),
 * or 0 when the server closed the connection without answering.
 */
function status(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { headers });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? resolve(0) : reject(e)));
    req.setTimeout(kWaitMs, () => req.destroy(new Error(`no answer from ${url}`)));
    req.end();
  });
}

/** Opens a bridge socket from the page and says hello; resolves with 'welcome' or 'refused'. */
const trySocket = (url) =>
  new Promise((resolve) => {
    const socket = new WebSocket(url);
    socket.onopen = () => socket.send(JSON.stringify({ t: 'hello', route: '/settings' }));
    socket.onmessage = (e) => {
      resolve(JSON.parse(e.data).t === 'welcome' ? 'welcome' : 'other');
      socket.close();
    };
    socket.onerror = () => resolve('refused');
    socket.onclose = () => resolve('refused');
  });

describe('velkor --serve against a page on another loopback port', () => {
  let served;
  let hostile;
  let hostileOrigin;
  let base;
  let token;
  before(async () => {
    served = await startServed();
    base = new URL(served.at('/'));
    token = base.searchParams.get('auth');
    hostile = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><body>
<script src="${base.origin}/boot.js"></script>
<script>window.__LEAKED__ = window.__VELKOR_BOOT__ ?? null;</script>
<iframe id="framed" src="${base.origin}/settings"></iframe>
</body></html>`);
    });
    await new Promise((resolve) => hostile.listen(0, '127.0.0.1', resolve));
    hostileOrigin = `http://127.0.0.1:${hostile.address().port}`;
  });
  after(async () => {
    await new Promise((resolve) => (hostile ? hostile.close(resolve) : resolve()));
    await served?.stop();
  });

  it('gives the hostile page neither the token nor the app, and refuses its bridge socket even with the token', async () => {
    const { context, at } = served;
    // The user has the app open, so the browser holds the access cookie.
    const app = await openPage(context, at('/settings'));
    const page = await context.newPage();
    await page.goto(`${hostileOrigin}/`);
    assert.equal(await page.evaluate(() => window.__LEAKED__), null, 'the boot script did not run for the other page');
    const framed = page.frames().find((f) => f.url().startsWith(base.origin));
    assert.ok(framed, 'the framed app address was requested');
    await framed.waitForLoadState('load', { timeout: kWaitMs });
    assert.match(await framed.evaluate(() => document.body.textContent), /open only from their own address/);

    // Even a page that knew the token cannot open the bridge from another origin; the app's own page can.
    const bridge = `ws://127.0.0.1:${base.port}/bridge?auth=${token}`;
    assert.equal(await page.evaluate(trySocket, bridge), 'refused');
    assert.equal(await app.page.evaluate(trySocket, bridge), 'welcome');
    assert.deepEqual(app.problems, []);
    await page.close();
    await app.page.close();
  });

  it('serves the pages and /boot.js by the fetch metadata, and the bridge by its origin', async () => {
    const cookie = `velkor_auth=${token}`;
    const withToken = (path) => `${base.origin}${path}?auth=${token}`;
    const cases = [
      // [what, address, headers, status]
      ['a direct navigation', `${base.origin}/settings`, { Cookie: cookie, 'Sec-Fetch-Site': 'none' }, 200],
      ['the own boot script', `${base.origin}/boot.js`, { Cookie: cookie, 'Sec-Fetch-Site': 'same-origin' }, 200],
      ['boot script for another port', `${base.origin}/boot.js`, { Cookie: cookie, 'Sec-Fetch-Site': 'same-site' }, 403],
      ['page framed by another port', `${base.origin}/settings`, { Cookie: cookie, 'Sec-Fetch-Site': 'same-site' }, 403],
      ['boot script for another site', `${base.origin}/boot.js`, { Cookie: cookie, 'Sec-Fetch-Site': 'cross-site' }, 403],
      ['no fetch metadata, cookie only', `${base.origin}/boot.js`, { Cookie: cookie }, 403],
      ['no fetch metadata, page by cookie', `${base.origin}/`, { Cookie: cookie }, 403],
      ['no fetch metadata, token in the address', withToken('/boot.js'), {}, 200],
      ['no token at all', `${base.origin}/boot.js`, { 'Sec-Fetch-Site': 'same-origin' }, 403],
    ];
    for (const [what, url, headers, want] of cases) assert.equal(await status(url, headers), want, what);

    const upgrade = (origin) => ({
      Connection: 'Upgrade',
      Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
      ...(origin ? { Origin: origin } : {}),
    });
    const bridge = `${base.origin}/bridge?auth=${token}`;
    const socketCases = [
      // [what, address, headers, accepted]
      ['the served origin', bridge, upgrade(base.origin), true],
      ['no origin (not a browser)', bridge, upgrade(null), true],
      ['another loopback port', bridge, upgrade(hostileOrigin), false],
      ['localhost by name', bridge, upgrade(`http://localhost:${base.port}`), false],
      ['no token', `${base.origin}/bridge`, upgrade(base.origin), false],
    ];
    for (const [what, url, headers, accepted] of socketCases) assert.equal((await status(url, headers)) === 101, accepted, what);
  });
});
