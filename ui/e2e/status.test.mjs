// End to end: the exchange and region status in Chromium through velkor --serve against velkor-sim. The simulator's
// admin restricts the region and degrades the exchange; the markets title bar, the region dialog, the ladder's
// strip and banner and the settings page's connection panel follow.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { armAccount } from './account-kit.mjs';
import { bridgeCall, kWaitMs, openLadder, openPage, startServed, until } from './harness.mjs';
import { ladderTargets, startSim } from './sim.mjs';

/** The window gained focus: the page tells the engine, which checks the status page again. */
const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

const chip = (page, kind) =>
  page.evaluate((kind) => {
    const el = document.querySelector(`[data-status="${kind}"]`);
    return el ? { text: el.textContent, estado: el.dataset.estado, nivel: el.dataset.nivel, label: el.getAttribute('aria-label') } : null;
  }, kind);

const banner = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('[data-status="banner"]');
    return el ? { estado: el.dataset.estado, text: el.textContent, background: getComputedStyle(el).backgroundColor } : { estado: 'none' };
  });

describe('exchange and region status against the simulator', () => {
  let sim;
  let served;
  let main;
  let ladder;

  before(async () => {
    sim = await startSim({ traders: false });
    served = await startServed({ sim });
    // The user's connection is in a close-only region before the first window asks.
    await sim.admin('/region', { blocked: true, country: 'BR', region: 'SP' });
    main = await openPage(served.context, served.at('/markets'));
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
  });

  it('opens the region dialog by itself once and shows the restriction in the title bar', async () => {
    const { page } = main;
    await page.waitForSelector('[data-dialog="region"]', { timeout: kWaitMs });
    const dialog = await page.textContent('[data-dialog="region"]');
    assert.match(dialog, /Restrição de região da Polymarket/);
    assert.match(dialog, /A Polymarket identifica sua conexão em Brasil \(BR\)\. Nessa região ela só aceita FECHAR posições/);
    assert.match(dialog, /Quem aplica essa regra é a Polymarket, pela região da sua conexão\./);
    await page.click('[data-action="region-ok"]');
    await page.waitForSelector('[data-dialog="region"]', { state: 'detached', timeout: kWaitMs });
    const region = await chip(page, 'region');
    assert.equal(region.text, 'BR · Só fechar');
    assert.equal(region.nivel, 'soFechar');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('[data-status="region"]')).backgroundColor), 'rgb(180, 83, 9)');
    const exchange = await until(() => chip(page, 'exchange'), (c) => c.estado === 'ok', 'the exchange reported up');
    assert.equal(exchange.text, 'Polymarket');

    // A later change of level does not open the dialog by itself again in this run.
    await sim.admin('/region', { blocked: true, country: 'UA', region: 'UA-43' });
    await bridgeCall(page, 'status_regiao', {}, { route: '/markets' });
    await until(() => chip(page, 'region'), (c) => c.nivel === 'bloqueado', 'the blocked level');
    assert.equal((await chip(page, 'region')).text, 'UA · Bloqueado');
    assert.equal(await page.$('[data-dialog="region"]'), null);

    // A click opens the dialog and checks the region again.
    await sim.admin('/region', { blocked: true, country: 'BR', region: 'SP' });
    await page.click('[data-status="region"]');
    await page.waitForSelector('[data-dialog="region"]', { timeout: kWaitMs });
    await until(() => chip(page, 'region'), (c) => c.nivel === 'soFechar', 'the level checked again on the click');
    await page.click('[data-action="region-ok"]');
  });

  it('shows the restriction in a ladder window, and the exchange trouble as its badge and banner', async () => {
    const [target] = await ladderTargets(sim);
    ladder = await openLadder(served.context, main.page, target);
    const { page } = ladder;
    await until(() => chip(page, 'region'), (c) => c.nivel === 'soFechar', 'the ladder region badge');
    assert.equal((await banner(page)).estado, 'none');

    await sim.admin('/status', { status: 'HASISSUES', incidents: [{ name: 'Atrasos na execução', impact: 'MAJOROUTAGE' }] });
    await focus(page);
    const down = await until(() => banner(page), (b) => b.estado === 'fora', 'the down banner');
    assert.match(down.text, /^POLYMARKET FORA DO AR/);
    assert.match(down.text, /A corretora está com problemas\./);
    assert.match(down.text, /Incidente relatado pela Polymarket: Atrasos na execução/);
    assert.equal(down.background, 'rgb(138, 28, 28)');
    const badge = await chip(page, 'exchange');
    assert.equal(badge.text, 'POLYMARKET FORA DO AR');
    assert.equal(await page.$('[data-badge]'), null, 'the exchange badge stands for the book badge');

    // The markets title bar follows the same monitor.
    const title = await until(() => chip(main.page, 'exchange'), (c) => c.estado === 'fora', 'the title bar indicator');
    assert.equal(title.text, 'POLYMARKET FORA DO AR');
    assert.match(title.label, /Incidente relatado pela Polymarket: Atrasos na execução/);

    await sim.admin('/status', { status: 'HASISSUES', incidents: [] });
    await focus(main.page);
    const unstable = await until(() => banner(page), (b) => b.estado === 'instavel', 'the unstable banner');
    assert.equal(unstable.background, 'rgb(122, 90, 18)');
    await until(() => chip(main.page, 'exchange'), (c) => c.text === 'POLYMARKET INSTÁVEL', 'the title bar unstable');

    // A malformed status page changes nothing.
    await sim.admin('/status', { raw: '<html>maintenance</html>' });
    await focus(main.page);
    assert.equal((await banner(page)).estado, 'instavel');
    await sim.admin('/status', { status: 'UP' });
    // Focus again until a check runs after the malformed one has ended (one check at a time).
    await until(
      async () => {
        await focus(main.page);
        return banner(page);
      },
      (b) => b.estado === 'none',
      'the banner gone once the page says up',
    );
    await until(() => chip(main.page, 'exchange'), (c) => c.text === 'Polymarket', 'the title bar back to plain');
  });

  it('measures the connection on the settings page while its tab is shown', async () => {
    // The settings page shows its tabs once an account is set up.
    const dir = await mkdtemp(join(tmpdir(), 'velkor-e2e-status-'));
    try {
      await armAccount(served, sim, dir);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
    const { page, problems } = await openPage(served.context, served.at('/settings'));
    await page.click('[data-tab="connection"]');
    const panel = () =>
      page.evaluate(() => {
        const el = document.querySelector('[data-panel="connection"]');
        if (!el) return null;
        const row = (id) => el.querySelector(`[data-row="${id}"]`);
        return {
          headline: el.querySelector('[data-headline]').textContent,
          level: el.dataset.level,
          last: el.querySelector('.conn-last').textContent,
          median: el.querySelector('.conn-median')?.textContent ?? null,
          lines: el.querySelectorAll('.conn-chart polyline, .conn-chart circle').length,
          status: row('status').textContent,
          regiao: row('regiao').textContent,
          regiaoLevel: row('regiao').dataset.level,
          catalogo: row('catalogo').textContent,
        };
      });
    const shown = await until(panel, (p) => p.median !== null && /\d+ ms/.test(p.catalogo) && p.lines > 0, 'the first samples');
    assert.match(shown.last, /^\d+ ms$/);
    assert.match(shown.status, /operando normal/);
    assert.match(shown.regiao, /Brasil \(BR\) · Só fechar/);
    assert.equal(shown.regiaoLevel, 'atencao');
    assert.equal(shown.headline, 'Sua região: só fechar', 'the region row names the attention level');

    // Samples without an answer are shown as such.
    await sim.admin('/faults/http', { status: 503, path: '/clob/time', count: 1000 });
    const failing = await until(panel, (p) => p.last === 'sem resposta', 'an unanswered sample');
    assert.equal(failing.level === 'atencao' || failing.level === 'problema', true);
    assert.deepEqual(problems, []);
    await sim.admin('/faults/clear', {});
  });

  it('raised no console error, exception or CSP violation in any window', () => {
    assert.deepEqual(main.problems, []);
    assert.deepEqual(ladder.problems, []);
  });
});
