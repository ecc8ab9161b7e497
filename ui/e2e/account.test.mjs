// End to end: the account in a ladder window. An order placed from outside with velkor-cli for the armed wallet
// shows in the orders panel; when another wallet takes it, the P&L column, the result line and "Fechar" appear.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { armAccount, cli } from './account-kit.mjs';
import { kWaitMs, openLadder, startServed, until } from './harness.mjs';
import { ladderTargets, startSim, touch } from './sim.mjs';

const kOther = '0x00000000000000000000000000000000000b0b02';

describe('the account in a ladder window', () => {
  let sim;
  let served;
  let dir;

  before(async () => {
    sim = await startSim({ traders: false, seed: 7 });
    served = await startServed({ sim });
    dir = await mkdtemp(join(tmpdir(), 'velkor-e2e-account-'));
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('shows an order placed from outside, then the fill in the P&L column, the result line and "Fechar"', async () => {
    const { main, keyFile, credsFile } = await armAccount(served, sim, dir);


    const target = (await ladderTargets(sim)).find((t) => t.tick === 0.01);
    assert.ok(target, 'a tick-0.01 market');
    const { page } = await openLadder(served.context, main, target);
    await page.waitForSelector('[data-part="orders-panel"]', { timeout: kWaitMs });

    // The seeded book leaves the price between its best bid and ask empty: a buy there rests alone.
    const { bid, ask } = await touch(sim, target.tokenId);
    const fair = Math.round(((bid + ask) / 2) * 100) / 100;
    assert.ok(fair > bid && fair < ask, `room inside ${bid}..${ask}`);
    const placed = JSON.parse(
      await cli(['--sim', sim.origin, 'order', 'place', '--token', target.tokenId, '--side', 'buy', '--price', String(fair),
        '--size', '10', '--key-file', keyFile, '--creds-file', credsFile]),
    );
    const id = placed.orderID;
    assert.ok(id, JSON.stringify(placed));
    await page.waitForSelector(`[data-list="unmatched"] [data-order="${id}"]`, { timeout: kWaitMs });
    assert.equal(await page.$('[data-action="close-market"]'), null, 'no "Fechar" without a position');

    // Another wallet sells into it.
    await sim.admin('/wallet', { address: kOther, shares: { [target.tokenId]: '10' } });
    await sim.admin('/order', { token_id: target.tokenId, side: 'SELL', price: String(fair), size: '10', owner: kOther });

    await page.waitForSelector('[data-action="close-market"]', { timeout: kWaitMs });
    await page.waitForSelector(`[data-list="unmatched"] [data-order="${id}"]`, { state: 'detached', timeout: kWaitMs });
    await page.waitForSelector('[data-list="matched"] [data-fill]', { timeout: kWaitMs });
    const result = await until(
      () => page.evaluate(() => document.querySelector('[data-part="result"]')?.textContent ?? ''),
      (t) => t !== '' && t !== '…',
      'the result line',
    );
    assert.match(result, /\$/);
    const pnl = await until(
      () => page.evaluate(() => [...document.querySelectorAll('.gt-cell[data-col="pnl"]')].map((c) => c.textContent).filter(Boolean)),
      (cells) => cells.length > 0,
      'the P&L column',
    );
    assert.ok(pnl.length > 0);

    // The markets page's panels: the balance, the position just made, and a resting order cancelled from there.
    await main.waitForSelector('[data-testid="balance"]', { timeout: kWaitMs });
    await main.click('[data-action="positions"]');
    await main.waitForSelector(`.position-row[data-token="${target.tokenId}"]`, { timeout: kWaitMs });
    const resting = JSON.parse(
      await cli(['--sim', sim.origin, 'order', 'place', '--token', target.tokenId, '--side', 'buy', '--price', String(bid),
        '--size', '10', '--key-file', keyFile, '--creds-file', credsFile]),
    ).orderID;
    assert.ok(resting);
    await main.click('[data-action="orders"]');
    const row = `.order-row[data-order="${resting}"]`;
    await until(
      async () => {
        await main.click('[data-action="refresh-orders"]');
        return main.$(row);
      },
      (found) => found !== null,
      'the resting order in the orders panel',
    );
    await main.click(`${row} [data-action="cancel-order"]`);
    await main.waitForSelector(row, { state: 'detached', timeout: kWaitMs });
    await main.waitForSelector('text=Ordem cancelada!', { timeout: kWaitMs });
  });
});
