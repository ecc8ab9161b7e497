import { FakeEngine } from '../test/fake-engine';
import type { MirrorChange } from './store-mirror';

const LANG = 'velkor_lang';
const SORT = 'velkor_markets_sort';

async function twoWindows(store: Record<string, string> = {}) {
  const engine = new FakeEngine({ store });
  const a = engine.open('/markets');
  const b = engine.open('/ladder', 'ladder');
  await engine.flush();
  const heardByB: MirrorChange[] = [];
  b.page.mirror.subscribe((c) => heardByB.push(c));
  return { engine, a: a.page.mirror, b: b.page.mirror, aWin: a, heardByB };
}

describe('StoreMirror', () => {
  it('shows a write at once, and other windows only after the engine committed it', async () => {
    const { engine, a, b, heardByB } = await twoWindows({ [LANG]: 'pt' });
    const stored = a.set(LANG, 'en');
    expect(a.get(LANG)).toBe('en');
    expect(b.get(LANG)).toBe('pt');
    await engine.flush();
    expect(await stored).toBe(true);
    expect(b.get(LANG)).toBe('en');
    expect(heardByB).toEqual([{ key: LANG, cause: 'external' }]);
    const removed = a.remove(LANG);
    await engine.flush();
    expect(await removed).toBe(true);
    expect([a.get(LANG), b.get(LANG), engine.store.has(LANG)]).toEqual([null, null, false]);
  });

  it('rolls a refused write back to the stored value, and keeps showing a newer write still on its way', async () => {
    const { engine, a, aWin } = await twoWindows({ [LANG]: 'pt' });
    const heard: MirrorChange[] = [];
    a.subscribe((c) => heard.push(c));
    engine.full = true;
    const first = a.set(LANG, 'en');
    const second = a.set(LANG, 'es');
    await engine.flush();
    expect([await first, await second]).toEqual([false, false]);
    expect(a.get(LANG)).toBe('pt');
    expect(heard).toEqual([{ key: LANG, cause: 'rollback' }]);
    expect(aWin.callsMade()).toEqual([
      { cmd: 'store_set', args: { key: LANG, value: 'en' } },
      { cmd: 'store_set', args: { key: LANG, value: 'es' } },
    ]);
  });

  it('takes the welcome copy over the boot copy, except for keys with a write still on its way', async () => {
    const engine = new FakeEngine({ store: { [LANG]: 'pt', [SORT]: 'a' } });
    const win = engine.open();
    const mirror = win.page.mirror;
    const heard: MirrorChange[] = [];
    mirror.subscribe((c) => heard.push(c));
    engine.store.set(LANG, 'en'); // changed after the boot copy was made
    engine.store.set('velkor_stakeMode', '1');
    const queued = mirror.set(SORT, 'b');
    await engine.flush();
    expect(await queued).toBe(true);
    expect([mirror.get(LANG), mirror.get(SORT), mirror.get('velkor_stakeMode')]).toEqual(['en', 'b', '1']);
    expect(heard).toEqual([
      { key: LANG, cause: 'external' },
      { key: 'velkor_stakeMode', cause: 'external' },
    ]);
    expect(mirror.keys()).toEqual([LANG, SORT, 'velkor_stakeMode']);
  });

  it('forgets every key when another window clears the store', async () => {
    const { engine, aWin, b, heardByB } = await twoWindows({ [LANG]: 'en', [SORT]: 'x' });
    const cleared = aWin.page.bridge.invoke('store_clear');
    await engine.flush();
    expect(await cleared).toBe(true);
    expect(b.keys()).toEqual([]);
    expect(heardByB).toEqual([{ key: null, cause: 'external' }]);
  });

  it('empties its own mirror once the engine cleared the store at its request', async () => {
    const { engine, a, b, heardByB } = await twoWindows({ [LANG]: 'en' });
    const heardByA: MirrorChange[] = [];
    a.subscribe((c) => heardByA.push(c));
    const cleared = a.clear();
    expect(a.get(LANG)).toBe('en');
    await engine.flush();
    expect(await cleared).toBe(true);
    expect([a.keys(), b.keys(), heardByA, heardByB]).toEqual([[], [], [{ key: null, cause: 'external' }], [{ key: null, cause: 'external' }]]);
  });

  it('sends writes lost with the connection again, in the order made, before newer ones', async () => {
    const engine = new FakeEngine();
    const win = engine.open();
    await engine.flush();
    const mirror = win.page.mirror;
    const answers = [mirror.set(LANG, '1'), mirror.set(SORT, 'a')];
    win.disconnect(); // the engine had them, but the answers are lost
    answers.push(mirror.set(LANG, '2'));
    win.connect();
    await engine.flush();
    expect(await Promise.all(answers)).toEqual([true, true, true]);
    expect(win.callsMade().map((c) => c.args.value)).toEqual(['1', 'a', '1', 'a', '2']);
    expect([mirror.get(LANG), engine.store.get(LANG)]).toEqual(['2', '2']);
  });

  it.each([
    ['a key the engine keeps for itself', () => ['velkor_vol_123', 'x']],
    ['a value that is not text', () => [LANG, 5]],
  ])('refuses %s at once, sending and changing nothing', async (_, input) => {
    const engine = new FakeEngine({ store: { [LANG]: 'pt' } });
    const win = engine.open();
    await engine.flush();
    const [key, value] = input() as [string, string];
    await expect(win.page.mirror.set(key, value)).rejects.toEqual({ text: expect.stringMatching(/not writable from a page|must be a text/) });
    expect([win.page.mirror.get(LANG), win.page.mirror.get(key), engine.calls]).toEqual(['pt', key === LANG ? 'pt' : null, []]);
  });

  it('ignores a malformed change event', async () => {
    const { engine, aWin, b, heardByB } = await twoWindows({ [LANG]: 'pt' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    engine.broadcast('store:changed', { key: LANG, value: 7 }, aWin);
    engine.broadcast('store:changed', 'velkor_lang', aWin);
    await engine.flush();
    expect([b.get(LANG), heardByB]).toEqual(['pt', []]);
    warn.mockRestore();
  });
});
