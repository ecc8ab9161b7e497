// The messages of docs/bridge-protocol.md, and the checks that keep a malformed engine message out of the page.

/** A failure crossing the bridge: a catalogue key with its arguments where there is one, and always a text. */
export interface BridgeError {
  key?: string;
  args?: unknown[];
  text: string;
}

export type WindowKind = 'main' | 'ladder';

export type PageMessage =
  | { t: 'hello'; route: string; label?: string }
  | { t: 'call'; id: number; cmd: string; args: Record<string, unknown> }
  | { t: 'sub' | 'unsub' | 'resync'; slice: string };

export type EngineMessage =
  | { t: 'welcome'; label: string; kind: WindowKind; store: Record<string, string> }
  | { t: 'reply'; id: number; ok: true; value: unknown }
  | { t: 'reply'; id: number; ok: false; error: BridgeError }
  | { t: 'event'; name: string; payload: unknown }
  | { t: 'slice'; slice: string; seq: number; full: unknown }
  | { t: 'slice'; slice: string; seq: number; patch: unknown };

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Keeps only the text entries of a store copy; anything else is not a stored value. */
export function storeCopy(value: unknown): Record<string, string> | null {
  if (!isPlainObject(value)) return null;
  const out: Record<string, string> = {};
  for (const [key, text] of Object.entries(value)) if (typeof text === 'string') out[key] = text;
  return out;
}

/** Any rejection value in the bridge's error shape; a value that is not one becomes its text. */
export function toBridgeError(value: unknown): BridgeError {
  if (isPlainObject(value) && typeof value.text === 'string') {
    const error: BridgeError = { text: value.text };
    if (typeof value.key === 'string') error.key = value.key;
    if (Array.isArray(value.args)) error.args = value.args;
    return error;
  }
  if (value instanceof Error) return { text: value.message };
  return { text: String(value) };
}

const isSeq = (n: unknown): n is number => typeof n === 'number' && Number.isSafeInteger(n) && n >= 0;

/** The engine message in `text`, or null when it is not one (the caller drops it). */
export function parseEngineMessage(text: string): EngineMessage | null {
  let m: unknown;
  try {
    m = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(m)) return null;
  switch (m.t) {
    case 'welcome': {
      const store = storeCopy(m.store);
      if (typeof m.label !== 'string' || (m.kind !== 'main' && m.kind !== 'ladder') || !store) return null;
      return { t: 'welcome', label: m.label, kind: m.kind, store };
    }
    case 'reply':
      if (!isSeq(m.id)) return null;
      if (m.ok === true) return { t: 'reply', id: m.id, ok: true, value: m.value === undefined ? null : m.value };
      if (m.ok === false) return { t: 'reply', id: m.id, ok: false, error: toBridgeError(m.error) };
      return null;
    case 'event':
      if (typeof m.name !== 'string') return null;
      return { t: 'event', name: m.name, payload: m.payload === undefined ? null : m.payload };
    case 'slice':
      if (typeof m.slice !== 'string' || !isSeq(m.seq)) return null;
      if ('full' in m) return { t: 'slice', slice: m.slice, seq: m.seq, full: m.full };
      if ('patch' in m) return { t: 'slice', slice: m.slice, seq: m.seq, patch: m.patch };
      return null;
    default:
      return null;
  }
}
