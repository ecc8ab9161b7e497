import { ScriptedTransport } from '../test/scripted-transport';
import { Bridge, kDisconnected, showEachFrame } from './bridge';

function setup(route = '/markets') {
  const transport = new ScriptedTransport();
  const bridge = new Bridge(transport, () => ({ route }));
  bridge.start();
  return { transport, bridge };
}

/** Lets settled promises run their callbacks. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function track<T>(promise: Promise<T>) {
  const state: { value?: T; error?: unknown; done: boolean } = { done: false };
  promise.then(
    (value) => Object.assign(state, { value, done: true }),
    (error) => Object.assign(state, { error, done: true }),
  );
  return state;
}

describe('Bridge calls', () => {
  it('holds calls until connected, then says hello and sends them in order', () => {
    const { transport, bridge } = setup();
    void bridge.invoke('a', { n: 1 });
    void bridge.invoke('b');
    expect(transport.take()).toEqual([]);
    transport.open();
    expect(transport.take()).toEqual([
      { t: 'hello', route: '/markets' },
      { t: 'call', id: 1, cmd: 'a', args: { n: 1 } },
      { t: 'call', id: 2, cmd: 'b', args: {} },
    ]);
  });

  it('routes each reply to its call, whatever the order, and ignores unknown or malformed answers', async () => {
    const { transport, bridge } = setup();
    transport.open();
    const first = track(bridge.invoke('first'));
    const second = track(bridge.invoke('second'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    transport.receive({ t: 'reply', id: 99, ok: true, value: 'nobody asked' });
    transport.receive('not json');
    transport.receive({ t: 'reply', ok: true, value: 'no id' });
    transport.receive({ t: 'shout' });
    transport.receive({ t: 'reply', id: 2, ok: true, value: { two: 2 } });
    transport.receive({ t: 'reply', id: 1, ok: true });
    await settle();
    expect(second).toEqual({ value: { two: 2 }, done: true });
    expect(first).toEqual({ value: null, done: true });
    expect(warn).toHaveBeenCalledTimes(3);
    warn.mockRestore();
  });

  it.each([
    ['a catalogue error', { key: 'assinatura.naoArmada', args: [1], text: 'chave não armada' }, { key: 'assinatura.naoArmada', args: [1], text: 'chave não armada' }],
    ['a literal text', { text: 'tokens inválidos' }, { text: 'tokens inválidos' }],
    ['an error without the shape', 'boom', { text: 'boom' }],
  ])('rejects a failed call with the error shape: %s', async (_, error, expected) => {
    const { transport, bridge } = setup();
    transport.open();
    const call = track(bridge.invoke('x'));
    transport.receive({ t: 'reply', id: 1, ok: false, error });
    await settle();
    expect(call.error).toEqual(expected);
  });

  it.each([
    ['an empty command name', '', {}],
    ['arguments that are not an object', 'x', [1, 2]],
    ['arguments that are not JSON', 'x', { n: BigInt(1) }],
  ])('refuses %s at once and sends nothing', async (_, command, args) => {
    const { transport, bridge } = setup();
    transport.open();
    transport.take();
    const call = track(bridge.invoke(command, args as Record<string, unknown>));
    await settle();
    expect(call.error).toEqual({ text: expect.stringMatching(/^invalid (call|args)/) });
    expect(transport.take()).toEqual([]);
    void bridge.invoke('next');
    expect(transport.take()).toEqual([{ t: 'call', id: 1, cmd: 'next', args: {} }]);
  });

  it('on a lost connection fails the calls in flight, resends the repeatable ones first, and says hello again', async () => {
    const { transport, bridge } = setup();
    transport.open();
    const once = track(bridge.invoke('place_order', { n: 1 }));
    const again = track(bridge.invoke('store_set', { key: 'k', value: 'v' }, { resend: true }));
    transport.take();
    transport.close();
    const later = track(bridge.invoke('later'));
    await settle();
    expect(once.error).toEqual(kDisconnected);
    expect(again.done).toBe(false);
    transport.open();
    expect(transport.take()).toEqual([
      { t: 'hello', route: '/markets' },
      { t: 'call', id: 2, cmd: 'store_set', args: { key: 'k', value: 'v' } },
      { t: 'call', id: 3, cmd: 'later', args: {} },
    ]);
    transport.receive({ t: 'reply', id: 2, ok: true, value: true });
    transport.receive({ t: 'reply', id: 3, ok: true, value: 3 });
    await settle();
    expect([again.value, later.value]).toEqual([true, 3]);
  });
});

describe('Bridge events and welcome', () => {
  it('delivers events to their listeners until unsubscribed; a failing listener does not stop the others', () => {
    const { transport, bridge } = setup();
    transport.open();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const heard: unknown[] = [];
    bridge.on('tick', () => {
      throw new Error('listener bug');
    });
    const off = bridge.on('tick', (p) => heard.push(p));
    bridge.on('other', (p) => heard.push(['other', p]));
    transport.receive({ t: 'event', name: 'tick', payload: 1 });
    off();
    transport.receive({ t: 'event', name: 'tick', payload: 2 });
    expect(heard).toEqual([1]);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });

  it('records the label and kind from the welcome and follows the connection', () => {
    const { transport, bridge } = setup();
    const store: Record<string, string>[] = [];
    bridge.onWelcome((s) => store.push(s));
    expect(bridge.windowInfo.getState()).toEqual({ connected: false, label: null, kind: null });
    transport.open();
    transport.receive({ t: 'welcome', label: 'ladder-3', kind: 'ladder', store: { velkor_lang: '{"lang":"en"}', junk: 5 } });
    expect(bridge.windowInfo.getState()).toEqual({ connected: true, label: 'ladder-3', kind: 'ladder' });
    expect(store).toEqual([{ velkor_lang: '{"lang":"en"}' }]);
    transport.close();
    expect(bridge.windowInfo.getState().connected).toBe(false);
  });
});

describe('Bridge slices', () => {
  type Step = object | 'close' | 'open';

  // Each case: the engine's messages for slice "book" after the page subscribed, the value the page ends
  // with, and what the page sent after its `sub`.
  it.each<[string, Step[], unknown, object[]]>([
    ['a full copy then patches in sequence', [{ seq: 1, full: { a: 1, b: { c: 2 } } }, { seq: 2, patch: { a: 3 } }, { seq: 3, patch: { b: { c: null, d: 4 } } }], { a: 3, b: { d: 4 } }, []],
    ['patches before the first full copy are ignored', [{ seq: 2, patch: { a: 9 } }, { seq: 1, full: { a: 1 } }], { a: 1 }, []],
    [
      'a gap asks once for a full copy and ignores patches until it comes',
      [{ seq: 1, full: { a: 1 } }, { seq: 3, patch: { a: 3 } }, { seq: 4, patch: { a: 4 } }, { seq: 5, full: { a: 5 } }, { seq: 6, patch: { b: 6 } }],
      { a: 5, b: 6 },
      [{ t: 'resync', slice: 'book' }],
    ],
    ['a repeated sequence number is a gap', [{ seq: 1, full: { a: 1 } }, { seq: 2, patch: { a: 2 } }, { seq: 2, patch: { a: 7 } }], { a: 2 }, [{ t: 'resync', slice: 'book' }]],
    [
      'a reconnection subscribes again and waits for the full copy',
      [{ seq: 1, full: { a: 1 } }, 'close', 'open', { seq: 2, patch: { a: 2 } }, { seq: 1, full: { a: 10 } }, { seq: 2, patch: { b: 2 } }],
      { a: 10, b: 2 },
      [{ t: 'hello', route: '/markets' }, { t: 'sub', slice: 'book' }],
    ],
  ])('%s', (_, steps, value, sentAfter) => {
    const { transport, bridge } = setup();
    transport.open();
    bridge.retain('book');
    expect(transport.take()).toEqual([{ t: 'hello', route: '/markets' }, { t: 'sub', slice: 'book' }]);
    for (const step of steps) {
      if (step === 'close') transport.close();
      else if (step === 'open') transport.open();
      else transport.receive({ t: 'slice', slice: 'book', ...step });
    }
    expect(bridge.slice('book').getState()).toEqual({ value, ready: true });
    expect(transport.take()).toEqual(sentAfter);
  });

  it('subscribes once for many holders, unsubscribes with the last, and ignores slices nobody holds', () => {
    const { transport, bridge } = setup();
    bridge.retain('book');
    transport.open();
    bridge.retain('book');
    expect(transport.take()).toEqual([{ t: 'hello', route: '/markets' }, { t: 'sub', slice: 'book' }]);
    transport.receive({ t: 'slice', slice: 'book', seq: 1, full: 1 });
    transport.receive({ t: 'slice', slice: 'orders', seq: 1, full: ['stray'] });
    bridge.release('book');
    expect(transport.take()).toEqual([]);
    bridge.release('book');
    bridge.release('book');
    expect(transport.take()).toEqual([{ t: 'unsub', slice: 'book' }]);
    expect(bridge.slice('book').getState()).toEqual({ value: undefined, ready: false });
    expect(bridge.slice('orders').getState()).toEqual({ value: undefined, ready: false });
    transport.receive({ t: 'slice', slice: 'book', seq: 2, full: 2 });
    expect(bridge.slice('book').getState().value).toBeUndefined();
  });

  it('shows a burst of slice messages once per frame, in order, and drops what a released slice had pending', () => {
    const frames: Array<() => void> = [];
    const transport = new ScriptedTransport();
    const bridge = new Bridge(transport, () => ({ route: '/ladder' }), (show) => frames.push(show));
    bridge.start();
    transport.open();
    bridge.retain('book');
    bridge.retain('grafico');
    const seen: unknown[] = [];
    bridge.slice('book').subscribe((state) => seen.push(state.value));
    transport.receive({ t: 'slice', slice: 'book', seq: 1, full: { a: 1 } });
    transport.receive({ t: 'slice', slice: 'book', seq: 2, patch: { a: 2, b: 1 } });
    transport.receive({ t: 'slice', slice: 'grafico', seq: 1, full: { x: 1 } });
    transport.receive({ t: 'slice', slice: 'book', seq: 3, patch: { b: null } });
    expect(frames).toHaveLength(1);
    expect(bridge.slice('book').getState().ready).toBe(false);
    frames.shift()!();
    expect(seen).toEqual([{ a: 2 }]);
    expect(bridge.slice('grafico').getState()).toEqual({ value: { x: 1 }, ready: true });

    transport.receive({ t: 'slice', slice: 'book', seq: 4, patch: { a: 3 } });
    bridge.release('book');
    frames.shift()!();
    expect(bridge.slice('book').getState()).toEqual({ value: undefined, ready: false });
  });

  it('catches up without animation frames (a hidden window) within its latest delay', () => {
    vi.useFakeTimers();
    try {
      const show = vi.fn();
      showEachFrame({ requestAnimationFrame: () => 0 }, 250)(show);
      vi.advanceTimersByTime(249);
      expect(show).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(show).toHaveBeenCalledTimes(1);
      let frame: FrameRequestCallback = () => {};
      const shown = vi.fn();
      showEachFrame({ requestAnimationFrame: (run) => ((frame = run), 0) }, 250)(shown);
      frame(0);
      vi.advanceTimersByTime(500);
      expect(shown).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
