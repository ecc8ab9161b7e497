import { act, render, screen } from '@testing-library/react';
import { FakeEngine } from '../test/fake-engine';
import { App } from './app';

async function renderAt(path: string) {
  window.history.replaceState(null, '', path);
  const engine = new FakeEngine();
  engine.install();
  const view = render(<App />);
  await act(() => engine.flush());
  return view.container;
}

describe('App', () => {
  it.each([
    ['/', 'start'],
    ['/index.html', 'start'],
    ['/markets', 'markets'],
    ['/settings', 'settings'],
    ['/ladder?token=123', 'ladder'],
  ])('at %s shows the %s page', async (path, page) => {
    const container = await renderAt(path);
    expect(container.querySelector('main')?.dataset.page).toBe(page);
  });

  it('replaces an unknown path by the start route', async () => {
    const container = await renderAt('/nowhere?x=1');
    expect(window.location.pathname).toBe('/');
    expect(container.querySelector('main')?.dataset.page).toBe('start');
  });

  it('offers the language choice on the settings page and saves it', async () => {
    await renderAt('/settings');
    const english = screen.getByRole('button', { name: 'EN' });
    expect(english.getAttribute('aria-pressed')).toBe('false');
    act(() => english.click());
    expect(english.getAttribute('aria-pressed')).toBe('true');
  });
});
