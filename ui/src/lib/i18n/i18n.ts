// How views and other code reach the catalogue of the chosen language.
import type { BridgeError } from '../../bridge';
import { kCatalogues, leafAt, type Catalogue } from './catalogue';
import { kLanguages, langPrefs, type Lang } from './lang-prefs';

const kLocales: Readonly<Record<Lang, string>> = { pt: 'pt-BR', en: 'en-US' };

/** The language stored right now ("en", else Portuguese). */
export function currentLang(): Lang {
  return langPrefs.read().lang;
}

/** Snapshot access for code outside views: the catalogue of the language stored at the moment of the call. */
export function t(): Catalogue {
  return kCatalogues[currentLang()];
}

/** Live access for views: the current language's catalogue; the view redraws when any window changes it. */
export function useT(): Catalogue {
  return kCatalogues[langPrefs.use().value.lang];
}

export function useLang(): Lang {
  return langPrefs.use().value.lang;
}

/** The locale for numbers, dates, currency and collation of `lang` (default: the current language). */
export function currentLocale(lang: Lang = currentLang()): string {
  return kLocales[lang];
}

/** Saves the language; every view of every window follows. Anything but a known language is refused. */
export function setLang(lang: Lang): void {
  if (!kLanguages.some((l) => l.lang === lang)) throw new Error(`setLang: unknown language ${JSON.stringify(lang)} (expected "pt" or "en")`);
  langPrefs.save({ lang });
}

/** A notice the engine publishes: a catalogue key with its values where there is one, and always a text. */
export type Notice = Pick<BridgeError, 'key' | 'args' | 'text'>;

const isValue = (v: unknown): v is string | number => typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
const isNotice = (v: unknown): v is Notice => typeof v === 'object' && v !== null && typeof (v as Notice).text === 'string';

/**
 * The notice in `catalogue`'s language: its key's text when the key names a text, or a message whose
 * parameter count matches the values given; otherwise (unknown key, wrong values) the notice's own text.
 * A value may itself be a notice (a text inside a text, such as the minimum a refusal names): it is rendered
 * first, in the same language.
 */
export function renderNotice(notice: Notice, catalogue: Catalogue = t(), depth = 0): string {
  const fallback = typeof notice.text === 'string' ? notice.text : '';
  if (notice.key === undefined) return fallback;
  const leaf = leafAt(catalogue, notice.key);
  const args = (notice.args ?? []).map((a) => (isNotice(a) && depth < 3 ? renderNotice(a, catalogue, depth + 1) : a));
  if (typeof leaf === 'string' && args.length === 0) return leaf;
  if (typeof leaf === 'function' && args.length === leaf.length && args.every(isValue)) {
    return (leaf as (...values: (string | number)[]) => string)(...args);
  }
  if (leaf === undefined) console.warn(`[textos] no catalogue text for key ${notice.key}; showing the engine's text`);
  return fallback;
}

/** A view's rendering of an engine notice, redrawn when the language changes. */
export function useNotice(notice: Notice): string {
  return renderNotice(notice, useT());
}
