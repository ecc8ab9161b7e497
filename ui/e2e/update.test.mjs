// End to end: the update prompt on the markets page in Chromium through velkor --serve, with the simulator
// publishing a release signed at test time by Debian's minisign; the install is real, into a scratch folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { after, before, describe, it } from 'node:test';
import { kWaitMs, openLadder, openPage, startServed, until } from './harness.mjs';
import { ladderTargets, startSim } from './sim.mjs';

const kVersion = '99.0.0';
const kNotes = 'Novidades:\nLadder mais rápido.';

describe('the update prompt against a release the simulator publishes', () => {
  let sim;
  let served;
  let scratch;
  let executable;
  let release;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'velkor-update-'));
    const file = (name) => join(scratch, name);
    execFileSync('minisign', ['-G', '-W', '-f', '-p', file('release.pub'), '-s', file('release.key')], { stdio: 'pipe' });
    release = randomBytes(3 * 1024 * 1024 + 4321); // incompressible: several progress events, a few MB
    const packageBytes = gzipSync(release);
    writeFileSync(file('velkor.gz'), packageBytes);
    execFileSync('minisign', ['-S', '-s', file('release.key'), '-m', file('velkor.gz'), '-x', file('velkor.gz.minisig'), '-t', `velkor ${kVersion}`], {
      stdio: 'pipe',
    });
    executable = file('velkor');
    writeFileSync(executable, 'the installed velkor');

    sim = await startSim({ traders: false });
    await sim.admin('/release', {
      version: kVersion,
      notes: kNotes,
      package: packageBytes.toString('base64'),
      signature: readFileSync(file('velkor.gz.minisig'), 'utf8'),
    });
    served = await startServed({
      sim,
      env: { VELKOR_UPDATE_PUBKEY: readFileSync(file('release.pub')).toString('base64'), VELKOR_INSTALL_PATH: executable },
    });
  });
  after(async () => {
    await served?.stop();
    await sim?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('offers the release, shows its notes, downloads to 100 %, counts the open ladders, and installs it', async () => {
    const main = await openPage(served.context, served.at('/markets'));
    const { page } = main;

    // The check on opening: the button, and the dialog opening by itself with the notes.
    const button = page.locator('[data-action="update"]');
    await button.waitFor({ timeout: kWaitMs });
    assert.equal(await button.getAttribute('title'), `Atualização disponível: versão ${kVersion}`);
    await page.waitForSelector('.update-dialog', { timeout: kWaitMs });
    assert.equal(await page.textContent('.update-dialog .dialog-title'), `Atualizar para a versão ${kVersion}?`);
    assert.equal(await page.locator('[data-notes]').innerText(), kNotes);

    // Two ladder windows open beside the markets page.
    const targets = await ladderTargets(sim);
    assert.ok(targets.length >= 2, 'two ladder targets');
    const ladders = [await openLadder(served.context, page, targets[0]), await openLadder(served.context, page, targets[1])];

    // Every progress text and bar width the download shows, as it shows them.
    await page.evaluate(() => {
      const seen = (window.__updateProgress = { texts: [], percents: [] });
      new MutationObserver(() => {
        const text = document.querySelector('[data-progress-text]')?.textContent;
        const percent = document.querySelector('.update-progress')?.getAttribute('data-percent');
        if (text && seen.texts.at(-1) !== text) seen.texts.push(text);
        if (percent && seen.percents.at(-1) !== Number(percent)) seen.percents.push(Number(percent));
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.click('[data-action="update-download"]');
    await page.waitForSelector('.update-dialog[data-update-state="pronto"]', { timeout: 30_000 });
    const progress = await page.evaluate(() => window.__updateProgress);
    const megabytes = (release.length / 1_048_576).toFixed(1);
    // Before the first event the total is unknown ("Baixando… 0.0 MB"); from then on it is the package's size.
    const withTotal = progress.texts.filter((t) => t !== 'Baixando… 0.0 MB');
    assert.ok(withTotal.length >= 2, `progress was shown: ${progress.texts.join(' | ')}`);
    assert.ok(withTotal.every((t) => new RegExp(`^Baixando… \\d+\\.\\d de ${megabytes.replace('.', '\\.')} MB$`).test(t)), progress.texts.join(' | '));
    assert.equal(progress.percents.at(-1), 100, `the bar ends full: ${progress.percents}`);
    const bar = progress.percents.length > 1 && progress.percents[0] === 100 ? progress.percents.slice(1) : progress.percents; // full while the total is unknown
    assert.deepEqual([...bar].sort((a, b) => a - b), bar, `the bar only grows: ${progress.percents}`);
    assert.equal(await page.getAttribute('.update-progress', 'data-percent'), '100');

    // The restart warning counts the two ladders (no orders without an account).
    assert.equal(await page.textContent('[data-warning] strong'), 'Reiniciar fecha todas as janelas.');
    assert.equal(await page.textContent('[data-warning-counts]'), '2 ladders abertas. As ordens permanecem na corretora.');

    // Install: the scratch executable replaced, the previous copy kept; the served shell reports the relaunch.
    await page.click('[data-action="update-restart"]');
    await until(() => served.log(), (log) => log.includes(`relaunch ${executable}`), 'the relaunch reported');
    assert.ok(readFileSync(executable).equals(release), 'the new executable installed');
    assert.equal(readFileSync(`${executable}.previous`, 'utf8'), 'the installed velkor');

    for (const { problems } of [main, ...ladders]) assert.deepEqual(problems, []);
  });
});
