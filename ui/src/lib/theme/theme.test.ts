import themeMarksScript from '../../../public/theme-marks.js?raw';
import { applyThemeMarks, themeOf } from './theme';

/** Runs the pre-paint script on a fresh root with `stored` as the boot mirror's `velkor_theme`. */
function prePaint(stored: string | undefined): HTMLElement {
  const root = document.createElement('html');
  const scope = { __VELKOR_BOOT__: { store: stored === undefined ? {} : { velkor_theme: stored } } };
  new Function('window', 'document', themeMarksScript)(scope, { documentElement: root });
  return root;
}

const marks = (root: HTMLElement) => ({ classes: [...root.classList].sort(), ui: root.dataset.ui });

describe('theme', () => {
  it.each([
    [undefined, 'classic'],
    ['elegant', 'elegant'],
    ['classic', 'classic'],
    ['Elegant', 'classic'],
    ['elegante', 'classic'],
    ['"elegant"', 'classic'],
    ['', 'classic'],
  ])('stored %j gives %s, in the pre-paint script and in the views alike', (stored, mode) => {
    expect(themeOf(stored)).toBe(mode);
    const fromScript = prePaint(stored);
    const fromViews = document.createElement('html');
    applyThemeMarks(themeOf(stored), fromViews);
    expect(marks(fromScript)).toEqual(marks(fromViews));
    expect(marks(fromViews)).toEqual(mode === 'elegant' ? { classes: ['dark'], ui: 'elegant' } : { classes: ['classic'], ui: 'classic' });
  });

  it('keeps classic when the boot object cannot be read', () => {
    const root = document.createElement('html');
    const scope = Object.defineProperty({}, '__VELKOR_BOOT__', { get: () => { throw new Error('no storage'); } });
    new Function('window', 'document', themeMarksScript)(scope, { documentElement: root });
    expect(marks(root)).toEqual({ classes: ['classic'], ui: 'classic' });
  });

  it('switches the marks when the mode changes', () => {
    const root = document.createElement('html');
    applyThemeMarks('elegant', root);
    applyThemeMarks('classic', root);
    expect(marks(root)).toEqual({ classes: ['classic'], ui: 'classic' });
  });
});

describe('the theme state', () => {
  afterEach(() => {
    delete window.__VELKOR_BOOT__;
    document.documentElement.className = '';
    delete document.documentElement.dataset.ui;
  });

  /** A fresh copy of the theme module, loaded after a boot mirror holding `stored`. */
  async function loadWith(stored: string | undefined) {
    window.__VELKOR_BOOT__ = { store: stored === undefined ? {} : { velkor_theme: stored } };
    vi.resetModules();
    return import('./theme');
  }

  it.each([
    ['elegant', 'elegant'],
    [undefined, 'classic'],
    ['dark', 'classic'],
  ])('starts from the stored theme %j (%s), not from classic regardless', async (stored, mode) => {
    const { useTheme } = await loadWith(stored);
    expect(useTheme.getState().mode).toBe(mode);
  });

  it('sets the mode, moves the marks and stores the mode as plain text', async () => {
    const { useTheme } = await loadWith('elegant');
    const { FakeEngine } = await import('../../test/fake-engine');
    const engine = new FakeEngine();
    engine.install();
    useTheme.getState().setMode('classic');
    await engine.flush();
    expect(useTheme.getState().mode).toBe('classic');
    expect(marks(document.documentElement)).toEqual({ classes: ['classic'], ui: 'classic' });
    expect(engine.store.get('velkor_theme')).toBe('classic');
    expect(() => useTheme.getState().setMode('dark' as never)).toThrow(/unknown theme "dark"/);
    expect(useTheme.getState().mode).toBe('classic');
  });
});
