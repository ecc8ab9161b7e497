import { act, fireEvent, render, screen } from '@testing-library/react';
import * as Tooltip from '@radix-ui/react-tooltip';
import { FakeEngine } from '../../../test/fake-engine';
import { kTermsVersion } from '../../../lib/terms';
import { SettingsPage } from './settings-page';

async function renderPage(store: Record<string, string> = {}) {
  const engine = new FakeEngine({ store });
  engine.install('/settings');
  render(
    <Tooltip.Provider>
      <SettingsPage />
    </Tooltip.Provider>,
  );
  await act(() => engine.flush());
  return engine;
}

const enter = () => document.querySelector<HTMLButtonElement>('[data-action="enter"]')!;

describe('the settings page frame', () => {
  it('keeps the way into the markets closed until the terms are accepted through the dialog', async () => {
    const engine = await renderPage();
    expect(enter().disabled).toBe(true);
    expect(screen.getByText('Aceite os termos para continuar.')).toBeTruthy();
    // Drawn icons, not emoji a system font may lack.
    expect(document.querySelector('[data-action="open-terms"] svg[data-icon="document"]')).toBeTruthy();
    expect(document.querySelector('.lang-segmented svg[data-icon="globe"]')).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/[\u{1F300}-\u{1FAFF}]/u);
    act(() => document.querySelector<HTMLButtonElement>('[data-action="open-terms"]')!.click());
    act(() => screen.getByRole('button', { name: 'Li e aceito' }).click());
    await act(() => engine.flush());
    expect(enter().disabled).toBe(false);
    expect(JSON.parse(engine.store.get('velkor_terms')!).version).toBe(kTermsVersion);
    expect(screen.queryByText('Aceite os termos para continuar.')).toBeNull();
  });

  it('opens with the terms already accepted', async () => {
    await renderPage({ velkor_terms: JSON.stringify({ version: kTermsVersion, acceptedAt: 1 }) });
    expect(enter().disabled).toBe(false);
  });

  it('lists the four tabs in order and shows the language section on the first', async () => {
    await renderPage({ velkor_lang: '{"lang":"en"}' });
    expect(screen.getAllByRole('tab').map((tab) => tab.dataset.tab)).toEqual(['appearance', 'ladder', 'connection', 'wallet']);
    expect(screen.getByRole('tab', { selected: true }).dataset.tab).toBe('appearance');
    expect(screen.getByRole('heading', { name: 'Language' })).toBeTruthy();
    expect(screen.getByText('Applies to every screen, and to ladder windows already open.')).toBeTruthy();
  });

  it('edits the markets-list colours on the appearance tab and shows the ladder panel on the ladder tab', async () => {
    const engine = await renderPage();
    const editor = () => document.querySelector<HTMLElement>('[data-colors="markets"]')!;
    expect(screen.getByRole('heading', { name: 'Cores da tela de Mercados' })).toBeTruthy();
    act(() => editor().querySelector<HTMLButtonElement>('[data-palette="escuro"]')!.click());
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_markets_skin')!).colors.papel).toBe('#161719');
    expect(document.querySelector<HTMLElement>('.markets-preview')!.style.getPropertyValue('--mk-papel')).toBe('#161719');
    act(() => editor().querySelector<HTMLButtonElement>('[data-color="papel"] [data-action="reset-color"]')!.click());
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_markets_skin')!).colors.papel).toBeUndefined();
    act(() => screen.getByRole('button', { name: 'Voltar às cores de fábrica' }).click());
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_markets_skin')!)).toEqual({ colors: {} });

    act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Ladder/ })));
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toContain('Atalhos');
    expect(document.querySelector('.ladder-settings .ladder-preview')).toBeTruthy();
  });

  it('chooses what a market star marks, keeping the stars already given', async () => {
    const starred = { leagues: ['epl'], games: { g: Date.now() }, markets: {}, types: [], escopo: 'jogo' };
    const engine = await renderPage({ velkor_market_favorites: JSON.stringify(starred) });
    const section = document.querySelector<HTMLElement>('[data-section="favorites"]')!;
    expect(section.querySelector('h2')!.textContent).toBe('Estrela do mercado');
    expect(section.querySelector('[data-escopo="jogo"]')!.getAttribute('aria-pressed')).toBe('true');
    act(() => section.querySelector<HTMLButtonElement>('[data-escopo="tipo"]')!.click());
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_market_favorites')!)).toEqual({ ...starred, escopo: 'tipo' });
    expect(section.querySelector('[data-escopo="tipo"]')!.getAttribute('aria-pressed')).toBe('true');
  });
});
