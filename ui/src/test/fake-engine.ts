// An engine in memory that speaks the bridge protocol to any number of page windows. It holds the store
// (page-owned keys, the "store full" refusal, change events to the other windows) and answers only the
// commands a test gives it: any other call is a surprise that fails the test.
import { Bridge } from '../bridge/bridge';
import { installPage, type Page } from '../bridge/page';
import { type BridgeError, type PageMessage, type WindowKind } from '../bridge/protocol';
import { kPageKeys, StoreMirror } from '../bridge/store-mirror';
import type { Transport, TransportHandlers } from '../bridge/transport';
import type { PrefsWindow } from '../lib/prefs/prefs-store';
import { surprise } from './surprises';

export type CommandHandler = (args: Record<string, unknown>, from: FakeWindow) => unknown;

/** Throw one of these from a command handler to fail the call with that error. */
export class Refusal {
  constructor(readonly error: BridgeError) {}
}

const kMirrored = (key: string) => kPageKeys.has(key) || key === 'velkor_stakeMode';

export class FakeEngine {
  /** The durable store: every key, mirrored or not. */
  readonly store: Map<string, string>;
  /** While true, `store_set` finds the store full (even after the sweep) and answers false. */
  full = false;
  /** Every call the engine received, in order. */
  readonly calls: { label: string; cmd: string; args: Record<string, unknown> }[] = [];
  private readonly outbox: (() => void)[] = [];
  private readonly windows: FakeWindow[] = [];
  private readonly commands: Record<string, CommandHandler>;
  private labels = 0;

  constructor(options: { store?: Record<string, string>; commands?: Record<string, CommandHandler> } = {}) {
    this.store = new Map(Object.entries(options.store ?? {}));
    this.commands = { ...storeCommands(this), ...options.commands };
  }

  /** Opens a page window on `route`: its bridge and mirror start from a boot copy of the store. */
  open(route = '/', kind: WindowKind = 'main'): FakeWindow {
    const label = kind === 'main' && !this.windows.some((w) => w.label === 'main') ? 'main' : `${kind}-${++this.labels}`;
    const win = new FakeWindow(this, label, kind, route);
    this.windows.push(win);
    return win;
  }

  /** Opens a window and makes it this page's bridge (for views that use the page's own bridge). */
  install(route = '/'): FakeWindow {
    const win = this.open(route);
    installPage(win.page);
    return win;
  }

  /** Delivers every queued engine → page message, letting the page's promise chains run in between. */
  async flush(): Promise<void> {
    for (let idle = 0; idle < 10; ) {
      const next = this.outbox.shift();
      if (next) {
        next();
        idle = 0;
      } else idle += 1;
      await Promise.resolve();
    }
  }

  mirrorCopy(): Record<string, string> {
    const copy: Record<string, string> = {};
    for (const [key, value] of this.store) if (kMirrored(key)) copy[key] = value;
    return copy;
  }

  /** Sends the event to every connected window but `except`. */
  broadcast(name: string, payload: unknown, except: FakeWindow | null): void {
    for (const win of this.windows) if (win !== except && win.connected) win.emit(name, payload);
  }

  deliver(run: () => void): void {
    this.outbox.push(run);
  }

  received(win: FakeWindow, message: PageMessage): void {
    switch (message.t) {
      case 'hello':
        win.hellos.push(message);
        win.send({ t: 'welcome', label: win.label, kind: win.kind, store: this.mirrorCopy() });
        return;
      case 'call':
        this.call(win, message);
        return;
      case 'sub':
        win.subscribed.add(message.slice);
        if (!(message.slice in win.slices)) surprise(`${win.label} subscribed to unknown slice ${message.slice}`);
        win.seq[message.slice] = 0;
        win.pushSlice(message.slice);
        return;
      case 'unsub':
        win.subscribed.delete(message.slice);
        return;
      case 'resync':
        win.pushSlice(message.slice);
        return;
    }
  }

  private call(win: FakeWindow, message: Extract<PageMessage, { t: 'call' }>): void {
    this.calls.push({ label: win.label, cmd: message.cmd, args: message.args });
    const reply = (body: object) => win.send({ t: 'reply', id: message.id, ...body });
    const handler = Object.prototype.hasOwnProperty.call(this.commands, message.cmd) ? this.commands[message.cmd] : undefined;
    if (!handler) {
      surprise(`${win.label} called ${message.cmd} ${JSON.stringify(message.args)}`);
      reply({ ok: false, error: { text: `command ${message.cmd} not found` } });
      return;
    }
    try {
      const value = handler(message.args, win);
      reply({ ok: true, value: value === undefined ? null : value });
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      reply({ ok: false, error: e.error });
    }
  }
}

