// End to end: ladder windows in Chromium through velkor --serve against velkor-sim with its traders.
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bridgeCall, kWaitMs, openLadder, openPage, startServed, until } from './harness.mjs';
import { depthColours, readDepth, readGrid, scrollGridTop } from './ladder-probes.mjs';
import { ladderTargets, startSim, touch } from './sim.mjs';

/** Centres the grid (odd header) and reads its depth. */
async function centreAndRead(page) {
  await page.click('.gt-head [data-col="odd"]');
  return page.evaluate(readDepth);
}

/** `a` weighted `w` with `b` (hex colours), as the computed style writes it. */
function mixed(a, b, w) {
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const [x, y] = [rgb(a), rgb(b)];
  return `rgb(${x.map((c, i) => Math.round(c * w + y[i] * (1 - w))).join(', ')})`;
}

const near = (a, b) => Math.abs(a - b) < 1e-9;

describe('ladder windows against the simulator', () => {
  let sim;
  let served;
  let main;
  let market; // a tick-0.01 target
  let fine; // a tick-0.001 target
  const ladders = [];

  before(async () => {
    sim = await startSim();
    // Keep each market's tick for the run (the traders flip one now and then).
    await sim.admin('/traders', { tick_change_ms: 0, enabled: true });
    served = await startServed({ sim });
    const targets = await ladderTargets(sim);
    market = targets.find((t) => t.tick === 0.01);
    fine = targets.find((t) => t.tick === 0.001);
    assert.ok(market && fine, 'the simulator has markets at ticks 0.01 and 0.001');
    main = await openPage(served.context, served.at('/markets'));
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
  });

  it('opens a ladder for a simulator token from the main tab and shows the book on both sides', async () => {
    const ladder = await openLadder(served.context, main.page, market);
    ladders.push(ladder);
    const grid = await until(() => ladder.page.evaluate(readGrid), (g) => g.rowCount === 99, 'the 99 rows of a 0.01 tick');
    assert.ok(grid.columns.includes('odd') && grid.columns.includes('back') && grid.columns.includes('lay'));
    assert.equal(grid.scrollTop, 0, 'a new window shows the top of the list');

    // Centred (odd header; centring waits for a book), the grid's best bid and ask are the simulator's at some
    // moment while the traders trade.
    await until(
      async () => {
        await ladder.page.click('.gt-head [data-col="odd"]');
        const [grid, book] = await Promise.all([ladder.page.evaluate(readDepth), touch(sim, market.tokenId)]);
        return { grid, book };
      },
      ({ grid, book }) => grid.backCells > 0 && grid.layCells > 0 && near(grid.bid, book.bid) && near(grid.ask, book.ask),
      "the simulator's best bid and ask in the back and lay cells",
    );

    // The same token again: the engine focuses that window instead of opening a second one.
    const tabs = served.context.pages().length;
    const again = await bridgeCall(main.page, 'open_ladder_window', { tokenId: market.tokenId }, { route: '/markets' });
    assert.deepEqual(again, { label: ladder.label, opened: false });
    assert.equal(served.context.pages().length, tabs);
  });

  it('centres on the odd header and on the centre key', async () => {
    const { page } = ladders[0];
    // The middle row lies within a row (0.01) of the spread.
    const centred = (d) => d.bid !== null && d.ask !== null && d.centre !== null && d.centre >= d.bid - 0.011 && d.centre <= d.ask + 0.011;
    for (const act of [() => page.click('.gt-head [data-col="odd"]'), () => page.keyboard.press('c')]) {
      assert.equal(await page.evaluate(scrollGridTop), 0);
      assert.ok(!centred(await page.evaluate(readDepth)), 'the spread is out of the middle at the top of the list');
      await page.locator('[data-grid="ladder"] .gt-body').hover();
      await act();
      await until(() => page.evaluate(readDepth), centred, 'the spread in the middle of the view');
    }
  });

  it('moves the last-traded row as trades print, without scrolling the grid', async () => {
    const { page } = ladders[0];
    await sim.admin('/traders', { enabled: false });
    try {
      const before = await page.evaluate(readGrid);
      for (const side of ['SELL', 'BUY', 'SELL']) {
        const { bid, ask } = await touch(sim, market.tokenId);
        assert.ok(bid > 0 && ask < 1 && bid < ask, `a two-sided book (${bid} / ${ask})`);
        const price = side === 'SELL' ? bid : ask;
        const answer = await sim.admin('/order', { token_id: market.tokenId, side, price: String(price), size: '5' });
        assert.ok(answer.tradeIDs.length > 0, `${side} at ${price} trades`);
        const grid = await until(() => page.evaluate(readGrid), (g) => g.ltp !== null && near(g.ltp, price), `the last-traded row at ${price}`);
        assert.equal(grid.scrollTop, before.scrollTop, 'the grid does not scroll as prices move');
        await until(() => page.evaluate(readGrid), (g) => g.rows.find((r) => near(r.price, price))?.vol, `volume on the row at ${price}`);
      }
    } finally {
      await sim.admin('/traders', { enabled: true });
    }
  });

  it('applies tick grouping and colours changed in one ladder window to a second one', async () => {
    const second = await openLadder(served.context, main.page, fine);
    ladders.push(second);
    await until(() => second.page.evaluate(readGrid), (g) => g.rowCount === 117, 'the 117 grouped rows of a 0.001 tick');
    await until(() => centreAndRead(second.page), (d) => d.backCells > 0 && d.layCells > 0, 'depth in the second window');
    const factory = await second.page.evaluate(depthColours);
    assert.equal(factory.back, mixed('#c6cee4', '#ffffff', 0.56));
    assert.equal(factory.lay, mixed('#edb9d1', '#ffffff', 0.45));

    // The first window's settings dialog: one line per tick, then the high-contrast palette.
    const { page } = ladders[0];
    await page.locator('[data-grid="ladder"] .gt-body').hover();
    await page.keyboard.press(',');
    const dialog = page.locator('[role="dialog"] .ladder-settings');
    await dialog.waitFor({ timeout: kWaitMs });
    await dialog.locator('[data-setting="groupTicks"] button[data-value="false"]').click();
    await until(() => second.page.evaluate(readGrid), (g) => g.rowCount === 999, 'one row per tick (999) in the second window');
    await dialog.locator('[data-tab="skin"]').click();
    await dialog.locator('[data-palette="contraste"]').click();
    await until(() => centreAndRead(second.page), (d) => d.backCells > 0 && d.layCells > 0, 'depth after one row per tick');
    const colours = await until(
      () => second.page.evaluate(depthColours),
      (c) => c.back === mixed('#a3b8e8', '#ffffff', 0.56),
      'the high-contrast back depth colour in the second window',
    );
    assert.equal(colours.lay, mixed('#eb96c1', '#ffffff', 0.45));
    await page.keyboard.press('Escape');

    // A live ladder, at a ladder window's size.
    const { page: shown } = ladders[0];
    await shown.setViewportSize({ width: 300, height: 820 });
    await until(() => centreAndRead(shown), (d) => d.backCells > 0 && d.layCells > 0, 'depth after the resize');
    const shotPath = join(process.env.VELKOR_E2E_SHOTS ?? tmpdir(), 'ladder-chromium.png');
    await shown.screenshot({ path: shotPath });
    console.log(`live ladder: ${shotPath}`);

    for (const l of ladders) assert.deepEqual(l.problems, []);
    assert.deepEqual(main.problems, []);
  });
});
