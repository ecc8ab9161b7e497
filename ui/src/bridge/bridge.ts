import { createStore, type StoreApi } from 'zustand/vanilla';
import { applyMergePatch } from './merge-patch';
import {
  isPlainObject,
  parseEngineMessage,
  type BridgeError,
  type EngineMessage,
  type PageMessage,
  type WindowKind,
} from './protocol';
import type { Transport } from './transport';

export interface SliceState<T = unknown> {
  /** The page's copy of the slice; undefined until the first full copy after a subscription. */
  value: T | undefined;
  ready: boolean;
}

export interface WindowInfo {
  connected: boolean;
  label: string | null;
  kind: WindowKind | null;
}

export interface InvokeOptions {
  /** The command may run twice with the same outcome: a call lost with the connection is sent again. */
  resend?: boolean;
}

export interface Hello {
  route: string;
  label?: string;
}

/** The rejection of a call whose connection was lost before its answer came. */
export const kDisconnected: BridgeError = { text: 'the connection to the engine was lost before the answer' };

interface Call {
  id: number;
  text: string;
  resend: boolean;
  resolve(value: unknown): void;
  reject(error: BridgeError): void;
}

interface Slice {
  store: StoreApi<SliceState>;
  refs: number;
  lastSeq: number;
  /** Patches are ignored until the next full copy (after a subscription or a gap). */
  awaitingFull: boolean;
  /** Received but not yet shown: the slice's holders hear of it at the next frame. */
  pending?: SliceState;
}

/** Runs `show` when the page next draws; the bridge shows slice changes through it. */
export type FrameScheduler = (show: () => void) => void;

/** Shows every change at once (tests, and pages that do not draw). */
export const showAtOnce: FrameScheduler = (show) => show();

/**
 * Shows changes at the next animation frame, so a burst of slice messages arriving together re-renders once;
 * a window that draws no frames (hidden, minimised) still catches up within `latestMs`.
 */
export function showEachFrame(scope: Pick<Window, 'requestAnimationFrame'>, latestMs = 250): FrameScheduler {
  return (show) => {
    let shown = false;
    const once = () => {
      if (shown) return;
      shown = true;
      clearTimeout(timer);
      show();
    };
    const timer = setTimeout(once, latestMs);
    scope.requestAnimationFrame(once);
  };
}

type Listener = (payload: unknown) => void;

/** One page's end of the bridge: commands, events, the welcome and the slices it subscribes to. */
export class Bridge {
  readonly windowInfo = createStore<WindowInfo>(() => ({ connected: false, label: null, kind: null }));

  private open = false;
  private nextId = 1;
  private queue: Call[] = [];
  private inFlight = new Map<number, Call>();
  private events = new Map<string, Set<Listener>>();
  private welcomeListeners = new Set<(store: Record<string, string>) => void>();
  private slices = new Map<string, Slice>();
  private showScheduled = false;

  constructor(
    private readonly transport: Transport,
    private readonly hello: () => Hello,
    private readonly frame: FrameScheduler = showAtOnce,
  ) {}

  start(): void {
    this.transport.start({
      open: () => this.opened(),
      message: (text) => this.received(text),
      close: () => this.closed(),
    });
  }

