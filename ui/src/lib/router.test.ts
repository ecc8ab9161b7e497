import { navigate, routeOf } from './router';

describe('routeOf', () => {
  it.each([
    ['/', '/'],
    ['/index.html', '/'],
    ['/markets', '/markets'],
    ['/markets/', '/markets'],
    ['/settings', '/settings'],
    ['/ladder', '/ladder'],
    ['/Markets', null],
    ['/ladder/extra', null],
    ['/boot.js', null],
    ['', null],
  ])('%j → %j', (path, route) => {
    expect(routeOf(path)).toBe(route);
  });
});

describe('navigate', () => {
  /** A window whose history refuses path changes as the desktop scheme's local origin does. */
  function desktopScope() {
    const loads: [string, string][] = [];
    const refuse = () => {
      throw new DOMException('A history state object with URL cannot be created', 'SecurityError');
    };
    const scope = {
      history: { replaceState: refuse, pushState: refuse },
      location: { replace: (to: string) => loads.push(['replace', to]), assign: (to: string) => loads.push(['assign', to]) },
    } as unknown as Window;
    return { scope, loads };
  }

  it.each([
    [{ replace: true }, 'replace'],
    [{}, 'assign'],
  ])('loads the address when the history refuses the change (%j → %s)', (options, how) => {
    const { scope, loads } = desktopScope();
    navigate('/settings', options, scope);
    expect(loads).toEqual([[how, '/settings']]);
  });

  it('changes the address in place where the history allows it', () => {
    window.history.replaceState(null, '', '/');
    navigate('/markets?x=1');
    expect(window.location.pathname + window.location.search).toBe('/markets?x=1');
    navigate('/settings', { replace: true });
    expect(window.location.pathname).toBe('/settings');
  });

  it('lets any other failure through', () => {
    const scope = { history: { pushState: () => { throw new TypeError('broken'); } } } as unknown as Window;
    expect(() => navigate('/markets', {}, scope)).toThrow(TypeError);
  });
});
