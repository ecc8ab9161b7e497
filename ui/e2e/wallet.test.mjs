// End to end: a new user sets up the wallet on the settings page through velkor --serve on the simulator. Accepts
// the terms, pastes a key, sees the checklist complete with the wallet found, names themself and reaches the
// markets with the balance; an order placed with velkor-cli for that wallet then shows in a ladder.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cli } from './account-kit.mjs';
import { bridgeCall, kWaitMs, openLadder, openPage, startServed, until } from './harness.mjs';
import { ladderTargets, startSim, touch } from './sim.mjs';

describe('a new user sets up the wallet', () => {
  let sim;
  let served;
  let dir;

  before(async () => {
    sim = await startSim({ traders: false, seed: 11 });
    served = await startServed({ sim });
    dir = await mkdtemp(join(tmpdir(), 'velkor-e2e-wallet-'));
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('accepts the terms, pastes a key, finds the wallet and reaches the markets with the balance', async () => {
    const key = `0x${randomBytes(32).toString('hex')}`;
    const keyFile = join(dir, 'key');
    await writeFile(keyFile, key, { mode: 0o600 });
    const address = (await cli(['address', '--key-file', keyFile])).trim();
    // An e-mail user: the public profile names the key's proxy wallet.
    await sim.admin('/profile', { address, kind: 'POLY_PROXY' });

    const { context, at } = served;
    const { page, problems } = await openPage(context, at('/'));
    await page.waitForSelector('[data-section="connect"]', { timeout: kWaitMs });
    assert.equal(await page.isDisabled('[data-action="connect"]'), true);
    assert.equal(await page.getAttribute('[data-action="reveal-key"]', 'href'), sim.manifest['key-reveal']);

    // Bad keys first: each refused with its text, nothing armed.
    await page.fill('[data-field="key"]', '0x1234');
    await page.waitForSelector('text=Aceite os termos para continuar.', { timeout: kWaitMs });
    await page.check('.terms-checkbox input');
    await page.waitForSelector('text=Aceite os termos para continuar.', { state: 'detached', timeout: kWaitMs });
    await page.click('[data-action="connect"]');
    await page.waitForSelector('[data-step="chave"][data-state="erro"]', { timeout: kWaitMs });
    await page.waitForSelector('text=Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)', { timeout: kWaitMs });
    assert.equal(await bridgeCall(page, 'has_signing_key'), false);

    await page.fill('[data-field="key"]', key.slice(2)); // without "0x"
    await page.click('[data-action="connect"]');
    await page.waitForSelector('[data-step="carteira"][data-state="ok"]', { timeout: 20_000 });
    const states = await page.$$eval('[data-step]', (rows) => rows.map((r) => `${r.dataset.step}:${r.dataset.state}`));
    assert.deepEqual(states, ['chave:ok', 'acesso:ok', 'carteira:ok']);
    const funder = (await page.textContent('[data-field="funder"]')).trim();
    assert.match(funder, /^0x[0-9a-fA-F]{40}$/);
    assert.notEqual(funder.toLowerCase(), address.toLowerCase(), 'the proxy wallet, not the key');
    assert.equal((await page.textContent('[data-field="endereco"]')).trim(), `${funder.slice(0, 6)}…${funder.slice(-4)}`);
    // The key field is gone and the key appears nowhere on the page.
    assert.equal(await page.$('[data-field="key"]'), null);
    assert.equal((await page.content()).includes(key.slice(2)), false);

    await page.fill('[data-field="nickname"]', 'Zé do Teste');
    await page.click('[data-action="enter"]');
    await page.waitForSelector('main[data-page="markets"]', { timeout: kWaitMs });
    const balance = await until(
      () => page.evaluate(() => document.querySelector('[data-testid="balance"]')?.textContent ?? ''),
      (t) => /10[.,]?000/.test(t),
      'the balance of the found wallet',
    );
    assert.match(balance, /10[.,]?000/);
    const nick = await sim.velkor(`/nickname/${funder}`);
    assert.equal(nick.nickname, 'Zé do Teste');

    // An order placed from outside for the found wallet shows in a ladder.
    const credsFile = join(dir, 'creds.json');
    await cli(['--sim', sim.origin, 'derive-creds', '--key-file', keyFile, '--out', credsFile]);
    const target = (await ladderTargets(sim)).find((t) => t.tick === 0.01);
    const { page: ladder } = await openLadder(context, page, target);
    await ladder.waitForSelector('[data-part="orders-panel"]', { timeout: kWaitMs });
    const { bid } = await touch(sim, target.tokenId);
    const placed = JSON.parse(
      await cli(['--sim', sim.origin, 'order', 'place', '--token', target.tokenId, '--side', 'buy', '--price', String(bid),
        '--size', '10', '--key-file', keyFile, '--creds-file', credsFile, '--funder', funder, '--signature-type', '1']),
    );
    assert.ok(placed.orderID, JSON.stringify(placed));
    await ladder.waitForSelector(`[data-list="unmatched"] [data-order="${placed.orderID}"]`, { timeout: kWaitMs });
    assert.deepEqual(problems, []);
  });
});
