// Renders the ladder page on a fake engine for the page's tests.
import { act, render } from '@testing-library/react';
import * as Tooltip from '@radix-ui/react-tooltip';
import { FakeEngine, type CommandHandler } from '../../../test/fake-engine';
import { clearToasts } from '../../../lib/toast';
import { resetLadderWindow } from '../stores/ladder-window-store';
import { LadderPage } from './ladder-page';

export const kAddress =
  '/ladder?token=123&popup=true&title=Flamengo%20x%20Palmeiras%20%E2%80%94%20Total%20de%20Gols%202.5%20%C2%B7%20Mais&opp=456&cond=0xabc';

const nothing: CommandHandler = () => null;
export const kWindowCommands: Record<string, CommandHandler> = {
  window_set_title: nothing,
  window_set_min_size: nothing,
  window_set_always_on_top: nothing,
  register_ladder_window: nothing,
  ladder_book_abrir: nothing,
  ladder_book_fechar: nothing,
  status_abrir: nothing,
  status_foco: nothing,
  status_regiao: nothing,
};

/** Opens the page at `address`; the book and account slices start empty unless `slices` gives them. */
export async function renderLadder(
  address: string,
  store: Record<string, string> = {},
  commands: Record<string, CommandHandler> = {},
  slices: Record<string, unknown> = {},
) {
  window.history.replaceState(null, '', address);
  const engine = new FakeEngine({ store, commands: { ...kWindowCommands, ...commands } });
  const win = engine.install(address);
  Object.assign(win.slices, { book: null, conta: null, ordens: null, juntar: null, plantada: null, status: null, ...slices });
  const view = render(
    <Tooltip.Provider>
      <LadderPage />
    </Tooltip.Provider>,
  );
  await act(() => engine.flush());
  return { engine, win, view };
}

/** Gives the grid's scroller a view `height` px tall (jsdom lays nothing out); undo with the returned function. */
export function mockGridView(height: number): () => void {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute('data-grid-scroll') ? height : 0;
    },
  });
  return () => delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
}

/** jsdom has no pointer events: a mouse event with the pointer events' names carries button and coordinates. */
export function installPointerEvents(): void {
  if (typeof window.PointerEvent === 'undefined') (window as { PointerEvent?: unknown }).PointerEvent = class PointerEvent extends MouseEvent {};
}

/**
 * The hooks every ladder page test file runs: a 400 px grid view, pointer events, no canvas, fake timeouts, and
 * the window store, toasts and address reset around each test.
 */
export function useLadderTestHooks(): void {
  let unmockView = () => {};
  beforeAll(() => {
    unmockView = mockGridView(400);
    installPointerEvents();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  });
  afterAll(() => {
    unmockView();
    vi.restoreAllMocks();
  });
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    resetLadderWindow();
    clearToasts();
  });
  afterEach(() => {
    vi.useRealTimers();
    window.history.replaceState(null, '', '/');
  });
}
