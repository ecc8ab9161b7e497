import { routeOf } from './router';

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
