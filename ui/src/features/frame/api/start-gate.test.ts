import { endVaultLoad, vaultCommands, type FakeVault } from '../../../test/fake-commands';
import { FakeEngine } from '../../../test/fake-engine';
import { kTermsVersion } from '../../../lib/terms';
import { kVaultLoadWaitMs, startRoute } from './start-gate';

const accepted = JSON.stringify({ version: kTermsVersion, acceptedAt: 1 });
const older = JSON.stringify({ version: '2025-01-01', acceptedAt: 1 });

function engineWith(vault: FakeVault, terms?: string) {
  const engine = new FakeEngine({ store: terms ? { velkor_terms: terms } : {}, commands: vaultCommands(vault) });
  engine.install();
  return engine;
}

/** Runs the gate to its answer, delivering the engine's messages as they come. */
async function answer(engine: FakeEngine): Promise<string> {
  let route: string | null = null;
  void startRoute().then((r) => (route = r));
  for (let i = 0; i < 20 && route === null; i += 1) await engine.flush();
  return route ?? 'no answer';
}

describe('the start gate', () => {
  it.each([
    [true, true, accepted, '/markets'],
    [true, true, older, '/settings'],
    [true, true, undefined, '/settings'],
    [true, true, JSON.stringify({ version: kTermsVersion, acceptedAt: -1 }), '/settings'],
    [true, false, accepted, '/settings'],
    [false, true, accepted, '/settings'],
    [false, false, accepted, '/settings'],
  ])('key %s, credentials %s, terms %s → %s', async (key, creds, terms, route) => {
    expect(await answer(engineWith({ key, creds, loaded: true }, terms))).toBe(route);
  });

  it('sends the user to the settings page when a vault question fails', async () => {
    expect(await answer(engineWith({ key: true, creds: true, loaded: true, refuse: 'vault unavailable' }, accepted))).toBe('/settings');
  });

  it('waits for the start-up vault load before asking', async () => {
    const vault: FakeVault = { key: false, creds: false, loaded: false };
    const engine = engineWith(vault, accepted);
    let route: string | null = null;
    void startRoute().then((r) => (route = r));
    await engine.flush();
    expect(route).toBeNull();
    expect(engine.calls.map((c) => c.cmd)).toEqual(['vault_loaded']);
    vault.key = true;
    vault.creds = true;
    endVaultLoad(engine, vault);
    for (let i = 0; i < 5 && route === null; i += 1) await engine.flush();
    expect(route).toBe('/markets');
  });

  it('asks anyway once the load has not ended within 5 s', async () => {
    vi.useFakeTimers();
    try {
      const engine = engineWith({ key: true, creds: true, loaded: false }, accepted);
      let route: string | null = null;
      void startRoute().then((r) => (route = r));
      await engine.flush();
      await vi.advanceTimersByTimeAsync(kVaultLoadWaitMs - 1);
      expect(engine.calls.map((c) => c.cmd)).toEqual(['vault_loaded']);
      await vi.advanceTimersByTimeAsync(1);
      for (let i = 0; i < 5 && route === null; i += 1) await engine.flush();
      expect(route).toBe('/markets');
    } finally {
      vi.useRealTimers();
    }
  });
});
