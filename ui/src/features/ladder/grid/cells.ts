import { formatCompact, formatOdds, formatVolume } from './formats';
import type { RowMarks } from './my-orders';
import type { PriceGrid } from './price-grid';

export type VolTone = 'up' | 'down' | 'soft';

/** The `vol` cell: traded volume (dollars in money mode) coloured by the row's direction. */
export function volCell(volume: number, dir: number, price: number, money: boolean, locale: string): { text: string; tone: VolTone } {
  return { text: formatVolume(money ? volume * price : volume, locale), tone: dir > 0 ? 'up' : dir < 0 ? 'down' : 'soft' };
}

export type BarState = 'here' | 'up' | 'down';

/** The `bar` strip: black on the row that covers the current price, `barUp` below it, `barDn` otherwise. */
export function barState(rowPrice: number, current: number | null, grid: PriceGrid): BarState {
  if (current === null) return 'down';
  if (grid.covers(rowPrice, current)) return 'here';
  return rowPrice < current ? 'up' : 'down';
}

export type OddState = 'mine-back' | 'mine-lay' | 'voo' | 'ltp' | 'paper';

/** The `odd` cell: my orders or clicks (their amount) before the last-traded highlight (the odds). */
export function oddCell(
  price: number,
  marks: RowMarks,
  coversCurrent: boolean,
  money: boolean,
  grid: PriceGrid,
  locale: string,
): { state: OddState; text: string; amount: boolean } {
  const state: OddState = marks.mineBack
    ? 'mine-back'
    : marks.mineLay
      ? 'mine-lay'
      : marks.vooBack || marks.vooLay
        ? 'voo'
        : coversCurrent
          ? 'ltp'
          : 'paper';
  const hasAny = marks.mineBack || marks.mineLay || marks.vooBack || marks.vooLay;
  if (hasAny) return { state, text: `${money ? '$' : ''}${formatCompact(marks.shown, locale)}`, amount: true };
  return { state, text: formatOdds(price, grid.decimals(price)), amount: false };
}

export type MybetsState = 'back' | 'lay' | 'split' | 'flight' | 'none';

/** The `mybets` cell: my back or lay colour, half and half when both sides hold orders, grey for clicks in flight. */
export function mybetsCell(marks: RowMarks, locale: string): { state: MybetsState; text: string } {
  const state: MybetsState =
    marks.mineBack && marks.mineLay
      ? 'split'
      : marks.mineBack
        ? 'back'
        : marks.mineLay
          ? 'lay'
          : marks.vooBack || marks.vooLay
            ? 'flight'
            : 'none';
  return { state, text: state === 'none' ? '' : formatCompact(marks.shown, locale) };
}
