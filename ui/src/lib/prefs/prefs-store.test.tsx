import { act, render } from '@testing-library/react';
import { FakeEngine } from '../../test/fake-engine';
import { PrefsStore, safeWrite, type PrefsBinding } from './prefs-store';

const KEY = 'velkor_ladder_session';

interface Session {
  ordersVisible: boolean;
  ordersHeight: number;
}

const kDefault: Session = { ordersVisible: true, ordersHeight: 150 };

function normalise(raw: unknown): Session {
  if (typeof raw === 'number') throw new Error('not a record');
  const r = (typeof raw === 'object' && raw !== null ? raw : {}) as Partial<Record<keyof Session, unknown>>;
  return {
    ordersVisible: typeof r.ordersVisible === 'boolean' ? r.ordersVisible : kDefault.ordersVisible,
    ordersHeight: typeof r.ordersHeight === 'number' ? Math.min(Math.max(r.ordersHeight, 60), 600) : kDefault.ordersHeight,
  };
}

/** A window with the record's store and one view bound to it. */
function windowWithView(engine: FakeEngine, route = '/ladder') {
  const win = engine.open(route);
  const prefs = PrefsStore<Session>(KEY, kDefault, normalise, win.prefs);
  const view: { binding?: PrefsBinding<Session>; renders: number } = { renders: 0 };
  function View() {
    view.binding = prefs.use();
    view.renders += 1;
    return null;
  }
  const mounted = render(<View />);
  return { win, prefs, shown: () => view.binding!.value, binding: () => view.binding!, mounted };
}

async function settle(engine: FakeEngine) {
  await act(() => engine.flush());
}

const stored = (engine: FakeEngine) => JSON.parse(engine.store.get(KEY) ?? 'null') as unknown;

describe('PrefsStore read', () => {
  it.each([
    ['nothing stored', undefined, kDefault],
    ['text that is not JSON', '{"ordersVisible": fal', kDefault],
    ['a value the normaliser rejects', '42', kDefault],
    ['an older record without some fields', '{"ordersHeight":200}', { ordersVisible: true, ordersHeight: 200 }],
    ['out-of-range and ill-typed fields', '{"ordersHeight":9000,"ordersVisible":"no"}', { ordersVisible: true, ordersHeight: 600 }],
  ])('%s reads as a complete record', async (_, text, record) => {
    const engine = new FakeEngine({ store: text === undefined ? {} : { [KEY]: text } });
    const win = engine.open();
    await engine.flush();
    expect(PrefsStore(KEY, kDefault, normalise, win.prefs).read()).toEqual(record);
  });

  it('parses only when the stored text changed, and falls back to the last good record on corrupt text', async () => {
    const engine = new FakeEngine({ store: { [KEY]: '{"ordersHeight":200}' } });
    const win = engine.open();
    await engine.flush();
    const parse = vi.fn(normalise);
    const prefs = PrefsStore(KEY, kDefault, parse, win.prefs);
    const first = prefs.read();
    expect(prefs.read()).toBe(first);
    expect(parse).toHaveBeenCalledTimes(1);
    void safeWrite(KEY, 'garbage', win.prefs);
    expect(prefs.read()).toEqual({ ordersVisible: true, ordersHeight: 200 });
    await engine.flush();
  });

  it('refuses a key that pages may not write', () => {
    expect(() => PrefsStore('velkor_vol_1', kDefault, normalise)).toThrow(/not writable/);
  });
});

