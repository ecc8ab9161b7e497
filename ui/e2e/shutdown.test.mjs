// velkor --serve stopped by a signal (a terminal's Ctrl-C, a service manager's SIGTERM) ends as a quit: the engine
// stops and what the pages stored a moment before is there on the next start.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openPage, startServed, storedKeys, storeSet } from './harness.mjs';

describe('stopping the served engine with a signal', () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'velkor-e2e-signal-'));
  after(() => rmSync(dataDir, { recursive: true, force: true }));

  for (const signal of ['SIGTERM', 'SIGINT']) {
    it(`quits on ${signal} and keeps what was stored just before`, async () => {
      const served = await startServed({ dataDir });
      try {
        const { page } = await openPage(served.context, served.at('/settings'));
        const value = `elegant-${signal}`;
        await storeSet(page, 'velkor_theme', value);
        const exited = new Promise((done) => served.child.once('exit', (code, sig) => done({ code, sig })));
        served.child.kill(signal);
        assert.deepEqual(await exited, { code: 0, sig: null }, 'a clean exit, not a death by the signal');

        const again = await startServed({ dataDir });
        try {
          const store = await storedKeys(again.context, again.at('/settings'));
          assert.equal(store.velkor_theme, value);
        } finally {
          await again.stop();
        }
      } finally {
        await served.stop();
      }
    });
  }
});
