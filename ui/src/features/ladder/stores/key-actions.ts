// What a key press does in a ladder window.
import { actionForKey, keyNameOf, type LadderShortcuts, type ShortcutAction } from '../../../lib/ladder-settings';

export type KeyOutcome = { kind: 'stake'; index: number } | { kind: 'action'; action: ShortcutAction } | null;

/** True while the press belongs to a field: a text input, text area, list box or editable element. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (target.closest('[role="listbox"]')) return true;
  return (target as HTMLElement).isContentEditable === true || target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/**
 * The outcome of the press named `name` (see `keyNameOf`): with `digitsSelectStake`, 1-9 pick the stake at that
 * position (nothing when there is none); otherwise the first action in firing order bound to it.
 */
export function keyOutcome(name: string | null, shortcuts: LadderShortcuts, stakeCount: number): KeyOutcome {
  if (!shortcuts.enabled || !name) return null;
  if (shortcuts.digitsSelectStake && /^[1-9]$/.test(name)) {
    const index = Number(name) - 1;
    return index < stakeCount ? { kind: 'stake', index } : null;
  }
  const action = actionForKey(shortcuts.keys, name);
  return action ? { kind: 'action', action } : null;
}

/** The outcome of a keydown in the window; null when ignored (settings open, typing, modifier alone). */
export function outcomeOfEvent(e: KeyboardEvent, shortcuts: LadderShortcuts, stakeCount: number, settingsOpen: boolean): KeyOutcome {
  if (settingsOpen || isTypingTarget(e.target)) return null;
  return keyOutcome(keyNameOf(e), shortcuts, stakeCount);
}
