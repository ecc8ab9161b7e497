import type { Bridge } from './bridge';
import { isPlainObject, toBridgeError, type BridgeError } from './protocol';

/** The keys a page may write; the engine refuses every other key. */
export const kPageKeys: ReadonlySet<string> = new Set([
  'velkor_theme',
  'velkor_lang',
  'velkor_terms',
  'velkor_terms_lang',
  'velkor_markets_sort',
  'velkor_market_favorites',
  'velkor_markets_skin',
  'velkor_ladder_skin',
  'velkor_ladder_layout',
  'velkor_ladder_shortcuts',
  'velkor_ladder_session',
]);

/**
 * Why the mirror's value of a key changed without this page writing it: `external` for a change another
 * window committed (or one a welcome revealed), `rollback` when the engine refused this page's write.
 * `key` null: the whole store was cleared.
 */
export type MirrorChange = { key: string | null; cause: 'external' | 'rollback' };

interface Write {
  value: string | null;
}

/**
 * The page's synchronous copy of the stored keys. Reads never wait; a write shows at once and reaches the
 * engine in the order made; a refused write rolls back to the engine's value.
 */
export class StoreMirror {
  /** What the engine holds, as last heard. */
  private committed: Map<string, string>;
  /** Writes sent and not yet answered, oldest first; the newest one is what the page sees. */
  private pending = new Map<string, Write[]>();
  private listeners = new Set<(change: MirrorChange) => void>();

  constructor(
    private readonly bridge: Bridge,
    boot: Record<string, string>,
  ) {
    this.committed = new Map(Object.entries(boot));
    bridge.onWelcome((store) => this.welcome(store));
    bridge.on('store:changed', (payload) => this.changedElsewhere(payload));
  }

  get(key: string): string | null {
    const writes = this.pending.get(key);
    if (writes?.length) return writes[writes.length - 1].value;
    return this.committed.get(key) ?? null;
  }

  keys(): string[] {
    const keys = new Set(this.committed.keys());
    for (const [key, writes] of this.pending) if (writes.length) keys.add(key);
    return [...keys].filter((key) => this.get(key) !== null).sort();
  }

  /** Stores `value` under `key`: true once the engine has stored it, false when it refused (store full). */
  set(key: string, value: string, settled?: (stored: boolean) => void): Promise<boolean> {
    if (typeof value !== 'string') return Promise.reject<boolean>({ text: `the value for key ${key} must be a text` });
    return this.write(key, value, settled);
  }

  remove(key: string, settled?: (stored: boolean) => void): Promise<boolean> {
    return this.write(key, null, settled);
  }

  /**
   * Clears the whole store (main window only). Waits for the engine: the mirror empties only once it has
   * cleared, and this window's views hear it like a clear from another window.
   */
  clear(): Promise<boolean> {
    return this.bridge.invoke('store_clear').then(
      (answer) => {
        if (answer !== true) return false;
        this.committed.clear();
        this.announce({ key: null, cause: 'external' });
        return true;
      },
      (error: unknown) => {
        console.warn('[storage] the store was not cleared:', toBridgeError(error).text);
        return false;
      },
    );
  }

  /** Hears changes this page did not make; never the page's own writes. */
  subscribe(listener: (change: MirrorChange) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** `settled` runs when the answer comes, before any rollback is announced. */
  private write(key: string, value: string | null, settled?: (stored: boolean) => void): Promise<boolean> {
    if (typeof key !== 'string' || !kPageKeys.has(key))
      return Promise.reject<boolean>({ text: `key ${String(key)} is not writable from a page` } satisfies BridgeError);
    const write: Write = { value };
    const writes = this.pending.get(key) ?? [];
    writes.push(write);
    this.pending.set(key, writes);
    const call =
      value === null
        ? this.bridge.invoke('store_remove', { key }, { resend: true })
        : this.bridge.invoke('store_set', { key, value }, { resend: true });
    return call.then(
      (answer) => this.settle(key, write, answer === true, settled),
      (error: unknown) => {
        console.warn(`[storage] the write of ${key} failed:`, toBridgeError(error).text);
        return this.settle(key, write, false, settled);
      },
    );
  }

  private settle(key: string, write: Write, stored: boolean, settled?: (stored: boolean) => void): boolean {
    const before = this.get(key);
    const writes = this.pending.get(key) ?? [];
    const at = writes.indexOf(write);
    if (at >= 0) writes.splice(at, 1);
    if (!writes.length) this.pending.delete(key);
    if (stored) {
      if (write.value === null) this.committed.delete(key);
      else this.committed.set(key, write.value);
    }
    if (settled) {
      try {
        settled(stored);
      } catch (e) {
        console.error(`[storage] a write callback of ${key} failed:`, e);
      }
    }
    if (this.get(key) !== before) this.announce({ key, cause: 'rollback' });
    return stored;
  }

  private welcome(store: Record<string, string>): void {
    const changed = new Set<string>();
    for (const [key, value] of this.committed) if (store[key] !== value) changed.add(key);
    for (const [key, value] of Object.entries(store)) if (this.committed.get(key) !== value) changed.add(key);
    this.committed = new Map(Object.entries(store));
    for (const key of changed) if (!this.pending.has(key)) this.announce({ key, cause: 'external' });
  }

  private changedElsewhere(payload: unknown): void {
    if (!isPlainObject(payload)) return;
    const { key, value } = payload;
    if (key === null) {
      this.committed.clear();
      this.announce({ key: null, cause: 'external' });
      return;
    }
    if (typeof key !== 'string' || (value !== null && typeof value !== 'string')) {
      console.warn('[storage] dropped a malformed store:changed event');
      return;
    }
    if (value === null) this.committed.delete(key);
    else this.committed.set(key, value);
    this.announce({ key, cause: 'external' });
  }

  private announce(change: MirrorChange): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(change);
      } catch (e) {
        console.error('[storage] a change listener failed:', e);
      }
    }
  }
}