function requireText(cmd: string, args: Record<string, unknown>, key: string): string {
  if (!(key in args)) throw new Refusal({ text: `invalid args \`${key}\` for command \`${cmd}\`: missing required key ${key}` });
  if (typeof args[key] !== 'string') throw new Refusal({ text: `invalid args \`${key}\` for command \`${cmd}\`: expected text` });
  return args[key] as string;
}

function writableKey(cmd: string, args: Record<string, unknown>): string {
  const key = requireText(cmd, args, 'key');
  if (!kPageKeys.has(key)) throw new Refusal({ text: `key ${key} is not writable from a page` });
  return key;
}

function storeCommands(engine: FakeEngine): Record<string, CommandHandler> {
  return {
    store_set(args, from) {
      const key = writableKey('store_set', args);
      const value = requireText('store_set', args, 'value');
      if (engine.full) return false;
      engine.store.set(key, value);
      engine.broadcast('store:changed', { key, value }, from);
      return true;
    },
    store_remove(args, from) {
      const key = writableKey('store_remove', args);
      engine.store.delete(key);
      engine.broadcast('store:changed', { key, value: null }, from);
      return true;
    },
    store_clear(_args, from) {
      if (from.kind !== 'main') throw new Refusal({ text: 'command store_clear not allowed in this window' });
      engine.store.clear();
      engine.broadcast('store:changed', { key: null, value: null }, from);
      return true;
    },
  };
}

/** One page window: its transport, its bridge and mirror, and its own target for window events. */
export class FakeWindow {
  readonly page: Page;
  readonly events = new EventTarget();
  readonly prefs: PrefsWindow;
  readonly hellos: PageMessage[] = [];
  readonly subscribed = new Set<string>();
  /** The values of the slices this window may subscribe to. */
  readonly slices: Record<string, unknown> = {};
  readonly seq: Record<string, number> = {};
  connected = false;
  private handlers: TransportHandlers | null = null;

  constructor(
    private readonly engine: FakeEngine,
    readonly label: string,
    readonly kind: WindowKind,
    route: string,
  ) {
    const transport: Transport = {
      start: (handlers) => {
        this.handlers = handlers;
        this.connect();
      },
      send: (text) => {
        if (!this.connected) surprise(`${label} sent while disconnected: ${text}`);
        else engine.received(this, JSON.parse(text) as PageMessage);
      },
    };
    const bridge = new Bridge(transport, () => ({ route }));
    this.page = { bridge, mirror: new StoreMirror(bridge, engine.mirrorCopy()) };
    this.prefs = { mirror: () => this.page.mirror, events: () => this.events };
    bridge.start();
  }

  /** Opens the connection (after the next flush). */
  connect(): void {
    this.engine.deliver(() => {
      this.connected = true;
      this.handlers!.open();
    });
  }

  /** Drops the connection at once: messages still queued for this window are lost with it. */
  disconnect(): void {
    this.connected = false;
    this.subscribed.clear();
    this.handlers!.close();
  }

  send(message: object): void {
    const text = JSON.stringify(message);
    this.engine.deliver(() => {
      if (this.connected) this.handlers!.message(text);
    });
  }

  emit(name: string, payload: unknown): void {
    this.send({ t: 'event', name, payload });
  }

  /** Publishes a slice's new value: a full copy to a subscribed window. */
  setSlice(name: string, value: unknown): void {
    this.slices[name] = value;
    if (this.subscribed.has(name)) this.pushSlice(name);
  }

  pushSlice(name: string): void {
    this.seq[name] = (this.seq[name] ?? 0) + 1;
    this.send({ t: 'slice', slice: name, seq: this.seq[name], full: this.slices[name] ?? null });
  }

  /** The calls this window made, as `cmd` and args. */
  callsMade(): { cmd: string; args: Record<string, unknown> }[] {
    return this.engine.calls.filter((c) => c.label === this.label).map(({ cmd, args }) => ({ cmd, args }));
  }
}
