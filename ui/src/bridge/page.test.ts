import { readBoot } from './page';

describe('readBoot', () => {
  const scope = (boot: unknown, desktop = false) => ({ __VELKOR_BOOT__: boot, ...(desktop ? { qt: { webChannelTransport: {} } } : {}) }) as unknown as Window;

  it.each([
    ['the serve boot', { transport: 'serve', auth: 'tok', store: { velkor_lang: '{"lang":"en"}' } }, false, { transport: 'serve', auth: 'tok', store: { velkor_lang: '{"lang":"en"}' } }],
    ['the desktop boot', { transport: 'desktop', store: {} }, true, { transport: 'desktop', store: {} }],
    ['no transport, in the desktop', { store: {} }, true, { transport: 'desktop', store: {} }],
    ['no transport, in a browser', { store: {} }, false, { transport: 'serve', store: {} }],
    ['no boot at all', undefined, false, { transport: 'serve', store: {} }],
    ['a damaged boot', { transport: 'carrier pigeon', auth: 7, store: { a: 'x', b: 2, c: null } }, false, { transport: 'serve', store: { a: 'x' } }],
    ['a store that is not an object', { store: ['x'] }, false, { transport: 'serve', store: {} }],
  ])('%s', (_, boot, desktop, expected) => {
    expect(readBoot(scope(boot, desktop))).toEqual(expected);
  });
});
