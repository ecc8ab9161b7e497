import { kLanguages, langPrefs } from '../prefs/lang-prefs';

/** The language choice: one button per language, the current one pressed; every window follows. */
export function LangSwitch() {
  const { value, update } = langPrefs.use();
  return (
    <div role="group" className="lang-switch">
      {kLanguages.map(({ lang, label, title }) => (
        <button key={lang} type="button" title={title} data-lang={lang} aria-pressed={value.lang === lang} onClick={() => update({ lang })}>
          {label}
        </button>
      ))}
    </div>
  );
}
