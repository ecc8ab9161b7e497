// The state of this ladder window that no other window shares.
import { create } from 'zustand';
import type { ValueMode } from '../../../lib/ladder-settings';
import { addClick, type ClickInFlight, type HoveredCell } from '../grid';
import type { Size } from './window-size';

export interface LadderWindowState {
  /** The stake in use (`selectedSize`); null until the layout's first stake is taken. */
  selectedSize: number | null;
  /** This window's own value mode (only with `valorPorJanela`). */
  ownMode: ValueMode | null;
  collapsed: boolean;
  /** This window's always-on-top state (taken from the session record at start; other windows' pins leave it). */
  pinned: boolean;
  /** The inner size remembered by the last collapse whose height was above 100. */
  remembered: Size | null;
  hovered: HoveredCell | null;
  settingsOpen: boolean;
  clicks: ClickInFlight[];
}

const initial = (): LadderWindowState => ({
  selectedSize: null,
  ownMode: null,
  collapsed: false,
  pinned: false,
  remembered: null,
  hovered: null,
  settingsOpen: false,
  clicks: [],
});

export const useLadderWindow = create<LadderWindowState>(initial);

export const resetLadderWindow = () => useLadderWindow.setState(initial(), true);

let nextClick = 1;

/** Records a click in flight (dropping records older than 20 000 ms); answers its id for `endClick`. */
export function beginClick(side: ClickInFlight['side'], price: number, shares: number | null, now = Date.now()): string {
  const id = `c${nextClick++}`;
  useLadderWindow.setState(({ clicks }) => ({ clicks: addClick(clicks, { id, side, price, shares, time: now }) }));
  return id;
}

export function endClick(id: string): void {
  useLadderWindow.setState(({ clicks }) => ({ clicks: clicks.filter((c) => c.id !== id) }));
}
