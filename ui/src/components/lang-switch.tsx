// The three language switches; each offers the languages in display order and marks the current one.
import * as Tooltip from '@radix-ui/react-tooltip';
import { kLanguages, setLang, useLang, useT } from '../lib/i18n';
import { Icon } from '../lib/icons';

/** The compact pair of buttons of the markets title bar. */
export function LangButtons() {
  const lang = useLang();
  const text = useT();
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <div role="group" className="lang-buttons" aria-label={text.idioma.trocar} data-switch="buttons">
          {kLanguages.map(({ lang: option, label }) => (
            <button key={option} type="button" data-lang={option} aria-pressed={lang === option} onClick={() => setLang(option)}>
              {label}
            </button>
          ))}
        </div>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" side="bottom" sideOffset={4}>
          {text.idioma.trocar}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

/** The segmented control with a globe on the settings page's entry card. */
export function LangSegmented() {
  const lang = useLang();
  const text = useT();
  return (
    <div role="group" className="lang-segmented" aria-label={text.idioma.titulo} data-switch="segmented">
      <span className="globe" aria-hidden="true">
        <Icon name="globe" />
      </span>
      {kLanguages.map(({ lang: option, label, title }) => (
        <button key={option} type="button" title={title} data-lang={option} aria-pressed={lang === option} onClick={() => setLang(option)}>
          {label}
        </button>
      ))}
    </div>
  );
}

/** The settings section: its title and help, and one card per language with its title and label. */
export function LangSection() {
  const lang = useLang();
  const text = useT();
  return (
    <section className="settings-section lang-section" aria-labelledby="lang-section-title" data-switch="cards">
      <h2 id="lang-section-title">{text.idioma.titulo}</h2>
      <p className="help">{text.idioma.desc}</p>
      <div className="lang-cards">
        {kLanguages.map(({ lang: option, label, title }) => (
          <button key={option} type="button" className="lang-card" data-lang={option} aria-pressed={lang === option} onClick={() => setLang(option)}>
            <span className="lang-card-title">{title}</span>
            <span className="lang-card-label">{label}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