describe('PrefsStore across windows', () => {
  it('reads a corrupt value as the default, and a save repairs it for every window', async () => {
    const engine = new FakeEngine({ store: { [KEY]: 'not json' } });
    const a = windowWithView(engine);
    const b = windowWithView(engine);
    await settle(engine);
    expect([a.shown(), b.shown()]).toEqual([kDefault, kDefault]);
    act(() => a.binding().update({ ordersHeight: 300 }));
    await settle(engine);
    expect(stored(engine)).toEqual({ ordersVisible: true, ordersHeight: 300 });
    expect(b.shown()).toEqual({ ordersVisible: true, ordersHeight: 300 });
  });

  it('refreshes the saving window at once and the others once the engine committed the save', async () => {
    const engine = new FakeEngine();
    const a = windowWithView(engine);
    const b = windowWithView(engine);
    await settle(engine);
    const events: string[] = [];
    a.win.events.addEventListener(`velkor:prefs:${KEY}`, (e) => events.push(e.type));
    act(() => a.prefs.save({ ordersVisible: false, ordersHeight: 5 }));
    expect(a.shown()).toEqual({ ordersVisible: false, ordersHeight: 60 });
    expect(events).toEqual([`velkor:prefs:${KEY}`]);
    expect(b.shown()).toEqual(kDefault);
    await settle(engine);
    expect(b.shown()).toEqual({ ordersVisible: false, ordersHeight: 60 });
  });

  it('keeps two quick updates from different controls', async () => {
    const engine = new FakeEngine();
    const a = windowWithView(engine);
    const b = windowWithView(engine);
    await settle(engine);
    const { update } = a.binding(); // both controls hold the binding of the same render
    act(() => {
      update({ ordersVisible: false });
      update({ ordersHeight: 222 });
    });
    await settle(engine);
    const both = { ordersVisible: false, ordersHeight: 222 };
    expect([stored(engine), a.shown(), b.shown()]).toEqual([both, both, both]);
  });

  it('keeps a save refused by a full store in the saving window only, until another window saves', async () => {
    const engine = new FakeEngine({ store: { [KEY]: '{"ordersHeight":100}' } });
    const a = windowWithView(engine);
    const b = windowWithView(engine);
    await settle(engine);
    engine.full = true;
    act(() => a.binding().update({ ordersHeight: 400 }));
    await settle(engine);
    act(() => {
      a.win.events.dispatchEvent(new Event('focus'));
      b.win.events.dispatchEvent(new Event('focus'));
    });
    expect(a.shown()).toEqual({ ordersVisible: true, ordersHeight: 400 });
    expect(a.win.page.mirror.get(KEY)).toBe('{"ordersHeight":100}');
    expect(b.shown()).toEqual({ ordersVisible: true, ordersHeight: 100 });
    expect(stored(engine)).toEqual({ ordersHeight: 100 });

    engine.full = false;
    act(() => b.binding().update({ ordersVisible: false }));
    await settle(engine);
    expect(a.shown()).toEqual({ ordersVisible: false, ordersHeight: 100 });
  });

  it('returns every bound view to the default when another window clears the store', async () => {
    const engine = new FakeEngine({ store: { [KEY]: '{"ordersHeight":100}' } });
    const a = windowWithView(engine);
    const b = windowWithView(engine);
    await settle(engine);
    engine.full = true;
    act(() => a.binding().update({ ordersVisible: false })); // an override, dropped by the clear too
    await settle(engine);
    const cleared = b.win.page.bridge.invoke('store_clear');
    await settle(engine);
    expect(await cleared).toBe(true);
    expect([a.shown(), b.shown()]).toEqual([kDefault, { ordersVisible: true, ordersHeight: 100 }]);
  });

  it('catches up on focus with a write it was not told about', async () => {
    const engine = new FakeEngine();
    const a = windowWithView(engine);
    await settle(engine);
    void safeWrite(KEY, '{"ordersHeight":77}', a.win.prefs);
    expect(a.shown()).toEqual(kDefault);
    act(() => a.win.events.dispatchEvent(new Event('focus')));
    expect(a.shown()).toEqual({ ordersVisible: true, ordersHeight: 77 });
    await settle(engine);
  });

  it('reset saves the default, and an unmounted view stops listening', async () => {
    const engine = new FakeEngine({ store: { [KEY]: '{"ordersHeight":100}' } });
    const a = windowWithView(engine);
    await settle(engine);
    act(() => a.binding().reset());
    await settle(engine);
    expect(stored(engine)).toEqual(kDefault);
    const remove = vi.spyOn(a.win.events, 'removeEventListener');
    a.mounted.unmount();
    expect(remove.mock.calls.map(([type]) => type).sort()).toEqual(['focus', `velkor:prefs:${KEY}`]);
  });
});
