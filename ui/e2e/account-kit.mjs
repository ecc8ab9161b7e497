// Shared by the end-to-end tests that trade: velkor-cli beside the simulator, and an account armed in the engine.
import { execFile } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { bridgeCall, openPage } from './harness.mjs';
import { simBin } from './sim.mjs';

const cliBin = resolve(dirname(simBin), '../tools/velkor-cli');
export const kKey = '0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318';

/** Runs velkor-cli; resolves with its standard output, rejects with its error text. */
export function cli(args) {
  return new Promise((done, fail) =>
    execFile(cliBin, args, { timeout: 30_000 }, (error, stdout, stderr) =>
      error ? fail(new Error(`velkor-cli ${args.join(' ')}: ${stderr || error.message}`)) : done(stdout),
    ),
  );
}

/** The test key's files in `dir` and its credentials derived on the simulator, for velkor-cli and for arming. */
export async function testAccount(sim, dir) {
  const keyFile = join(dir, 'key');
  const credsFile = join(dir, 'creds.json');
  await writeFile(keyFile, kKey, { mode: 0o600 });
  await cli(['--sim', sim.origin, 'derive-creds', '--key-file', keyFile, '--out', credsFile]);
  const address = (await cli(['address', '--key-file', keyFile])).trim();
  const creds = { ...JSON.parse(await readFile(credsFile, 'utf8')), funder: address, signatureType: 0 };
  return { keyFile, credsFile, address, creds };
}

/**
 * The test key with credentials derived on the simulator (files in `dir`), armed in the engine from a new
 * markets page; resolves with that page and the files for velkor-cli.
 */
export async function armAccount(served, sim, dir) {
  const { keyFile, credsFile, address, creds } = await testAccount(sim, dir);
  const { page: main } = await openPage(served.context, served.at('/markets'));
  await bridgeCall(main, 'arm_signing_key', { key: kKey, remember: false });
  await bridgeCall(main, 'arm_l2_creds', { creds: JSON.stringify(creds), remember: false });
  return { main, keyFile, credsFile, address };
}
