// Pure edits the settings panel makes to the layout's columns and stakes.
import { kFixedColumn, kMaxStakes, type ColumnId } from './layout';

/** `dragged` leaves the order and is put back at the index `target` had. */
export function moveColumnTo(order: readonly ColumnId[], dragged: ColumnId, target: ColumnId): ColumnId[] {
  const at = order.indexOf(target);
  if (dragged === target || at < 0 || !order.includes(dragged)) return [...order];
  const rest = order.filter((id) => id !== dragged);
  rest.splice(at, 0, dragged);
  return rest;
}

/** Moves `id` one place left (-1) or right (+1); unchanged at the ends. */
export function moveColumnBy(order: readonly ColumnId[], id: ColumnId, step: -1 | 1): ColumnId[] {
  const at = order.indexOf(id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= order.length) return [...order];
  const next = [...order];
  [next[at], next[to]] = [next[to], next[at]];
  return next;
}

/** Hides a shown column or shows a hidden one; the fixed column stays shown. */
export function toggleHidden(hidden: readonly ColumnId[], id: ColumnId): ColumnId[] {
  if (id === kFixedColumn) return [...hidden];
  return hidden.includes(id) ? hidden.filter((h) => h !== id) : [...hidden, id];
}

export function moveStake(stakes: readonly number[], index: number, step: -1 | 1): number[] {
  const to = index + step;
  if (index < 0 || index >= stakes.length || to < 0 || to >= stakes.length) return [...stakes];
  const next = [...stakes];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

/** The typed value floored, or null when it is not a number > 0 after flooring. */
export function readStakeInput(text: string): number | null {
  const n = Math.floor(Number(text.trim().replace(',', '.')));
  return text.trim() !== '' && Number.isFinite(n) && n > 0 ? n : null;
}

/**
 * Commits a typed value at `index` (an edit) or at the end (index null, an add). An invalid value changes
 * nothing; an add of a present value or past the maximum is ignored; after an edit duplicates collapse to the first.
 */
export function commitStake(stakes: readonly number[], index: number | null, text: string): number[] {
  const value = readStakeInput(text);
  if (value === null) return [...stakes];
  if (index === null) return stakes.includes(value) || stakes.length >= kMaxStakes ? [...stakes] : [...stakes, value];
  const next = stakes.map((s, i) => (i === index ? value : s));
  return next.filter((s, i) => next.indexOf(s) === i);
}

export function removeStake(stakes: readonly number[], index: number): number[] {
  return stakes.length <= 1 ? [...stakes] : stakes.filter((_, i) => i !== index);
}
