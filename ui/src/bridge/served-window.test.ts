import { FakeEngine } from '../test/fake-engine';
import { followServedWindowEvents, tabUrl } from './served-window';

describe('served windows', () => {
  it.each([
    ['/ladder?token=12', 'ladder-7', '/ladder?token=12&label=ladder-7'],
    ['/ladder', 'ladder-a b', '/ladder?label=ladder-a+b'],
    ['/markets?label=old', 'main-2', '/markets?label=main-2'],
    ['//evil.example/x', 'ladder-1', null],
    ['https://evil.example/', 'ladder-1', null],
    ['ladder', 'ladder-1', null],
  ])('a tab for %s as %s opens at %s', (route, label, url) => {
    expect(tabUrl(route, label, 'http://127.0.0.1:4000')).toBe(url);
  });

  it('opens, focuses, closes and titles the tab when the engine asks', async () => {
    const engine = new FakeEngine();
    const win = engine.open();
    const scope = { location: { origin: 'http://127.0.0.1:4000' }, open: vi.fn(), focus: vi.fn(), close: vi.fn(), document: { title: 'Velkor' } };
    followServedWindowEvents(win.page.bridge, scope as unknown as Window);
    await engine.flush();
    win.emit('window:open', { route: '/ladder?token=9', label: 'ladder-3' });
    win.emit('window:open', { route: 'javascript:alert(1)', label: 'ladder-4' });
    win.emit('window:request', { op: 'title', title: 'Lakers — Sim' });
    win.emit('window:request', { op: 'focus' });
    win.emit('window:request', { op: 'close' });
    win.emit('window:request', { op: 'minimize' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await engine.flush();
    expect(scope.open.mock.calls).toEqual([['/ladder?token=9&label=ladder-3', '_blank']]);
    expect([scope.focus.mock.calls.length, scope.close.mock.calls.length, scope.document.title]).toEqual([1, 1, 'Lakers — Sim']);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});