  /** Runs `command` in the engine; calls made before the connection opens wait for it, in order. */
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}): Promise<T> {
    if (typeof command !== 'string' || command === '')
      return Promise.reject<T>({ text: 'invalid call: the command name must be a non-empty text' });
    if (!isPlainObject(args))
      return Promise.reject<T>({ text: `invalid args for command \`${command}\`: expected an object` });
    const id = this.nextId;
    let text: string;
    try {
      text = JSON.stringify({ t: 'call', id, cmd: command, args });
    } catch (e) {
      return Promise.reject<T>({ text: `invalid args for command \`${command}\`: ${(e as Error).message}` });
    }
    this.nextId += 1;
    return new Promise<T>((resolve, reject) => {
      const call: Call = { id, text, resend: options.resend === true, resolve: resolve as (v: unknown) => void, reject };
      if (this.open) this.sendCall(call);
      else this.queue.push(call);
    });
  }

  /** Listens to the engine's event `name` for this window. */
  on(name: string, handler: Listener): () => void {
    let set = this.events.get(name);
    if (!set) this.events.set(name, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  /** Hears every welcome's copy of the store mirror. */
  onWelcome(listener: (store: Record<string, string>) => void): () => void {
    this.welcomeListeners.add(listener);
    return () => {
      this.welcomeListeners.delete(listener);
    };
  }

  /** The store of slice `name`; it fills only while someone holds a subscription (`retain`). */
  slice<T = unknown>(name: string): StoreApi<SliceState<T>> {
    return this.sliceEntry(name).store as StoreApi<SliceState<T>>;
  }

  /** Subscribes to slice `name` while at least one holder retains it. */
  retain(name: string): void {
    const entry = this.sliceEntry(name);
    entry.refs += 1;
    if (entry.refs === 1) this.subscribe(name, entry);
  }

  release(name: string): void {
    const entry = this.slices.get(name);
    if (!entry || entry.refs === 0) return;
    entry.refs -= 1;
    if (entry.refs > 0) return;
    entry.awaitingFull = true;
    entry.pending = undefined;
    entry.store.setState({ value: undefined, ready: false });
    if (this.open) this.send({ t: 'unsub', slice: name });
  }

  private sliceEntry(name: string): Slice {
    if (typeof name !== 'string' || name === '') throw new Error('[bridge] a slice name must be a non-empty text');
    let entry = this.slices.get(name);
    if (!entry) {
      entry = { store: createStore<SliceState>(() => ({ value: undefined, ready: false })), refs: 0, lastSeq: 0, awaitingFull: true };
      this.slices.set(name, entry);
    }
    return entry;
  }

  private subscribe(name: string, entry: Slice): void {
    entry.awaitingFull = true;
    if (this.open) this.send({ t: 'sub', slice: name });
  }

  private send(message: PageMessage): void {
    this.transport.send(JSON.stringify(message));
  }

  private sendCall(call: Call): void {
    this.inFlight.set(call.id, call);
    this.transport.send(call.text);
  }

  private opened(): void {
    this.open = true;
    const hello = this.hello();
    this.send({ t: 'hello', route: hello.route, ...(hello.label ? { label: hello.label } : {}) });
    for (const [name, entry] of this.slices) if (entry.refs > 0) this.subscribe(name, entry);
    const queued = this.queue;
    this.queue = [];
    for (const call of queued) this.sendCall(call);
    this.windowInfo.setState({ connected: true });
  }

  private closed(): void {
    this.open = false;
    const again: Call[] = [];
    for (const call of this.inFlight.values()) {
      if (call.resend) again.push(call);
      else call.reject(kDisconnected);
    }
    this.inFlight.clear();
    // Nothing waits in the queue while connected: the calls to send again are the oldest.
    this.queue = again;
    this.windowInfo.setState({ connected: false });
  }

  private received(text: string): void {
    const message = parseEngineMessage(text);
    if (!message) {
      console.warn('[bridge] dropped a malformed engine message:', text.slice(0, 200));
      return;
    }
    switch (message.t) {
      case 'welcome':
        this.windowInfo.setState({ label: message.label, kind: message.kind });
        for (const listener of [...this.welcomeListeners]) guard(() => listener(message.store), 'welcome');
        return;
      case 'reply': {
        const call = this.inFlight.get(message.id);
        if (!call) return;
        this.inFlight.delete(message.id);
        if (message.ok) call.resolve(message.value);
        else call.reject(message.error);
        return;
      }
      case 'event':
        for (const handler of [...(this.events.get(message.name) ?? [])]) guard(() => handler(message.payload), message.name);
        return;
      case 'slice':
        this.sliceMessage(message);
        return;
    }
  }

  private sliceMessage(message: Extract<EngineMessage, { t: 'slice' }>): void {
    const entry = this.slices.get(message.slice);
    if (!entry || entry.refs === 0) return;
    if ('full' in message) {
      entry.lastSeq = message.seq;
      entry.awaitingFull = false;
      this.show(entry, { value: message.full, ready: true });
      return;
    }
    if (entry.awaitingFull) return;
    if (message.seq !== entry.lastSeq + 1) {
      entry.awaitingFull = true;
      this.send({ t: 'resync', slice: message.slice });
      return;
    }
    entry.lastSeq = message.seq;
    const shown = entry.pending ?? entry.store.getState();
    this.show(entry, { value: applyMergePatch(shown.value, message.patch), ready: shown.ready });
  }

  private show(entry: Slice, state: SliceState): void {
    entry.pending = state;
    if (this.showScheduled) return;
    this.showScheduled = true;
    this.frame(() => {
      this.showScheduled = false;
      for (const slice of this.slices.values()) {
        if (!slice.pending) continue;
        const next = slice.pending;
        slice.pending = undefined;
        slice.store.setState(next);
      }
    });
  }
}

function guard(run: () => void, what: string): void {
  try {
    run();
  } catch (e) {
    console.error(`[bridge] a handler of "${what}" failed:`, e);
  }
}
