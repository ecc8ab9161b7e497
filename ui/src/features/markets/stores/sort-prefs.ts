import { PrefsStore } from '../../../lib/prefs/prefs-store';
import type { SortMode } from '../model/tree';

export interface SortRecord {
  mode: SortMode;
}

/** An unknown stored mode reads as the default, A–Z. */
export function normaliseSort(raw: unknown): SortRecord {
  const mode = typeof raw === 'object' && raw !== null ? (raw as { mode?: unknown }).mode : undefined;
  return { mode: mode === 'padrao' ? 'padrao' : 'alfabetica' };
}

export const sortPrefs = PrefsStore<SortRecord>('velkor_markets_sort', { mode: 'alfabetica' }, normaliseSort);
