import { PrefsStore } from '../prefs/prefs-store';

export type Lang = 'pt' | 'en';

export interface LangRecord {
  lang: Lang;
}

/** Languages in display order, with their label and title. */
export const kLanguages: readonly { lang: Lang; label: string; title: string }[] = [
  { lang: 'pt', label: 'PT', title: 'Português (Brasil)' },
  { lang: 'en', label: 'EN', title: 'English' },
];

/** Any stored value other than "en" reads as Portuguese. */
export function normaliseLang(raw: unknown): LangRecord {
  const lang = typeof raw === 'object' && raw !== null ? (raw as { lang?: unknown }).lang : undefined;
  return { lang: lang === 'en' ? 'en' : 'pt' };
}

export const langPrefs = PrefsStore<LangRecord>('velkor_lang', { lang: 'pt' }, normaliseLang);
