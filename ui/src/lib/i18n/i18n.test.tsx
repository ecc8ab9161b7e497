import { act, render, screen } from '@testing-library/react';
import { LangButtons, LangSection, LangSegmented } from '../../components/lang-switch';
import { FakeEngine } from '../../test/fake-engine';
import * as Tooltip from '@radix-ui/react-tooltip';
import { currentLocale, setLang, t, useT } from './i18n';

function Title() {
  return <h1>{useT().ladder.avisos.diagCopiado}</h1>;
}

const heading = () => screen.getByRole('heading', { level: 1 }).textContent;

describe('the language', () => {
  it.each([
    ['{"lang":"en"}', 'en', 'en-US'],
    ['{"lang":"pt"}', 'pt', 'pt-BR'],
    ['{"lang":"EN"}', 'pt', 'pt-BR'],
    ['{"lang":', 'pt', 'pt-BR'],
    ['"en"', 'pt', 'pt-BR'],
    ['null', 'pt', 'pt-BR'],
  ])('stored %s starts in %s (locale %s)', (stored, lang, locale) => {
    new FakeEngine({ store: { velkor_lang: stored } }).install();
    expect(t().idioma.titulo).toBe(lang === 'en' ? 'Language' : 'Idioma');
    expect(currentLocale()).toBe(locale);
  });

  it('gives the locale of a named language', () => {
    new FakeEngine().install();
    expect(currentLocale('en')).toBe('en-US');
    expect(currentLocale('pt')).toBe('pt-BR');
  });

  it('refuses an unknown language and changes nothing', async () => {
    const engine = new FakeEngine();
    engine.install();
    expect(() => setLang('es' as never)).toThrow(/unknown language "es"/);
    await engine.flush();
    expect(engine.store.has('velkor_lang')).toBe(false);
    expect(engine.calls).toEqual([]);
  });

  it('redraws a view in this window and in another open window when the language changes in one', async () => {
    const engine = new FakeEngine();
    const other = engine.open('/ladder', 'ladder');
    engine.install('/markets');
    render(<Title />);
    await act(() => engine.flush());
    expect(heading()).toBe('Diagnóstico copiado');
    act(() => setLang('en'));
    expect(heading()).toBe('Diagnostics copied');
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_lang')!)).toEqual({ lang: 'en' });
    void other.page.mirror.set('velkor_lang', JSON.stringify({ lang: 'pt' }));
    await act(() => engine.flush());
    expect(heading()).toBe('Diagnóstico copiado');
  });

  it.each([
    ['the title-bar buttons', () => <LangButtons />],
    ['the segmented control', () => <LangSegmented />],
    ['the settings cards', () => <LangSection />],
  ])('%s offer PT then EN, mark the current one and switch', async (_name, Switch) => {
    const engine = new FakeEngine();
    engine.install();
    render(
      <Tooltip.Provider>
        <Switch />
      </Tooltip.Provider>,
    );
    await act(() => engine.flush());
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('button[data-lang]')];
    expect(buttons.map((b) => [b.dataset.lang, b.getAttribute('aria-pressed')])).toEqual([
      ['pt', 'true'],
      ['en', 'false'],
    ]);
    act(() => buttons[1].click());
    expect(buttons.map((b) => b.getAttribute('aria-pressed'))).toEqual(['false', 'true']);
    await act(() => engine.flush());
    expect(engine.store.get('velkor_lang')).toBe('{"lang":"en"}');
  });
});
