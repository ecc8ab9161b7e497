import { FakeEngine } from './fake-engine';
import { takeSurprises } from './surprises';

describe('FakeEngine', () => {
  it('answers a command the test did not give it with "not found" and records the surprise', async () => {
    const engine = new FakeEngine({ commands: { has_signing_key: () => false } });
    const win = engine.open();
    const known = win.page.bridge.invoke('has_signing_key');
    const unknown = win.page.bridge.invoke('arm_signing_key', { key: 'x' });
    await engine.flush();
    await expect(known).resolves.toBe(false);
    await expect(unknown).rejects.toEqual({ text: 'command arm_signing_key not found' });
    expect(takeSurprises()).toEqual(['main called arm_signing_key {"key":"x"}']);
  });
});
