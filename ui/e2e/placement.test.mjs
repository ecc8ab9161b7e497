// End to end: one click on a ladder row places a signed limit order. The window's back and lay cells at the
// best bid and ask send orders that the simulator holds (main token at the row price; the opposite token at
// 1 - price) and that the orders panel lists. Another wallet fills the back: the fill tone plays and the
// position shows; the cancel-all key clears the lay.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { armAccount, cli } from './account-kit.mjs';
import { kWaitMs, openLadder, startServed, until } from './harness.mjs';
import { ladderTargets, startSim, touch } from './sim.mjs';


const kOther = '0x00000000000000000000000000000000000b0b01';

describe('placing orders from the ladder', () => {
  let sim;
  let served;
  let dir;

  before(async () => {
    sim = await startSim({ traders: false, seed: 11 });
    served = await startServed({ sim });
    // The pages' tones, recorded: an audio context that notes each oscillator's frequency.
    await served.context.addInitScript(() => {
      window.__tones = [];
      class Param { setValueAtTime(v) { this.v = v; } exponentialRampToValueAtTime() {} }
      class Node { constructor() { this.frequency = new Param(); this.gain = new Param(); } connect(n) { return n ?? this; } start() { window.__tones.push(this.frequency.v); } stop() {} }
      window.AudioContext = class { constructor() { this.currentTime = 0; this.state = 'running'; this.destination = {}; } createOscillator() { return new Node(); } createGain() { return new Node(); } resume() { return Promise.resolve(); } };
    });
    dir = await mkdtemp(join(tmpdir(), 'velkor-e2e-placement-'));
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('places a back and a lay where they were clicked', async () => {
    const { main, keyFile, credsFile } = await armAccount(served, sim, dir);

    const target = (await ladderTargets(sim)).find((t) => t.tick === 0.01);
    assert.ok(target, 'a tick-0.01 market');
    const { page } = await openLadder(served.context, main, target);
    await page.waitForSelector('[data-part="orders-panel"]', { timeout: kWaitMs });
    await page.locator('[data-grid="ladder"] .gt-body').hover();
    await page.click('.gt-head [data-col="odd"]'); // the spread in view
    const { bid, ask } = await touch(sim, target.tokenId);
    assert.ok(bid > 0 && ask < 1 && bid < ask, `a book ${bid}..${ask}`);
    // A back joins the best bid and a lay the best ask (a buy of the opposite token at 1 - ask): both rest.
    const backAt = bid;
    const layAt = ask;
    await page.click('[data-part="stake-buttons"] [data-stake]'); // the first stake of the layout

    const listed = async () => JSON.parse(await cli(['--sim', sim.origin, 'order', 'list', '--key-file', keyFile, '--creds-file', credsFile]));
    const rowCell = (price, col) => page.locator(`.gt-row[data-price="${price}"] .gt-cell[data-col="${col}"]`);
    await rowCell(backAt, 'back').dispatchEvent('mousedown', { button: 0 });
    await rowCell(layAt, 'lay').dispatchEvent('mousedown', { button: 0 });
    const orders = await until(listed, (o) => (o.data ?? o).length === 2, 'two orders at the exchange');
    const seen = (orders.data ?? orders).map((o) => `${o.side} ${o.asset_id === target.tokenId ? 'main' : 'opp'} @${Number(o.price)}`).sort();
    assert.deepEqual(seen, [`BUY main @${backAt}`, `BUY opp @${Math.round((1 - layAt) * 100) / 100}`]);
    for (const o of orders.data ?? orders) {
      assert.ok(Number(o.original_size) >= 5, `${o.original_size} shares`);
      await page.waitForSelector(`[data-list="unmatched"] [data-order="${o.id}"]`, { timeout: kWaitMs });
    }

    // Sound on (its confirmation is a tone too), then another wallet sells into the back.
    if ((await page.getAttribute('[data-action="toggle-sound"]', 'aria-pressed')) !== 'true') await page.click('[data-action="toggle-sound"]');
    const tones = () => page.evaluate(() => ({ n: window.__tones.length }));
    const tonesBefore = (await tones()).n;
    const back = (orders.data ?? orders).find((o) => o.asset_id === target.tokenId);
    // Enough to take the whole bid at that price: the seeded orders there came first.
    await sim.admin('/wallet', { address: kOther, shares: { [target.tokenId]: '5000' } });
    await sim.admin('/order', { token_id: target.tokenId, side: 'SELL', price: String(backAt), size: '5000', owner: kOther });
    await page.waitForSelector(`[data-list="unmatched"] [data-order="${back.id}"]`, { state: 'detached', timeout: kWaitMs });
    await until(tones, (t) => t.n > tonesBefore, 'the fill tone');
    await page.waitForSelector('[data-action="close-market"]', { timeout: kWaitMs }); // a position to close
    await page.waitForSelector('[data-list="matched"] [data-fill]', { timeout: kWaitMs });
    await until(
      () => page.evaluate(() => [...document.querySelectorAll('.gt-cell[data-col="pnl"]')].map((c) => c.textContent).filter(Boolean)),
      (cells) => cells.length > 0,
      'the P&L column',
    );
    if (process.env.VELKOR_SHOT_DIR) await page.screenshot({ path: join(process.env.VELKOR_SHOT_DIR, 'ladder-order-and-position.png') });

    // The cancel-all key clears what still rests; the position stays.
    await page.locator('[data-grid="ladder"] .gt-body').hover();
    await page.keyboard.press('Delete');
    await until(listed, (o) => (o.data ?? o).length === 0, 'no order left at the exchange');
    await page.waitForSelector('[data-list="unmatched"] [data-order]', { state: 'detached', timeout: kWaitMs });
    assert.ok(await page.$('[data-action="close-market"]'));
  });
});
