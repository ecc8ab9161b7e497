// The ladder shortcut record (`velkor_ladder_shortcuts`), key naming and the display form of a key.
import { PrefsStore, type PrefsBinding } from '../prefs/prefs-store';

export type ShortcutAction =
  | 'cancelAll' | 'cancelBack' | 'cancelLay' | 'closeMarket' | 'center' | 'centerAll' | 'toggleStakeMode'
  | 'invertOdds' | 'openSettings';

/** The actions in firing order: when two share a key, the first of this list runs. */
export const kShortcutActions: readonly ShortcutAction[] = [
  'cancelAll', 'cancelBack', 'cancelLay', 'closeMarket', 'center', 'centerAll', 'toggleStakeMode', 'invertOdds',
  'openSettings',
];

/** Actions that send orders to the exchange. */
export const kOrderActions: ReadonlySet<ShortcutAction> = new Set(['closeMarket']);

export interface LadderShortcuts {
  enabled: boolean;
  digitsSelectStake: boolean;
  /** One key string per action; "" means no key. */
  keys: Record<ShortcutAction, string>;
}

export const kDefaultKeys: Readonly<Record<ShortcutAction, string>> = Object.freeze({
  cancelAll: 'Delete',
  cancelBack: 'B',
  cancelLay: 'L',
  closeMarket: 'Shift+F',
  center: 'C',
  centerAll: 'Shift+C',
  toggleStakeMode: 'M',
  invertOdds: 'I',
  openSettings: ',',
});

export const kDefaultShortcuts: Readonly<LadderShortcuts> = Object.freeze({
  enabled: true,
  digitsSelectStake: true,
  keys: { ...kDefaultKeys },
});

/** A stored text (an empty one too) is kept per action; a missing or ill-typed one takes the default key. */
export function normaliseShortcuts(raw: unknown): LadderShortcuts {
  const r = typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const stored = typeof r.keys === 'object' && r.keys !== null && !Array.isArray(r.keys) ? (r.keys as Record<string, unknown>) : {};
  const keys = { ...kDefaultKeys };
  for (const action of kShortcutActions) {
    const key = stored[action];
    if (Object.prototype.hasOwnProperty.call(stored, action) && typeof key === 'string') keys[action] = key;
  }
  return { enabled: r.enabled !== false, digitsSelectStake: r.digitsSelectStake !== false, keys };
}

const kModifierKeys: ReadonlySet<string> = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS', 'Hyper', 'Super']);
const kModifiers = ['Ctrl', 'Alt', 'Shift', 'Cmd'] as const;

/**
 * A key press as "Ctrl+Alt+Shift+Cmd+<key>" (modifiers in that order, when held): a single character upper-cased,
 * the space bar "Space", other keys by name. A modifier alone, or a press with no usable key, gives null.
 */
export function keyNameOf(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>): string | null {
  const { key } = e;
  if (typeof key !== 'string' || key === '' || kModifierKeys.has(key) || key === 'Dead' || key === 'Unidentified' || key === 'Process') return null;
  const name = key === ' ' ? 'Space' : [...key].length === 1 ? key.toUpperCase() : key;
  const held = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Cmd'].filter(Boolean);
  return [...held, name].join('+');
}

/** The first action, in firing order, whose key is `name`; null when none (or `name` is empty). */
export function actionForKey(keys: Record<ShortcutAction, string>, name: string | null): ShortcutAction | null {
  if (!name) return null;
  return kShortcutActions.find((action) => keys[action] === name) ?? null;
}

/** Actions whose key is also the key of another action. */
export function conflictingActions(keys: Record<ShortcutAction, string>): Set<ShortcutAction> {
  const clash = new Set<ShortcutAction>();
  for (const a of kShortcutActions)
    for (const b of kShortcutActions) if (a !== b && keys[a] !== '' && keys[a] === keys[b]) clash.add(a);
  return clash;
}

/** Splits a key string into its modifiers and its key (a key may itself be "+"). */
export function keyParts(name: string): string[] {
  const parts: string[] = [];
  let rest = name;
  for (;;) {
    const modifier = kModifiers.find((m) => rest.startsWith(`${m}+`) && rest.length > m.length + 1);
    if (!modifier) break;
    parts.push(modifier);
    rest = rest.slice(modifier.length + 1);
  }
  parts.push(rest);
  return parts;
}

const kShownKeys: Readonly<Record<string, string>> = {
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Escape: 'Esc',
  Delete: 'Del',
  Backspace: '⌫',
};

/** The display form: named keys as symbols, "Space" as `spaceLabel`, parts joined with " + "; no key is "—". */
export function displayKey(name: string, spaceLabel: string): string {
  if (!name) return '—';
  return keyParts(name)
    .map((part) => (part === 'Space' ? spaceLabel : (kShownKeys[part] ?? part)))
    .join(' + ');
}

export const ladderShortcutsPrefs = PrefsStore<LadderShortcuts>('velkor_ladder_shortcuts', kDefaultShortcuts, normaliseShortcuts);

/** The shortcut record, re-read when any window changes it, with `update` (merge) and `reset`. */
export function useLadderShortcuts(): PrefsBinding<LadderShortcuts> {
  return ladderShortcutsPrefs.use();
}
