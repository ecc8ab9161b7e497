import { useMemo, useSyncExternalStore } from 'react';
import { kPageKeys, storeMirror, type MirrorChange, type StoreMirror } from '../../bridge';

/** Where a preference lives: the window's store mirror and the target of its window events. */
export interface PrefsWindow {
  mirror(): StoreMirror;
  events(): EventTarget;
}

const thisWindow: PrefsWindow = { mirror: storeMirror, events: () => window };

export interface PrefsBinding<T> {
  value: T;
  /** Saves the record as `read` returns it now with `partial`'s fields laid over it. */
  update(partial: Partial<T>): void;
  /** Saves the default record. */
  reset(): void;
}

export interface PrefsStore<T> {
  readonly key: string;
  readonly eventName: string;
  /** The current record; never throws (a corrupt stored value reads as the last good or the default). */
  read(): T;
  /** Normalises, stores, and announces `record`; a refused write leaves it as this window's override. */
  save(record: T): void;
  /** A view's live binding, refreshed by saves in this window, changes from other windows and focus. */
  use(): PrefsBinding<T>;
}

/** Writes a page-owned key: true once stored, false when the store was full even after the engine's sweep. */
export function safeWrite(key: string, text: string, page: PrefsWindow = thisWindow): Promise<boolean> {
  return page.mirror().set(key, text);
}

/**
 * A preference record stored as JSON text under `key`. `normalise` turns any parsed value (undefined when the
 * key is absent) into a complete, valid record, and may throw on what it cannot read.
 */
export function PrefsStore<T>(
  key: string,
  defaultRecord: T,
  normalise: (raw: unknown) => T,
  page: PrefsWindow = thisWindow,
): PrefsStore<T> {
  if (!kPageKeys.has(key)) throw new Error(`PrefsStore: key ${key} is not writable from a page`);
  const eventName = `velkor:prefs:${key}`;
  let cacheValid = false;
  let cacheRaw: string | null = null;
  let cached = defaultRecord;
  let override: { record: T } | null = null;
  let generation = 0;
  let mirror: StoreMirror | null = null;
  let unsubscribe = () => {};
  const listeners = new Set<() => void>();

  // Binds to the window's mirror on first use, and again if the page's bridge was replaced (tests do).
  const attached = (): StoreMirror => {
    const now = page.mirror();
    if (now === mirror) return now;
    unsubscribe();
    mirror = now;
    cacheValid = false;
    cached = defaultRecord;
    override = null;
    unsubscribe = now.subscribe((change: MirrorChange) => {
      if (change.key !== null && change.key !== key) return;
      if (change.cause === 'external') override = null;
      cacheValid = false;
      for (const listener of [...listeners]) listener();
    });
    return now;
  };

  const read = (): T => {
    let raw: string | null;
    try {
      const m = attached();
      if (override) return override.record;
      raw = m.get(key);
    } catch (e) {
      console.warn(`[prefs] ${key} could not be read:`, e);
      return cached;
    }
    if (cacheValid && raw === cacheRaw) return cached;
    cacheValid = true;
    cacheRaw = raw;
    try {
      cached = normalise(raw === null ? undefined : JSON.parse(raw));
    } catch {
      // Keep the last good record (or the default): a corrupt value never reaches a view.
    }
    return cached;
  };

  const save = (record: T): void => {
    let normal: T;
    let text: string;
    let m: StoreMirror;
    try {
      normal = normalise(record);
      text = JSON.stringify(normal);
      m = attached();
    } catch (e) {
      console.warn(`[prefs] ${key} was not saved:`, e);
      return;
    }
    const mine = ++generation;
    override = null;
    m.set(key, text, (stored) => {
      // Only the newest save decides the override; an older answer is superseded by it.
      if (mine === generation && !stored) override = { record: normal };
    }).catch(() => undefined);
    cacheValid = false;
    read();
    try {
      page.events().dispatchEvent(new Event(eventName));
    } catch {
      // A failed announcement changes nothing stored; views catch up on focus.
    }
  };

  const update = (partial: Partial<T>): void => save({ ...read(), ...partial });
  const reset = (): void => save(defaultRecord);

  const subscribe = (onChange: () => void): (() => void) => {
    const events = page.events();
    attached();
    events.addEventListener(eventName, onChange);
    events.addEventListener('focus', onChange);
    listeners.add(onChange);
    return () => {
      events.removeEventListener(eventName, onChange);
      events.removeEventListener('focus', onChange);
      listeners.delete(onChange);
    };
  };

  return {
    key,
    eventName,
    read,
    save,
    use() {
      const value = useSyncExternalStore(subscribe, read);
      return useMemo(() => ({ value, update, reset }), [value]);
    },
  };
}
