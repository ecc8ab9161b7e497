import { act, fireEvent, render, screen } from '@testing-library/react';
import { catalogueCommands, walletReadCommands } from '../test/fake-commands';
import { FakeEngine } from '../test/fake-engine';
import { clearToasts, toast } from '../lib/toast';
import { App } from './app';

// A new user, or (`setUp`) one whose key, credentials and wallet are in place.
async function renderAt(path: string, store: Record<string, string> = {}, setUp = false) {
  window.history.replaceState(null, '', path);
  const vault = setUp ? { key: true, creds: true, loaded: true, funder: '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf' } : { key: false, creds: false, loaded: true };
  const engine = new FakeEngine({ store, commands: { ...walletReadCommands(vault), ...catalogueCommands() } });
  const win = engine.install();
  Object.assign(win.slices, { catalogo: { carregando: true }, odds: {}, contaNavegador: {}, status: null, plantada: null });
  const view = render(<App />);
  await act(() => engine.flush());
  return view.container;
}

afterEach(() => act(() => clearToasts()));

describe('App', () => {
  it.each([
    ['/markets', 'markets'],
    ['/settings', 'settings'],
    ['/ladder?token=123', 'ladder'],
  ])('at %s shows the %s page', async (path, page) => {
    const container = await renderAt(path);
    expect(container.querySelector('main')?.dataset.page).toBe(page);
  });

  it.each(['/', '/index.html', '/nowhere?x=1'])('at %s passes the start gate (to the settings page of a new user)', async (path) => {
    const container = await renderAt(path);
    expect(window.location.pathname).toBe('/settings');
    expect(container.querySelector('main')?.dataset.page).toBe('settings');
  });

  it('previews the ladder settings with the ladder grid itself', async () => {
    const container = await renderAt('/settings', {}, true);
    act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Ladder/ })));
    await act(() => Promise.resolve());
    expect(container.querySelector('.ladder-preview .gt-grid .gt-head')).toBeTruthy();
  });

  it('offers the language choice on the settings page, saves it and redraws in English', async () => {
    await renderAt('/settings');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Configurações');
    const english = screen.getAllByRole('button', { name: 'EN' })[0];
    expect(english.getAttribute('aria-pressed')).toBe('false');
    act(() => english.click());
    expect(english.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
  });

  it.each([
    ['/markets', true],
    ['/settings', true],
    ['/ladder', false],
  ])('at %s draws the toast host: %s', async (path, drawn) => {
    const container = await renderAt(path);
    act(() => void toast({ title: 'Olá' }));
    // The ladder page draws its own notices inside its page; the shared host stands outside the page.
    const outside = [...container.querySelectorAll('.toast-host')].filter((host) => !host.closest('main'));
    expect(outside.length).toBe(drawn ? 1 : 0);
  });
});
