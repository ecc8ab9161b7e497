// The acceptance of the terms of use and the language the terms are read in (independent of the UI language).
import { PrefsStore } from '../prefs/prefs-store';

/** The version of the terms text; changing it invalidates every stored acceptance. */
export const kTermsVersion = '2026-07-29';

export interface TermsRecord {
  version: string;
  acceptedAt: number;
}

export type TermsLang = 'pt' | 'en' | 'es';

const kNoTerms: TermsRecord = { version: '', acceptedAt: 0 };

/** `version` is text cut to 32 characters; `acceptedAt` is a positive number of ms, else 0. */
export function normaliseTerms(raw: unknown): TermsRecord {
  const r = typeof raw === 'object' && raw !== null ? (raw as Record<string, unknown>) : {};
  const version = typeof r.version === 'string' ? r.version.slice(0, 32) : '';
  const acceptedAt = typeof r.acceptedAt === 'number' && Number.isFinite(r.acceptedAt) && r.acceptedAt > 0 ? r.acceptedAt : 0;
  return { version, acceptedAt };
}

export function normaliseTermsLang(raw: unknown): { lang: TermsLang } {
  const lang = typeof raw === 'object' && raw !== null ? (raw as { lang?: unknown }).lang : undefined;
  return { lang: lang === 'en' || lang === 'es' ? lang : 'pt' };
}

export const termsPrefs = PrefsStore<TermsRecord>('velkor_terms', kNoTerms, normaliseTerms);
export const termsLangPrefs = PrefsStore<{ lang: TermsLang }>('velkor_terms_lang', { lang: 'pt' }, normaliseTermsLang);

/** True when the stored acceptance is of the current version and has a positive time. */
export function termsAccepted(record: TermsRecord = termsPrefs.read()): boolean {
  return record.version === kTermsVersion && record.acceptedAt > 0;
}

export function acceptTerms(now: number = Date.now()): void {
  termsPrefs.save({ version: kTermsVersion, acceptedAt: now });
}

/** Forgets the acceptance: the next wallet has to accept again. */
export function resetTerms(): void {
  termsPrefs.save(kNoTerms);
}

/** A view's live answer to "are the current terms accepted?", with the record behind it. */
export function useTerms(): { accepted: boolean; record: TermsRecord } {
  const record = termsPrefs.use().value;
  return { accepted: termsAccepted(record), record };
}
